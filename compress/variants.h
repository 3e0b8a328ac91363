#pragma once

// Compressed copies of a tree's assets, kept up to date beside it for
// ko_resource_builder -z: for each file whose type compresses, "<path>.gz",
// "<path>.br" and "<path>.zst" under the variant directory, with the file's own
// modification time. A copy that would not save at least a tenth of the bytes
// is written empty: the file was tried and does not compress. A copy made
// from the file's bytes as they are (by the content hash recorded beside it)
// is current and is not made again, only dated anew where the file's time
// changed; copies of files that are gone are removed. Where a cache of
// copies is given (compress/cache.h), a copy is taken from it when there and
// stored in it when made.

#include "compress/cache.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Whether content of this MIME type is worth compressing: text, scripts,
// styles, JSON, XML, SVG, WebAssembly, fonts that are not compressed already.
bool content_type_compresses(std::string_view mime);

// The MIME type of `file_name` ("a/b.js"): the latest of `overrides`
// ("ext=type", the extension in any case, with or without its '.') that
// names its extension, else the generator's own table.
std::string content_type_of(std::string_view file_name, const std::vector<std::string>& overrides);

struct variant_codec {
	const char* extension; // "gz"
	// Compresses `input` (of type `mime`) into `output`; false on failure.
	std::function<bool(std::string_view input, const std::string& mime, std::string& output)> compress;
	// The codec, its settings and its library's version, as the cache knows
	// its copies; "" keeps them out of the cache.
	std::string cache_key;
};

// How far a run is: the files whose copies are all made, of those it
// compresses, and their bytes.
struct variant_progress {
	size_t files_done;
	size_t files;
	unsigned long long bytes_done;
	unsigned long long bytes;
};

struct variant_options {
	std::string source_dir;
	std::string variant_dir;
	std::vector<std::string> excludes;       // globs, as ko_resource_builder -x takes them
	std::vector<std::string> content_types;  // "ext=type"
	unsigned threads = 1;
	std::string cache_dir;                   // "": no cache
	unsigned long long cache_bound = DEFAULT_CACHE_BOUND; // bytes the cache keeps after the run
	// Called, one call at a time, each time the copies of a file are all made.
	std::function<void(const variant_progress&)> progress;
};

struct variant_totals {
	size_t files = 0;       // files whose type compresses
	size_t compressed = 0;  // of them, compressed in this run
	size_t removed = 0;     // copies of files that are gone
	size_t copies = 0;      // copies made in this run
	size_t from_cache = 0;  // of them, taken from the cache
	// Bytes of those files, and as sent to a client that takes each coding
	// (the file's own bytes where it has no copy of that coding).
	unsigned long long bytes = 0;
	std::vector<unsigned long long> coded_bytes; // one per codec
	std::vector<std::string> errors;
};

variant_totals update_variants(const variant_options& options, const std::vector<variant_codec>& codecs);
