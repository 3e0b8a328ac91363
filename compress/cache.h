#pragma once

// A cache of compressed copies outside any build tree, shared by every
// variant directory and every build: a copy is made once per content, codec
// and settings, wherever that content is. Each entry is a file named by the
// key (the content's hash, the codec with its settings, the content's type,
// the format of the cache) that holds the copy, or nothing for "does not
// compress", after a line with the hash of those bytes: an entry that was cut
// short or changed is not taken. Entries are written whole (a temporary file
// renamed), so that concurrent runs never read one half made; a hit dates
// the entry anew, and eviction removes the entries dated longest ago.

#include <string>
#include <string_view>

constexpr unsigned long long DEFAULT_CACHE_BOUND = 1ULL << 30; // 1 GiB

// The 32 hex digits of the content hash of `content`.
std::string content_digest(std::string_view content);

// The cache directory of a run, "" for none: `option` (-c) where given, else
// `variable` (KO_COMPRESS_CACHE) where set and not empty, else
// "$XDG_CACHE_HOME/ko_resource_builder", else
// "$HOME/.cache/ko_resource_builder"; "off" in the option or the variable
// means none, and so does the lack of both XDG_CACHE_HOME and HOME.
std::string cache_dir_of(const char* option, const char* variable, const char* xdg_cache_home, const char* home);

// A size in bytes: digits with an optional suffix k, M or G (of 1024); false
// where `text` is not one.
bool parse_size(const char* text, unsigned long long& size);

// The name of the entry of a copy of the content with digest `digest`, of
// type `mime`, made by the codec known by `codec_key` (its name, settings and
// library), written with `extension`.
std::string cache_entry_name(std::string_view digest, std::string_view codec_key, std::string_view mime,
                             std::string_view extension);

// The copy that entry `name` holds, into `copy`, dating the entry now; false
// where there is no entry or it is not whole.
bool cache_load(const std::string& dir, const std::string& name, std::string& copy);

// Writes entry `name` holding `copy`, whole or not at all; a cache that
// cannot be written is no error of the run.
void cache_store(const std::string& dir, const std::string& name, std::string_view copy);

// Removes entries, those dated longest ago first, until the entries take at
// most `bound` bytes; the number removed.
size_t cache_evict(const std::string& dir, unsigned long long bound);
