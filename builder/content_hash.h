#pragma once

// content_hash, shared with a set served from its directory.
#include "consumer/ko_content_hash.h"

// The extension of the file that ko_compress keeps beside a file's
// compressed copies, "<path>.ko_hash": the content hash (32 hex digits, as
// content_hash writes them) of the bytes the copies were made from.
#define KO_VARIANT_HASH_EXTENSION "ko_hash"
