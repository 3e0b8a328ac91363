#pragma once

// How a set's table lays out its files, directories and hash slots
// (consumer/ko_assets.h reads it): the generator writes it, and a set served
// from its directory (consumer/ko_live_assets.h) makes it at run time, the
// same way.

#include "consumer/ko_assets.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace ko_asset_layout {

inline std::string_view directory_of(std::string_view path)
{
	size_t slash = path.rfind('/');
	return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

inline std::string_view name_of(std::string_view path)
{
	return path.substr(path.rfind('/') + 1);
}

// Byte order with '/' before every other byte: a directory's descendants
// follow it before any sibling whose name continues its own ("a", "a/b", "a-c").
inline int compare_directories(std::string_view a, std::string_view b)
{
	size_t common = std::min(a.size(), b.size());
	for (size_t i = 0; i < common; ++i) {
		if (a[i] == b[i])
			continue;
		unsigned left = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]) + 1u;
		unsigned right = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]) + 1u;
		return left < right ? -1 : 1;
	}
	return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The table's order of files: by directory, then by name.
inline bool file_before(std::string_view a, std::string_view b)
{
	int order = compare_directories(directory_of(a), directory_of(b));
	return order != 0 ? order < 0 : name_of(a) < name_of(b);
}

inline bool is_within(std::string_view directory, std::string_view ancestor)
{
	return ancestor.empty()
		|| (directory.size() > ancestor.size() && directory[ancestor.size()] == '/'
	        && directory.substr(0, ancestor.size()) == ancestor);
}

struct directory {
	std::string_view path;
	uint32_t first_file = 0;
	uint32_t file_end = 0;
	uint32_t subtree_end = 0;
	uint32_t dir_end = 0;
};

// The directories that the paths of `files` (in the table's order) make,
// the root first, in the files' order, with their runs of files and of
// descendants.
inline std::vector<directory> directories_of(const std::vector<std::string_view>& files)
{
	// The files of a directory are one run: its ancestors are named once a run.
	std::vector<std::string_view> paths = {std::string_view()};
	for (size_t i = 0; i < files.size(); ++i) {
		std::string_view own = directory_of(files[i]);
		if (i > 0 && own == directory_of(files[i - 1]))
			continue;
		for (std::string_view at = own; !at.empty(); at = directory_of(at))
			paths.push_back(at);
	}
	std::sort(paths.begin(), paths.end(), [](std::string_view a, std::string_view b) {
		return compare_directories(a, b) < 0;
	});
	paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

	std::vector<directory> dirs(paths.size());
	uint32_t next_file = 0;
	for (size_t i = 0; i < paths.size(); ++i) {
		dirs[i].path = paths[i];
		dirs[i].first_file = next_file;
		while (next_file < files.size() && directory_of(files[next_file]) == paths[i])
			++next_file;
		dirs[i].file_end = next_file;
	}
	// Each directory ends where the first directory outside it begins.
	std::vector<size_t> open;
	for (size_t i = 0; i <= dirs.size(); ++i) {
		while (!open.empty() && (i == dirs.size() || !is_within(dirs[i].path, dirs[open.back()].path))) {
			directory& closed = dirs[open.back()];
			closed.dir_end = uint32_t(i);
			closed.subtree_end = i < dirs.size() ? dirs[i].first_file : uint32_t(files.size());
			open.pop_back();
		}
		open.push_back(i);
	}
	return dirs;
}

// Open addressing over `count` keys (key(i) is the path of the i-th), at
// most half full: each slot holds the top byte of its key's hash and below
// it the key's index + 1; 0 is free.
template <typename Key>
std::vector<uint32_t> slots_of(size_t count, Key key)
{
	size_t size = 2;
	while (size < 2 * count)
		size *= 2;
	std::vector<uint32_t> slots(size, 0);
	for (size_t i = 0; i < count; ++i) {
		std::string_view path = key(i);
		uint64_t hash = ko_path_hash(path.data(), path.size());
		size_t at = hash & (size - 1);
		while (slots[at] != 0)
			at = (at + 1) & (size - 1);
		slots[at] = uint32_t(hash >> 56) << 24 | uint32_t(i + 1);
	}
	return slots;
}

} // namespace ko_asset_layout
