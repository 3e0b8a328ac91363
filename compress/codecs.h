#pragma once

#include "compress/variants.h"

#include <vector>

// gzip (zlib, level 9) as ".gz" and brotli (quality 11) as ".br".
std::vector<variant_codec> standard_codecs();
