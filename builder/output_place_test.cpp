// Output places on their own: which files the tool may replace, and a staged
// file that reaches its target whole or not at all.

#include "builder/output_place.h"

#include "builder/formats.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(OutputPlace, ReplacesOnlyWhatTheToolWritesOfEachKind)
{
	using kind = output_place::kind;
	// The cases cover each kind's accepted openings, a set's namespace around them, and near
	// misses: an empty set name, the data namespace in a header, and a make rule that is not a
	// dependency line.
	struct {
		const char* content;
		kind of_kind;
		bool may_write;
	} cases[] = {
		{"", kind::code, true},
		{"#include \"pch.h\"\n\n\nnamespace ko_res_data\n{\n", kind::code, true},
		{"#include \"pch.h\"\n\n\nnamespace admin\n{\nnamespace ko_res_data\n{\n", kind::code, true},
		{"namespace ko_res_data\n{\n", kind::code, true},
		{"#include \"pch.h\"\n\n\nint main() {}\n", kind::code, false},
		{"#include \"pch.h\"\n\n\nnamespace \n{\nnamespace ko_res_data\n{\n", kind::code, false},
		{"namespace ko_res\n{\n", kind::header, true},
		{"namespace admin\n{\nnamespace ko_res\n{\n", kind::header, true},
		{"namespace ko_res_data\n{\n", kind::header, false},
		{"out.cpp: \\\n /www/a.txt\n", kind::dependencies, true},
		{"out.cpp:\n", kind::dependencies, true},
		{"all: out.cpp\n\tcc out.cpp\n", kind::dependencies, false},
		{FMT_DATA_PART_OPEN, kind::data_part, true},
		{FMT_TABLE_PART_OPEN, kind::table, true},
		{FMT_DATA_PART_OPEN, kind::table, false},
	};
	temp_dir dir;
	for (const auto& c : cases) {
		write_file(dir / "file", c.content);
		// check runs in a forked child; a file it may write must leave run.out empty, and a
		// refused one must print something there.
		run_result run = run_forked([&] { return output_place::check((dir / "file").c_str(), c.of_kind) == 0 ? 0 : 1; });
		EXPECT_EQ(run.status, c.may_write ? 0 : 1) << c.content;
		EXPECT_EQ(run.out.empty(), c.may_write) << run.out;
	}
	// A missing path and a directory are both accepted without being read.
	EXPECT_EQ(output_place::check((dir / "absent").c_str(), kind::code), 0);
	EXPECT_EQ(output_place::check(dir.path().c_str(), kind::code), 0);
}

// The names in `directory`: what a place leaves beside its target.
std::string names_in(const std::string& directory)
{
	// Each name is followed by a space, so a directory holding only out.cpp gives "out.cpp ".
	std::string names;
	for (const std::string& name : list_dir(directory))
		names += name + " ";
	return names;
}

TEST(OutputPlace, StagedFileReplacesItsTargetOnlyWhenRenamedAndLeavesNothingBeside)
{
	temp_dir dir;
	write_file(dir / "out.cpp", "old");
	char scratch[64];
	// One pass discards and one renames over the same target; the target must read "old" until the
	// rename, and no temporary name may remain either way.
	for (bool put : {false, true}) {
		ko_file handle;
		output_place place;
		struct stat replaced;
		// copy_existing is null since this run does not append; replaced must carry the existing
		// file's inode.
		ASSERT_EQ(place.open(handle, (dir / "out.cpp").c_str(), false, &replaced, nullptr), 0);
		EXPECT_TRUE(place.is_staged());
		EXPECT_NE(replaced.st_ino, 0u);
		ASSERT_EQ(write(handle.fd, "new", 3), 3);
		EXPECT_EQ(read_file(dir / "out.cpp"), "old");
		ASSERT_TRUE(place.name(handle, "out.cpp", scratch, sizeof scratch));
		if (put)
			EXPECT_TRUE(place.rename_into_place());
		else
			place.discard();
		EXPECT_EQ(read_file(dir / "out.cpp"), put ? "new" : "old");
		EXPECT_EQ(names_in(dir.path()), "out.cpp ");
	}
}

TEST(OutputPlace, AppendingCopiesTheFileALinkNamesAndKeepsTheLink)
{
	temp_dir dir;
	write_file(dir / "real.cpp", "kept ");
	ASSERT_EQ(symlink("real.cpp", (dir / "link.cpp").c_str()), 0);
	ko_file handle;
	output_place place;
	struct stat replaced;
	std::string copied_from;
	// The copier writes the file's content straight to the handle and records which path it was
	// given.
	auto copy = [&](const char* file) {
		copied_from = file;
		std::string content = read_file(file);
		return write(handle.fd, content.data(), content.size()) == ssize_t(content.size()) ? 0 : -1;
	};
	ASSERT_EQ(place.open(handle, (dir / "link.cpp").c_str(), true, &replaced, copy), 0);
	// Only the last component is compared, since the path handed over comes from realpath and is
	// absolute.
	EXPECT_EQ(copied_from.substr(copied_from.rfind('/')), "/real.cpp");
	ASSERT_EQ(write(handle.fd, "added", 5), 5);
	char scratch[64];
	ASSERT_TRUE(place.name(handle, "link.cpp", scratch, sizeof scratch));
	ASSERT_TRUE(place.rename_into_place());
	EXPECT_EQ(read_file(dir / "link.cpp"), "kept added");
	// After the rename link.cpp must still be a link naming real.cpp, so the new content went to
	// the file it names.
	char target[64] = {};
	EXPECT_GT(readlink((dir / "link.cpp").c_str(), target, sizeof target - 1), 0);
	EXPECT_STREQ(target, "real.cpp");
}

} // namespace
