#pragma once

#include "compress/variants.h"

#include <vector>

// gzip (zlib, level 9) as ".gz", brotli (quality 11) as ".br" and zstd
// (level 19, a window of at most 8 MiB, as browsers take it) as ".zst", each
// with the key of its settings and library for the cache.
std::vector<variant_codec> standard_codecs();
