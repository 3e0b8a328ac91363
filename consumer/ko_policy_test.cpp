/*
 * Checks the policy readers against tables of inputs and expected answers, and checks the glob
 * matcher two ways: against a backtracking matcher on random inputs, and on chosen large inputs.
 * Each policy starts zero-initialized, so any count, list or default a test does not set is zero
 * or null.
 */
#include "consumer/ko_policy.h"
#include "testing/backtracking_glob.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(Glob, AgreesWithBacktrackingOnEveryShape)
{
	// A fixed seed draws the same pairs on every run, so a printed failure can be replayed.
	std::mt19937 random(7);
	const char glob_bytes[] = "ab/*?";
	const char text_bytes[] = "ab/";
	for (int i = 0; i < 50000; ++i) {
		std::string glob(random() % 8, ' ');
		for (char& c : glob)
			c = glob_bytes[random() % 5];
		std::string text(random() % 8, ' ');
		for (char& c : text)
			c = text_bytes[random() % 3];
		ASSERT_EQ(ko_glob_match(glob.c_str(), text.c_str()), backtracking_glob_match(glob.c_str(), text.c_str()))
			<< "glob " << glob << " text " << text;
	}
}

// Backtracking takes time that grows with the text to the power of the
// stars; a request's path is anyone's, so the match must not.
TEST(Glob, ManyStarsOverALongPathEndAtOnce)
{
	std::string path(8000, 'a');
	// No 'b' occurs in the path, so neither glob ending in 'b' can match; the third glob ends in
	// stars and needs only six 'a's.
	EXPECT_FALSE(ko_glob_match("**a**a**a**a**a**a**b", path.c_str()));
	EXPECT_FALSE(ko_glob_match("*a*a*a*a*a*a*a*b", path.c_str()));
	EXPECT_TRUE(ko_glob_match("**a**a**a**a**a**a**", path.c_str()));
}

TEST(Glob, LongerThanTheMatcherTakesMatchesNothing)
{
	// A glob of exactly KO_GLOB_MAX stars still matches; one more star makes the same glob match
	// nothing, not even a one-byte text.
	std::string glob(KO_GLOB_MAX, '*');
	EXPECT_TRUE(ko_glob_match(glob.c_str(), "x"));
	glob += '*';
	EXPECT_FALSE(ko_glob_match(glob.c_str(), "x"));
}

TEST(HashedName, FindsTheHashesThatBundlersWriteAndNoWords)
{
	// For "DSC01234.jpg" the '.' at index 8 leaves no room for a separator before 8 characters.
	// The hex run behind it stops at 'C' after 5 digits, since only lowercase hex counts.
	struct {
		const char* name;
		bool hashed;
	} cases[] = {
		{"index-D1xQ_pb9.js", true},            // Vite, Rollup: base64url
		{"index-D-1xQ_pb.js", true},            // with a '-' inside
		{"index-BXMQ3RTA.css", true},           // esbuild: base32
		{"chunk.a1b2c3d4.js", true},            // older Vite
		{"main.3f2a1b9c8d7e6f5a4b3c.js", true}, // webpack [contenthash]
		{"3f2a1b9c8d7e6f5a4b3c.woff2", true},   // webpack's asset modules
		{"index-D1xQ_pb9.js.map", true},
		{"app-settings.js", false},
		{"fa-solid-900.woff2", false},
		{"jquery-3.7.1.min.js", false},
		{"bootstrap.bundle.min.js", false},
		{"DSC01234.jpg", false},
		{"index.html", false},
		{"abcdef0123456789", false}, // no extension: nothing ends the hash
		{"x.deadbeefdeadbee.js", false}, // 15 hex digits
	};
	for (const auto& c : cases)
		EXPECT_EQ(ko_is_hashed_name(c.name), c.hashed) << c.name;
}

TEST(CacheControl, TheFirstRuleThatMatchesGivesItThenTheDefault)
{
	// Order decides: "/assets/deep/index.html" loses its leading '/' and takes the first rule
	// before "*.html" is tried. The null glob stands for the hashed-name test, which
	// "logo-4f9aB2c1.png" passes with 8 characters after its '-'.
	const ko_cache_rule rules[] = {
		{"assets/**", "public, max-age=31536000, immutable"},
		{nullptr, "public, max-age=604800"},
		{"*.html", "no-cache"},
	};
	ko_asset_policy policy = {};
	policy.cache_rules = rules;
	policy.cache_rule_count = 3;
	struct {
		const char* path;
		const char* cache_control;
	} cases[] = {
		{"assets/app.js", rules[0].cache_control},
		{"/assets/deep/index.html", rules[0].cache_control},
		{"img/logo-4f9aB2c1.png", rules[1].cache_control},
		{"docs/index.html", rules[2].cache_control},
		{"robots.txt", nullptr},
		{"assetsx/app.js", nullptr},
	};
	for (const auto& c : cases)
		EXPECT_EQ(ko_cache_control_for(policy, c.path), c.cache_control) << c.path;
	policy.cache_default = "max-age=60";
	EXPECT_STREQ(ko_cache_control_for(policy, "robots.txt"), "max-age=60");
}

TEST(Fallback, RoutesFallBackButFilesAndExcludedPathsDoNot)
{
	// Excludes are tried first. "/users/john.doe" has a '.' in its last segment, but the include
	// glob admits it. "/v1.2/x" falls back, since only the last segment "x" is searched for a '.'.
	const char* const include[] = {"/users/**"};
	const char* const exclude[] = {"/api/**", "*.php"};
	ko_asset_policy policy = {};
	policy.fallback = "/index.html";
	policy.fallback_include = include;
	policy.fallback_include_count = 1;
	policy.fallback_exclude = exclude;
	policy.fallback_exclude_count = 2;
	struct {
		const char* path;
		bool falls_back;
	} cases[] = {
		{"/about/team", true}, {"/about/", true},      {"/", true},
		{"/main.js", false},   {"/users/john.doe", true}, {"/api/users", false},
		{"/api", true},        {"/v1.2/x", true},     {"/admin.php", false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(ko_falls_back(policy, c.path), c.falls_back) << c.path;
	policy.fallback = nullptr;
	EXPECT_FALSE(ko_falls_back(policy, "/about/team"));
}

TEST(AcceptsHtml, WhatABrowserSendsWhenItNavigates)
{
	// A q of 0 refuses the type even when it is named, and the type must equal text/html ignoring
	// case, so "text/htmlx" does not count.
	struct {
		const char* accept;
		bool html;
	} cases[] = {
		{"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", true},
		{"TEXT/HTML", true},
		{"text/html;level=1;q=0.5", true},
		{"text/html;q=0", false},
		{"*/*", false},
		{"application/json", false},
		{"text/htmlx", false},
		{"", false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(ko_accepts_html(c.accept), c.html) << c.accept;
}

} // namespace
