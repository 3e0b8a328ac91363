#pragma once

// An asset set as a read-only file system: ko_resource_builder -t writes the
// table (every file by its URL path, the directories the paths make, and a
// hash table over both, laid out at build time); this header looks paths up
// and lists directories, allocating nothing.
//
//   const ko_asset* a = ko_assets.find("/css/site.css");   // null when absent
//   for (const ko_asset& file : ko_assets.walk("/img"))       // the whole subtree
//   for (const ko_asset_dir& dir : ko_assets.subdirs("/"))    // one level

#include "consumer/ko_path_hash.h"
#include "consumer/ko_resource.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Text given to a lookup or given back as a name: a pointer and a length,
// taken from a C string or from anything with data() and size()
// (std::string, std::string_view). The generated code includes this header,
// and <string_view> alone would double the memory its compile takes.
struct ko_text {
	const char* data;
	size_t size;

	ko_text(const char* text) : data(text), size(strlen(text)) {}
	ko_text(const char* text, size_t length) : data(text), size(length) {}
	template <typename Text, typename = decltype(static_cast<const char*>(static_cast<const Text*>(nullptr)->data())
	                                             + static_cast<const Text*>(nullptr)->size())>
	ko_text(const Text& text) : data(text.data()), size(text.size())
	{
	}
	bool operator==(ko_text other) const
	{
		return size == other.size && (size == 0 || memcmp(data, other.data, size) == 0);
	}
	bool operator!=(ko_text other) const { return !(*this == other); }
	// The part after the last '/' (all of it without one).
	ko_text last_component() const
	{
		size_t start = size;
		while (start > 0 && data[start - 1] != '/')
			--start;
		return {data + start, size - start};
	}
};

// A compressed copy of an asset.
struct ko_asset_variant {
	const char* data; // null when the asset has none of this coding
	size_t size;
	const char* etag; // its own strong entity tag
};

struct ko_asset {
	const char* path; // URL path without its '/': "img/a.png"
	size_t path_length;
	const char* data; // the file's bytes
	size_t size;
	const ko_resource* const* record; // where the set keeps the address of its record
	const char* content_type;  // MIME type, with the set's own overrides
	const char* etag;          // "\"<32 hex digits>\"", from a hash of the content
	const char* last_modified; // IMF-fixdate: "Sat, 07 Mar 2026 09:08:07 GMT"
	int64_t modified;          // seconds since 1970
	ko_asset_variant gzip;
	ko_asset_variant br;
	ko_asset_variant zstd;

	// The file's record: its name, encoding, content after the byte-order mark...
	const ko_resource* resource() const { return *record; }
	// The file's own name: the path after its last '/'.
	ko_text name() const { return ko_text(path, path_length).last_component(); }
};

// A directory, as the paths of its files make it. The table is ordered so
// that each directory's own files, the files of its whole subtree and its
// subdirectories each lie in one run.
struct ko_asset_dir {
	const char* path; // without '/' at either end; "" for the root
	size_t path_length;
	uint32_t first_file; // its own files: [first_file, file_end)
	uint32_t file_end;
	uint32_t subtree_end; // the files of its subtree: [first_file, subtree_end)
	uint32_t dir_end;     // past its last descendant in the table of directories

	ko_text name() const { return ko_text(path, path_length).last_component(); }
};

struct ko_asset_set;

// A file of a set by its index, as the set keeps it: in one array, or in
// slices (a set too large to be compiled in one unit).
class ko_asset_iterator {
public:
	// What the standard algorithms read of an iterator (without <iterator>).
	using value_type = ko_asset;
	using difference_type = ptrdiff_t;
	using reference = const ko_asset&;
	using pointer = const ko_asset*;

	ko_asset_iterator(const ko_asset_set* set, uint32_t at) : set(set), at(at) {}
	const ko_asset& operator*() const;
	const ko_asset* operator->() const { return &**this; }
	ko_asset_iterator& operator++()
	{
		++at;
		return *this;
	}
	ko_asset_iterator operator++(int)
	{
		ko_asset_iterator before = *this;
		++at;
		return before;
	}
	bool operator==(const ko_asset_iterator& other) const { return at == other.at; }
	bool operator!=(const ko_asset_iterator& other) const { return at != other.at; }
	// Its place among the set's files.
	uint32_t index() const { return at; }

private:
	const ko_asset_set* set;
	uint32_t at;
};

template <typename T>
struct ko_asset_range;

// A run of a set's files: a directory's own, or a whole subtree.
template <>
struct ko_asset_range<ko_asset> {
	ko_asset_iterator first;
	ko_asset_iterator last;
	ko_asset_iterator begin() const { return first; }
	ko_asset_iterator end() const { return last; }
	size_t size() const { return size_t(last.index() - first.index()); }
	bool empty() const { return first == last; }
};

// The subdirectories of one directory: each next one lies past the last
// descendant of the one before.
class ko_asset_subdirs {
public:
	class iterator {
	public:
		iterator(const ko_asset_dir* dirs, uint32_t at) : dirs(dirs), at(at) {}
		const ko_asset_dir& operator*() const { return dirs[at]; }
		const ko_asset_dir* operator->() const { return dirs + at; }
		iterator& operator++()
		{
			at = dirs[at].dir_end;
			return *this;
		}
		bool operator!=(const iterator& other) const { return at != other.at; }
		bool operator==(const iterator& other) const { return at == other.at; }

	private:
		const ko_asset_dir* dirs;
		uint32_t at;
	};

	ko_asset_subdirs(const ko_asset_dir* dirs, uint32_t first, uint32_t last) : dirs(dirs), first(first), last(last) {}
	iterator begin() const { return {dirs, first}; }
	iterator end() const { return {dirs, last}; }
	bool empty() const { return first == last; }

private:
	const ko_asset_dir* dirs;
	uint32_t first;
	uint32_t last;
};

// A path of the table as a lookup compares it: one cache line that holds
// its length, what it names and its first bytes (a longer path is compared
// through `path`).
struct alignas(64) ko_asset_key {
	uint32_t entry; // the index of its file, or KO_ASSET_DIRECTORY and the index of its directory
	uint32_t length;
	const char* path; // the whole path
	char head[48];    // its first bytes (47 at most), zero-filled
};

inline constexpr uint32_t KO_ASSET_DIRECTORY = 0x80000000u;

// A branch that a lookup of the table does not take (the set is live).
#if defined(__GNUC__)
#define KO_UNLIKELY(condition) __builtin_expect(bool(condition), 0)
#else
#define KO_UNLIKELY(condition) (condition)
#endif

// How a server answers for a set beyond its files (ko_respond() applies it;
// consumer/ko_policy.h reads it). Paths and globs are within the set, as
// find() takes them.
struct ko_cache_rule {
	const char* glob;          // null: the names with a content hash that bundlers write
	const char* cache_control; // the Cache-Control of the files it matches
};
struct ko_error_page {
	int status; // 404, 405, 406 or 416
	const char* path;
};
struct ko_asset_policy {
	// The document that a browser's request for a path of no file gets: a
	// single-page app's routes (null: none). Paths whose last segment has no
	// '.' fall back, and those an include glob matches, but none that an
	// exclude glob matches.
	const char* fallback;
	const char* const* fallback_include;
	uint32_t fallback_include_count;
	const char* const* fallback_exclude;
	uint32_t fallback_exclude_count;
	const ko_error_page* error_pages;
	uint32_t error_page_count;
	// The first rule that matches a file's path gives its Cache-Control;
	// cache_default where none does (null: the mount's).
	const ko_cache_rule* cache_rules;
	uint32_t cache_rule_count;
	const char* cache_default;
};
inline constexpr size_t KO_ASSET_KEY_HEAD = 47;

// A slice of a set's files and of their keys, from file (k << slice_shift).
struct ko_asset_slice {
	const ko_asset* assets;
	const ko_asset_key* keys;
};

// A set served from its source directory at run time instead of its table
// (consumer/ko_live_assets.h says how): what a set needs of it.
struct ko_asset_live {
	// The table of what the directory holds, for the calling thread: made
	// anew when `look_again` finds the directory changed, else the one that
	// the thread's last lookup took.
	const ko_asset_set& (*view)(const ko_asset_live& live, bool look_again);
};

struct ko_asset_set {
	const ko_asset* assets;
	uint32_t asset_count;
	const ko_asset_dir* dirs; // dirs[0] is the root
	uint32_t dir_count;
	// The paths of the files, then of the directories.
	const ko_asset_key* keys;
	// Open addressing with linear probing from the lower bits of a path's
	// hash, at most half full: each slot holds the hash's top byte and below
	// it the index + 1 of the path's key; 0 is a free slot. The slots are
	// small enough to stay in a core's cache, so that a lookup reads one key.
	const uint32_t* slots;
	size_t slot_mask;
	const ko_asset_policy* policy = nullptr; // null: files alone
	// A set too large to be compiled in one unit (ko_resource_builder -s)
	// keeps its files, and their keys, in slices of 1 << slice_shift:
	// `assets` is null, and `keys` holds the directories' keys alone, the
	// first of them at index asset_count. Null: one array of each.
	const ko_asset_slice* slices = nullptr;
	uint32_t slice_shift = 0;
	// Such a set keeps its slots in slices too, of 1 << slot_shift each,
	// slice k being slots [k << slot_shift, (k + 1) << slot_shift): `slots`
	// is null. Null: the slots are one array.
	const uint32_t* const* slot_slices = nullptr;
	uint32_t slot_shift = 0;
	// Null: the set is the table above, and costs a lookup one branch more.
	// Otherwise its files are read from its directory at run time (a LIVE
	// build, or the set's environment variable named a directory: set before
	// main()), and the table above is not used. What the lookups of such a
	// set return, and the bytes they point to, stay as they are, never freed
	// nor changed, until the same thread's next find(), find_dir(), exists(),
	// is_directory(), size(), root() or the forms of files(), walk() and
	// subdirs() that take a path: those look at the directory again (and
	// see what was added, edited, removed or renamed since). begin(), end()
	// and the forms that take a ko_asset_dir look not, and use what the
	// thread's last lookup took. A server that sends what it found after its
	// thread looks up again holds it with ko_hold_assets() (ko_live_assets.h).
	mutable const ko_asset_live* live = nullptr;

	// The file at `path` ("/img/a.png" or "img/a.png"), or null.
	const ko_asset* find(ko_text path) const
	{
		if (KO_UNLIKELY(live != nullptr))
			return live->view(*live, true).find(path);
		uint32_t index = lookup(path, 0);
		return index ? &stored_file(index - 1) : nullptr;
	}
	// The directory at `path` ("/img", "img/" or "/" for the root), or null.
	const ko_asset_dir* find_dir(ko_text path) const
	{
		if (KO_UNLIKELY(live != nullptr))
			return live->view(*live, true).find_dir(path);
		while (path.size > 0 && path.data[path.size - 1] == '/')
			--path.size;
		uint32_t index = lookup(path, KO_ASSET_DIRECTORY);
		return index ? dirs + index - 1 : nullptr;
	}
	bool exists(ko_text path) const { return find(path) || find_dir(path); }
	bool is_directory(ko_text path) const { return find_dir(path) != nullptr; }

	// Every file, ordered by directory and then by name.
	ko_asset_iterator begin() const { return live ? live->view(*live, false).begin() : ko_asset_iterator{this, 0}; }
	ko_asset_iterator end() const
	{
		return live ? live->view(*live, false).end() : ko_asset_iterator{this, asset_count};
	}
	// The file at `index` in that order.
	const ko_asset& file(uint32_t index) const
	{
		if (KO_UNLIKELY(live != nullptr))
			return live->view(*live, false).file(index);
		return stored_file(index);
	}
	size_t size() const { return live ? live->view(*live, true).size() : asset_count; }
	const ko_asset_dir& root() const { return live ? live->view(*live, true).root() : dirs[0]; }

	// A directory's own files, the files of its whole subtree, and its
	// subdirectories; empty for a directory that is not there.
	ko_asset_range<ko_asset> files(const ko_asset_dir& dir) const
	{
		const ko_asset_set& set = live ? live->view(*live, false) : *this;
		return {{&set, dir.first_file}, {&set, dir.file_end}};
	}
	ko_asset_range<ko_asset> walk(const ko_asset_dir& dir) const
	{
		const ko_asset_set& set = live ? live->view(*live, false) : *this;
		return {{&set, dir.first_file}, {&set, dir.subtree_end}};
	}
	ko_asset_subdirs subdirs(const ko_asset_dir& dir) const
	{
		const ko_asset_set& set = live ? live->view(*live, false) : *this;
		uint32_t at = uint32_t(&dir - set.dirs);
		return {set.dirs, at + 1, dir.dir_end};
	}
	ko_asset_range<ko_asset> files(ko_text path) const
	{
		const ko_asset_dir* dir = find_dir(path);
		return dir ? files(*dir) : ko_asset_range<ko_asset>{end(), end()};
	}
	ko_asset_range<ko_asset> walk(ko_text path) const
	{
		const ko_asset_dir* dir = find_dir(path);
		return dir ? walk(*dir) : ko_asset_range<ko_asset>{end(), end()};
	}
	ko_asset_subdirs subdirs(ko_text path) const
	{
		const ko_asset_dir* dir = find_dir(path);
		return dir ? subdirs(*dir) : ko_asset_subdirs(dirs, 0, 0);
	}

private:
	// The file at `index` in the table above.
	const ko_asset& stored_file(uint32_t index) const
	{
		return slices ? slices[index >> slice_shift].assets[index & ((1u << slice_shift) - 1)] : assets[index];
	}
	const ko_asset_key& key_at(uint32_t index) const
	{
		if (!slices)
			return keys[index];
		return index < asset_count ? slices[index >> slice_shift].keys[index & ((1u << slice_shift) - 1)]
		                           : keys[index - asset_count];
	}
	// The index + 1 of the entry of `path` of the kind `directory`; 0 for none.
	uint32_t lookup(ko_text path, uint32_t directory) const
	{
		if (path.size > 0 && path.data[0] == '/') {
			++path.data;
			--path.size;
		}
		uint64_t hash = ko_path_hash(path.data, path.size);
		uint32_t tag = uint32_t(hash >> 56);
		for (size_t at = size_t(hash) & slot_mask;; at = (at + 1) & slot_mask) {
			uint32_t slot = slot_slices ? slot_slices[at >> slot_shift][at & ((size_t(1) << slot_shift) - 1)]
			                            : slots[at];
			if (slot == 0)
				return 0;
			if (slot >> 24 != tag)
				continue;
			const ko_asset_key& key = key_at((slot & 0xffffff) - 1);
			// A path that fits in the key's head is compared there, in the line already read.
			const char* stored = path.size <= KO_ASSET_KEY_HEAD ? key.head : key.path;
			if (key.length == path.size && (key.entry & KO_ASSET_DIRECTORY) == directory
			    && (path.size == 0 || memcmp(stored, path.data, path.size) == 0))
				return (key.entry & ~KO_ASSET_DIRECTORY) + 1;
		}
	}
};

inline const ko_asset& ko_asset_iterator::operator*() const
{
	return set->file(at);
}
