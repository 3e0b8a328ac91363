#pragma once

#include "compress/variants.h"

#include <vector>

// gzip (zlib, level 9) as ".gz" and brotli (quality 11) as ".br", each with
// the key of its settings and library for the cache.
std::vector<variant_codec> standard_codecs();
