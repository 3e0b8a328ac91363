/*
 * Exercises ko_dir on a scratch directory holding four empty files, a subdirectory and a link to
 * it. It checks the byte-ordered listing, the two kind filters, type settling for entries without
 * a type, empty and failed scans, reuse through find and close, pattern iteration, the wildcard
 * rules and the working-directory helpers. Every listing is drained through next, so each check
 * also relies on next returning -1 and leaving current null once the entries run out.
 */
#include "lib/dir.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drains the listing: afterwards it is exhausted, so get_name gives null and further next calls
// give -1.
std::vector<std::string> names(ko_dir& listing)
{
	std::vector<std::string> result;
	while (listing.next() == 0)
		result.push_back(listing.get_name());
	return result;
}

class Dir : public testing::Test {
protected:
	void SetUp() override
	{
		// Names picked so byte order differs from alphabetical order: '#' (0x23) and '-' (0x2D)
		// sort before '.' (0x2E), and upper-case 'C' (0x43) sorts before every lower-case name.
		for (const char* name : {"b.txt", "C.txt", "#hash", "-minus"})
			write_file(dir / name, "");
		mkdir((dir / "a").c_str(), 0755);
		// A relative link to the subdirectory: its type is DT_LNK, so it never counts as a
		// directory.
		symlink("a", (dir / "link").c_str());
	}
	temp_dir dir;
};

TEST_F(Dir, ListsEveryEntryInByteOrder)
{
	ko_dir listing(dir.path().c_str(), nullptr);
	ASSERT_TRUE(listing.is_open);
	EXPECT_EQ(names(listing),
	          (std::vector<std::string>{"#hash", "-minus", ".", "..", "C.txt", "a", "b.txt", "link"}));
	// Past the end there is no current entry, and error 0 marks a listing that ran out rather than
	// a failed scan.
	EXPECT_EQ(listing.get_name(), nullptr);
	EXPECT_FALSE(listing.is_directory());
	EXPECT_EQ(listing.error, 0u);
	EXPECT_EQ(listing.next(), -1);
}

TEST_F(Dir, FiltersByKind)
{
	ko_dir directories(dir.path().c_str(), ko_dir::filter_is_directory);
	EXPECT_EQ(names(directories), (std::vector<std::string>{".", "..", "a"}));
	ko_dir others(dir.path().c_str(), ko_dir::filter_is_not_directory);
	EXPECT_EQ(names(others), (std::vector<std::string>{"#hash", "-minus", "C.txt", "b.txt", "link"}));
	// Both filters treat a null entry as not a directory.
	EXPECT_EQ(ko_dir::filter_is_directory(nullptr), 0);
	EXPECT_EQ(ko_dir::filter_is_not_directory(nullptr), 1);
}

// Some file systems (XFS without ftype, some NFS and FUSE mounts) report no
// types: the listing asks for them, and a link stays a link.
TEST_F(Dir, EntriesOfUnknownTypeAreAskedFor)
{
	ko_dir listing(dir.path().c_str(), nullptr);
	ASSERT_TRUE(listing.is_open);
	// Every type is wiped to imitate a file system that reports none; settle_types must then ask
	// about each name in the directory opened below.
	for (int i = 0; i < listing.count; ++i)
		listing.entries[i]->d_type = DT_UNKNOWN;
	int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
	// The types are written into the entries during this call, so the descriptor can be closed
	// before iterating.
	ko_dir::settle_types(directory, listing.entries, listing.count);
	close(directory);
	while (listing.next() == 0) {
		std::string name = listing.get_name();
		EXPECT_EQ(listing.is_directory(), name == "a" || name == "." || name == "..") << name;
		// Among these names only "." and ".." start with '.', so the expression picks out exactly
		// the directories, and the link keeps DT_LNK rather than taking its target's type.
		EXPECT_EQ(listing.current->d_type, name == "link" ? DT_LNK : name == "a" || name[0] == '.' ? DT_DIR : DT_REG)
			<< name;
	}
}

TEST_F(Dir, DirectoryKindOfCurrentEntry)
{
	ko_dir listing(dir.path().c_str(), nullptr);
	while (listing.next() == 0) {
		std::string name = listing.get_name();
		EXPECT_EQ(listing.is_directory(), name == "a" || name == "." || name == "..") << name;
	}
}

TEST_F(Dir, EmptyFilteredResult)
{
	// The subdirectory holds only "." and "..", both directories, so the filter leaves nothing: an
	// open listing with count 0, unlike the -1 of a failed scan.
	ko_dir listing((dir / "a").c_str(), ko_dir::filter_is_not_directory);
	ASSERT_TRUE(listing.is_open);
	EXPECT_EQ(listing.count, 0);
	EXPECT_EQ(listing.next(), -1);
	EXPECT_EQ(listing.current, nullptr);
}

TEST_F(Dir, FailedScans)
{
	// A regular file given as the directory fails with ENOTDIR and leaves the listing closed.
	ko_dir file((dir / "b.txt").c_str(), nullptr);
	EXPECT_FALSE(file.is_open);
	EXPECT_EQ(file.error, uint32_t(ENOTDIR));
	EXPECT_EQ(file.count, -1);
	EXPECT_EQ(file.next(), -1);
	ko_dir missing((dir / "missing").c_str(), nullptr);
	EXPECT_EQ(missing.error, uint32_t(ENOENT));
}

TEST_F(Dir, FindRefusesAnOpenListingAndReopensAClosedOne)
{
	ko_dir listing;
	EXPECT_EQ(listing.find((dir / "a").c_str(), nullptr), 0);
	// Refused because the first listing is still open; its entries stay as they were, as the next
	// line shows.
	EXPECT_EQ(listing.find(dir.path().c_str(), nullptr), -1);
	EXPECT_EQ(names(listing), (std::vector<std::string>{".", ".."}));
	EXPECT_EQ(listing.close(), 0);
	// Closing a listing that is already closed still returns 0.
	EXPECT_EQ(listing.close(), 0);
	// A failed find returns the errno and leaves the listing closed, so the next find may open it.
	EXPECT_EQ(listing.find((dir / "missing").c_str(), nullptr), ENOENT);
	EXPECT_EQ(listing.find(dir.path().c_str(), ko_dir::filter_is_directory), 0);
	EXPECT_EQ(names(listing), (std::vector<std::string>{".", "..", "a"}));
}

TEST_F(Dir, NextWithPatternPassesOverOthers)
{
	ko_dir listing(dir.path().c_str(), nullptr);
	// Skips "#hash", "-minus", "." and ".."; in byte order "C.txt" comes before "b.txt".
	EXPECT_EQ(listing.next("*.txt"), 0);
	EXPECT_STREQ(listing.get_name(), "C.txt");
	EXPECT_EQ(listing.next("*.txt"), 0);
	EXPECT_STREQ(listing.get_name(), "b.txt");
	EXPECT_EQ(listing.next("*.txt"), -1);
	EXPECT_EQ(listing.current, nullptr);
	ko_dir again(dir.path().c_str(), nullptr);
	// A null pattern matches nothing, so the first call already runs out.
	EXPECT_EQ(again.next(nullptr), -1);
}

// Matches `pattern` against a listing that holds the single entry `name`.
bool match_one(const std::string& name, const char* pattern)
{
	temp_dir dir;
	write_file(dir / name, "");
	// The not-directory filter drops "." and "..", leaving the one file as the first entry; the
	// result is also false when the file was not listed.
	ko_dir listing(dir.path().c_str(), ko_dir::filter_is_not_directory);
	return listing.next() == 0 && listing.match(pattern);
}

TEST(DirMatch, Patterns)
{
	struct {
		const char* name;
		const char* pattern;
		bool matches;
	} cases[] = {
		{"abc", "*", true},         {"*x", "*", false}, {"*", "*", true},   {"a.txt", "*.txt", true},
		{"a.b.txt", "*.txt", false}, {"abc", "a?c", true}, {"ac", "a?c", false}, {"ab?", "*?", true}, {"a?b", "*?", false},
		{"ab", "*?", false},        {"abc", "", false}, {"abc", "ABC", false}, {"abc", "abc", true},
		{"abc", "ab", false},       {"x*y", "x*y", true}, {"ab", "a*", true},  {"a", "a*", true},
	};
	// Without backtracking, "*.txt" on "a.b.txt" stops at the first '.', then "txt" meets "b.txt"
	// and fails. A '?' right after '*' is searched for as that character: "ab?" matches "*?",
	// "a?b" leaves "b" unmatched, and "ab" holds no '?'.
	for (const auto& c : cases)
		EXPECT_EQ(match_one(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
	// A default-constructed listing has no current entry, so every query gives its empty answer.
	ko_dir closed;
	EXPECT_FALSE(closed.match("*"));
	EXPECT_EQ(closed.get_name(), nullptr);
	EXPECT_EQ(closed.get_size(), 0);
	EXPECT_EQ(closed.get_time_modified().tv_sec, 0);
}

TEST(WorkingDirectory, GetAndSet)
{
	char small[2];
	EXPECT_EQ(ko_dir::get_working_directory(small, sizeof small), ERANGE);
	EXPECT_EQ(ko_dir::get_working_directory(nullptr, 10), -1);
	EXPECT_EQ(ko_dir::set_working_directory("/nonexistent/dir"), ENOENT);
	temp_dir dir;
	// The working directory is changed only inside the run_forked callback, whose result comes
	// back as run.status: 1 when the change fails, 2 when reading it back gives another path.
	run_result run = run_forked([&] {
		char here[4096];
		if (ko_dir::set_working_directory(dir.path().c_str()) != 0)
			return 1;
		return ko_dir::get_working_directory(here, sizeof here) == 0 && dir.path() == here ? 0 : 2;
	});
	EXPECT_EQ(run.status, 0);
}

} // namespace
