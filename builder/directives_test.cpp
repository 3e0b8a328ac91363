/*
 * Tests is_excluded_by against fnmatch on random globs without "**" and on fixed "**" cases. Also
 * tests source_directives' prefix trimming, latest-wins content types and excludes.
 */
#include "builder/directives.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <random>
#include <string>

namespace {

// The reference for globs without "**": fnmatch(3), whose FNM_PATHNAME keeps
// '*' and '?' from matching '/', against the path (a glob with '/', which
// drops its leading '/') or against the name.
bool excluded_by_fnmatch(std::string glob, const std::string& relative)
{
	bool whole_path = glob.find('/') != std::string::npos;
	// Drops leading slashes; a glob of only slashes becomes empty.
	glob.erase(0, glob.find_first_not_of('/') == std::string::npos ? glob.size() : glob.find_first_not_of('/'));
	// With no '/', rfind gives npos, and npos + 1 is 0, so the whole path is the name.
	std::string text = whole_path ? relative : relative.substr(relative.rfind('/') + 1);
	return fnmatch(glob.c_str(), text.c_str(), FNM_PATHNAME) == 0;
}

TEST(Directives, GlobsAgreeWithFnmatchWhereTheyHaveNoDoubleStar)
{
	std::mt19937 random(11);
	// Taking % 6 and % 4 keeps each array's terminating NUL out of the alphabets.
	const char pattern_bytes[] = "ab/*?.";
	const char path_bytes[] = "ab/.";
	for (int i = 0; i < 20000; ++i) {
		std::string glob(1 + random() % 6, ' ');
		for (char& c : glob)
			c = pattern_bytes[random() % 6];
		// fnmatch has no "**", so such globs have no reference here.
		if (glob.find("**") != std::string::npos)
			continue;
		std::string path(1 + random() % 7, ' ');
		for (char& c : path)
			c = path_bytes[random() % 4];
		// Paths below a source never start or end with '/' or hold "//", so such draws are
		// skipped.
		if (path.front() == '/' || path.back() == '/' || path.find("//") != std::string::npos)
			continue;
		const char* globs[] = {glob.c_str()};
		ASSERT_EQ(is_excluded_by(globs, 1, path.c_str()), excluded_by_fnmatch(glob, path)) << glob << " " << path;
	}
}

TEST(Directives, DoubleStarCrossesDirectoriesAndMayMatchNone)
{
	struct {
		const char* glob;
		const char* path;
		bool excluded;
	} cases[] = {
		{"docs/**/*.md", "docs/a.md", true},   {"docs/**/*.md", "docs/x/y/a.md", true},
		{"docs/**/*.md", "docs/x/a.txt", false}, {"docs/**/*.md", "other/docs/a.md", false},
		{"**", "a/b/c", true},                 {"**/*.map", "x.map", true},
		{"**/*.map", "a/b/x.map", true},       {"a/**", "a/b/c", true},
		{"a/**", "a", false},                  {"/docs", "docs", true},
		{"*.map", "a/b/x.map", true},          {"*.map", "a.map/x", false},
	};
	for (const auto& c : cases) {
		const char* globs[] = {c.glob};
		EXPECT_EQ(is_excluded_by(globs, 1, c.path), c.excluded) << c.glob << " " << c.path;
	}
	EXPECT_FALSE(is_excluded_by(nullptr, 0, "anything"));
}

TEST(Directives, PrefixLosesItsSlashesAndTheLatestTypeWins)
{
	source_directives directives;
	EXPECT_EQ(directives.prefix_offset(), 0u);
	// "///" trims to the empty prefix, whose offset is 0, as with no prefix.
	for (auto [given, kept] : {std::pair{"/static/", "static"}, {"a/b/", "a/b"}, {"///", ""}, {"v1", "v1"}}) {
		directives.set_url_prefix(given);
		EXPECT_EQ(std::string(directives.prefix(), directives.prefix_length()), kept);
		EXPECT_EQ(directives.prefix_offset(), *kept ? strlen(kept) + 1 : 0);
	}
	EXPECT_EQ(directives.content_type_of("a.txt"), nullptr);
	ASSERT_TRUE(directives.add_content_type("txt=text/plain"));
	// The later type for the same extension wins, with a leading dot and letter case ignored, as
	// "notes.Txt" shows.
	ASSERT_TRUE(directives.add_content_type(".TXT=text/plain; charset=utf-8"));
	EXPECT_STREQ(directives.content_type_of("notes.Txt"), "text/plain; charset=utf-8");
	// A name with no dot has no extension, even when it equals a listed one.
	EXPECT_EQ(directives.content_type_of("txt"), nullptr);
	ASSERT_TRUE(directives.add_exclude("*.map"));
	EXPECT_TRUE(directives.is_excluded("js/app.js.map"));
	EXPECT_FALSE(directives.is_excluded("js/app.js"));
}

} // namespace
