// A set in slices, laid out here as ko_resource_builder -s lays one out: it
// finds, lists and walks its files as a set in one array does.

#include "consumer/ko_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Five files in slices of two (slice_shift 1), the files' keys beside them
// and the directories' keys after them, from index asset_count:
//   a.txt z.txt | d/b.txt d/c.txt | d/e/f.txt
// and their sixteen slots in one array, or (as -s lays them out) in slices
// of four (slot_shift 2).
struct sliced_set {
	const char* paths[5] = {"a.txt", "z.txt", "d/b.txt", "d/c.txt", "d/e/f.txt"};
	ko_asset assets[5] = {};
	ko_asset_key file_keys[5] = {};
	ko_asset_dir dirs[3] = {{"", 0, 0, 2, 5, 3}, {"d", 1, 2, 4, 5, 3}, {"d/e", 3, 4, 5, 5, 3}};
	ko_asset_key dir_keys[3] = {};
	ko_asset_slice slices[3] = {};
	uint32_t slots[16] = {};
	const uint32_t* slot_slices[4] = {slots, slots + 4, slots + 8, slots + 12};
	ko_asset_set set = {};

	explicit sliced_set(bool slots_in_slices)
	{
		for (uint32_t i = 0; i < 5; ++i) {
			assets[i].path = paths[i];
			assets[i].path_length = strlen(paths[i]);
			add_key(file_keys[i], paths[i], i, i);
		}
		for (uint32_t d = 0; d < 3; ++d)
			add_key(dir_keys[d], dirs[d].path, KO_ASSET_DIRECTORY | d, 5 + d);
		for (uint32_t k = 0; k < 3; ++k)
			slices[k] = {assets + 2 * k, file_keys + 2 * k};
		set = {nullptr, 5, dirs, 3, dir_keys, slots, 15};
		set.slices = slices;
		set.slice_shift = 1;
		if (slots_in_slices) {
			set.slots = nullptr;
			set.slot_slices = slot_slices;
			set.slot_shift = 2;
		}
	}

	void add_key(ko_asset_key& key, const char* path, uint32_t entry, uint32_t index)
	{
		key.entry = entry;
		key.length = uint32_t(strlen(path));
		key.path = path;
		strncpy(key.head, path, KO_ASSET_KEY_HEAD);
		uint64_t hash = ko_path_hash(path, key.length);
		size_t at = size_t(hash) & 15;
		while (slots[at])
			at = (at + 1) & 15;
		slots[at] = uint32_t(hash >> 56) << 24 | (index + 1);
	}
};

std::string paths_of(ko_asset_range<ko_asset> files)
{
	std::string out;
	for (const ko_asset& file : files)
		out += std::string(out.empty() ? "" : " ") + file.path;
	return out;
}

TEST(AssetSlices, SetInSlicesFindsListsAndWalksAsOneArray)
{
	for (bool slots_in_slices : {false, true}) {
		SCOPED_TRACE(slots_in_slices ? "slots in slices" : "slots in one array");
		sliced_set s(slots_in_slices);
		for (uint32_t i = 0; i < 5; ++i) {
			EXPECT_EQ(s.set.find(s.paths[i]), &s.assets[i]) << s.paths[i];
			EXPECT_EQ(&s.set.file(i), &s.assets[i]);
		}
		EXPECT_EQ(s.set.find("/d/e/f.txt"), &s.assets[4]);
		EXPECT_EQ(s.set.find("d"), nullptr) << "a directory is no file";
		EXPECT_EQ(s.set.find("d/x.txt"), nullptr);
		EXPECT_EQ(s.set.find_dir("/d/e/"), &s.dirs[2]);
		EXPECT_TRUE(s.set.is_directory("/"));
		EXPECT_FALSE(s.set.is_directory("a.txt"));

		EXPECT_EQ(paths_of(s.set.files("/")), "a.txt z.txt");
		EXPECT_EQ(paths_of(s.set.walk("/d")), "d/b.txt d/c.txt d/e/f.txt");
		EXPECT_EQ(s.set.walk("d").size(), 3u);
		EXPECT_TRUE(s.set.files("/nowhere").empty());
		std::string all;
		for (const ko_asset& file : s.set)
			all += file.path[0];
		EXPECT_EQ(all, "azddd");
		// The standard algorithms take the set's iterators.
		EXPECT_EQ(std::count_if(s.set.begin(), s.set.end(), [](const ko_asset& file) { return file.path[0] == 'd'; }), 3);
		EXPECT_EQ(s.set.begin()->path, s.paths[0]);
	}
}

} // namespace
