/*
 * Tests relative_path on paths that share components, share only a byte prefix, are equal, or are
 * refused. Also tests dependency_path on paths named absolutely, named relative to the build
 * directory, or left out.
 */
#include "builder/depfile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Depfile, RelativePathsByComponentsNotByBytes)
{
	// "/a/bc" and "/a/b/x" share "/a/b" as bytes but only the component "a", so the result climbs
	// out of "bc".
	struct {
		const char* from;
		const char* to;
		const char* relative; // null: none
	} cases[] = {
		{"/a/b", "/a/c/d", "../c/d"}, {"/a", "/a/b", "b"},         {"/a/b", "/a", ".."},
		{"/", "/x/y", "x/y"},         {"/a/bc", "/a/b/x", "../b/x"}, {"/a/b", "/a/b", "."},
		{"/a/b/", "/a/b/c", "c"},     {"/a", "/a/../b", nullptr},    {"a", "/b", nullptr},
		{"/a", "/b/./c", nullptr},
	};
	for (const auto& c : cases) {
		char out[64] = {};
		bool made = relative_path(c.from, c.to, out, sizeof out);
		EXPECT_EQ(made, c.relative != nullptr) << c.from << " " << c.to;
		if (made && c.relative) {
			EXPECT_STREQ(out, c.relative) << c.from << " " << c.to;
		}
	}
	char small[4];
	// Three "../" are needed, and the second no longer fits in 4 bytes, so this fails.
	EXPECT_FALSE(relative_path("/a/b/c", "/x", small, sizeof small));
}

// Absolute where Make and Ninja read the path; from the build's directory
// where only that reads; left out where neither does.
TEST(Depfile, PathsAreNamedSoThatMakeReadsThem)
{
	// The "(2)" paths are expected only in relative form and "f(1).css" not at all, so parentheses
	// keep a path from being named. "/x/../" is refused by relative_path.
	struct {
		const char* path;
		const char* start;
		const char* named; // "" for left out
	} cases[] = {
		{"/srv/www/a.css", "/srv/build", "/srv/www/a.css"},
		{"/srv/w w/a$b#c", "/srv/build", "/srv/w\\ w/a$$b\\#c"},
		{"/p (2)/www/a.css", "/p (2)/build", "../www/a.css"},
		{"/p (2)/www", "/p (2)/build", "../www"},
		{"/p (2)/www/f(1).css", "/p (2)/build", ""},
		{"/p (2)/www/a.css", "/elsewhere/build", ""},
		{"/p (2)/x/../www/a.css", "/p (2)", ""},
		{"/srv/www/trail ", "/srv/build", ""},
	};
	for (const auto& c : cases) {
		char out[128];
		char scratch[128];
		size_t length = dependency_path(out, sizeof out, c.path, c.start, scratch);
		EXPECT_EQ(std::string(out, length), c.named) << c.path << " from " << c.start;
	}
}

} // namespace
