/*
 * Tests the embedded-asset responder with gtest, first its parts on their own (path decoding,
 * Range parsing, If-Range) and then whole responses rendered as text by respond(). test_set builds
 * each asset set in memory: it fills the asset, directory and key vectors and a 64-slot hash
 * table, then points a ko_asset_set at them. site() and app() each build theirs once in a
 * function-local static, so the pointers stay valid across tests. get() sends a request to site()
 * mounted at the root with "no-cache". app() adds a policy, which brings in the fallback document,
 * error pages and cache rules.
 */
#include "consumer/ko_respond.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// ---- The parts ----

struct path_case {
	const char* path;
	const char* decoded; // null: refused
};

// Escapes are decoded before dot segments are resolved, so "/a/%2E%2E/c" resolves to "/c" and
// "/img%2Flogo.png" gains a real separator. Segments that merely contain dots ("/..a/b..") and
// empty segments ("/a//b") are kept as they are.
TEST(DecodePath, DecodesEscapesAndResolvesDotSegments)
{
	const path_case cases[] = {
		{"/", "/"},
		{"/a/b.css", "/a/b.css"},
		{"/a%20b/%E2%82%AC", "/a b/\xE2\x82\xAC"},
		{"/img%2Flogo.png", "/img/logo.png"},
		{"/a/./b", "/a/b"},
		{"/a/.", "/a/"},
		{"/a/b/..", "/a/"},
		{"/a/b/../c", "/a/c"},
		{"/a/%2E%2E/c", "/c"},
		{"/..a/b..", "/..a/b.."},
		{"/a//b", "/a//b"},
		{"/..", nullptr},
		{"/a/../..", nullptr},
		{"/%2e%2E/x", nullptr},
		{"/a%00.png", nullptr},
		{"/a%2", nullptr},
		{"/a%zz", nullptr},
		{"a/b", nullptr},
		{"", nullptr},
	};
	for (const path_case& c : cases) {
		// The buffer gets exactly as many bytes as the input, which is the room ko_decode_path
		// asks for. With "" nothing is written, because the first check refuses it.
		std::string out(strlen(c.path), '\0');
		ptrdiff_t length = ko_decode_path(c.path, out.data());
		if (!c.decoded) {
			EXPECT_EQ(length, -1) << c.path;
			continue;
		}
		ASSERT_GE(length, 0) << c.path;
		EXPECT_EQ(out.substr(0, size_t(length)), c.decoded) << c.path;
	}
	char out[8];
	// A C string would end at the zero, so an explicit length of 4 is needed to put a raw zero
	// byte in the path.
	EXPECT_EQ(ko_decode_path(std::string_view("/a\0b", 4), out), -1) << "a zero byte as it is";
}

struct range_case {
	const char* field;
	ko_range_outcome outcome;
	uint64_t first, last;
};

// The field is read against a 100-byte representation. A last position past the end is clamped to
// 99. "bytes=-1000" asks for more than the whole, so it starts at 0.
TEST(ByteRange, ReadsOneRangeAndLeavesTheRestWhole)
{
	const uint64_t size = 100;
	// The digits overflow uint64_t. read_decimal saturates them to UINT64_MAX, so as an end they
	// clamp to 99 and as a start they fall at or past the end (416). "Bytes = 1-2 " fails the
	// prefix check because of the space before '='.
	const range_case cases[] = {
		{"bytes=0-9", KO_RANGE_PART, 0, 9},
		{"bytes=90-", KO_RANGE_PART, 90, 99},
		{"bytes=-10", KO_RANGE_PART, 90, 99},
		{"bytes=-1000", KO_RANGE_PART, 0, 99},
		{"bytes=50-1000", KO_RANGE_PART, 50, 99},
		{"bytes=99-99", KO_RANGE_PART, 99, 99},
		{"Bytes = 1-2 ", KO_RANGE_WHOLE, 0, 0},
		{"BYTES=1-2", KO_RANGE_PART, 1, 2},
		{"bytes=0-18446744073709551616", KO_RANGE_PART, 0, 99},
		{"bytes=100-", KO_RANGE_UNSATISFIABLE, 0, 0},
		{"bytes=18446744073709551616-", KO_RANGE_UNSATISFIABLE, 0, 0},
		{"bytes=-0", KO_RANGE_UNSATISFIABLE, 0, 0},
		{"bytes=5-4", KO_RANGE_WHOLE, 0, 0},
		{"bytes=0-1,5-6", KO_RANGE_WHOLE, 0, 0},
		{"bytes=-", KO_RANGE_WHOLE, 0, 0},
		{"bytes=a-b", KO_RANGE_WHOLE, 0, 0},
		{"bytes=1-2x", KO_RANGE_WHOLE, 0, 0},
		{"items=0-1", KO_RANGE_WHOLE, 0, 0},
		{"", KO_RANGE_WHOLE, 0, 0},
	};
	for (const range_case& c : cases) {
		uint64_t first = 0, last = 0;
		EXPECT_EQ(ko_parse_range(c.field, size, &first, &last), c.outcome) << c.field;
		// The pair of positions is only written for KO_RANGE_PART, so the other outcomes compare
		// the outcome alone.
		if (c.outcome == KO_RANGE_PART) {
			EXPECT_EQ(std::make_pair(first, last), std::make_pair(c.first, c.last)) << c.field;
		}
	}
	uint64_t first = 0, last = 0;
	// With size 0, every suffix range is unsatisfiable, because no last byte exists to count back
	// from.
	EXPECT_EQ(ko_parse_range("bytes=-5", 0, &first, &last), KO_RANGE_UNSATISFIABLE) << "an empty file";
}

TEST(IfRange, HoldsForTheSameStrongTagOrTheExactDate)
{
	const int64_t modified = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
	EXPECT_TRUE(ko_if_range_holds("\"abc\"", "\"abc\"", modified));
	// A weak tag never satisfies If-Range, even when its opaque part is the same as the strong
	// tag's.
	EXPECT_FALSE(ko_if_range_holds("W/\"abc\"", "\"abc\"", modified));
	EXPECT_FALSE(ko_if_range_holds("\"abd\"", "\"abc\"", modified));
	EXPECT_TRUE(ko_if_range_holds("Sun, 06 Nov 1994 08:49:37 GMT", "\"abc\"", modified));
	EXPECT_FALSE(ko_if_range_holds("Sun, 06 Nov 1994 08:49:38 GMT", "\"abc\"", modified));
	EXPECT_FALSE(ko_if_range_holds("garbage", "\"abc\"", modified));
}

// ---- Whole responses, over a set laid out here as the generator lays one out ----

struct test_set {
	// Files by path without '/', the directories they make, and a table over both.
	std::vector<ko_asset> assets;
	std::vector<ko_asset_dir> dirs;
	std::vector<ko_asset_key> keys;
	// The 64 slots match the mask 63 that the set is given. A zero slot means empty.
	std::vector<uint32_t> slots = std::vector<uint32_t>(64);
	ko_asset_set set = {};

	void add_key(const char* path, uint32_t entry)
	{
		ko_asset_key key = {};
		key.entry = entry;
		key.length = uint32_t(strlen(path));
		key.path = path;
		// Only the first KO_ASSET_KEY_HEAD bytes of the path are copied, and shorter paths are
		// zero-padded.
		strncpy(key.head, path, KO_ASSET_KEY_HEAD);
		keys.push_back(key);
		uint64_t hash = ko_path_hash(path, key.length);
		// Open addressing with linear probing, which wraps through "& 63". At most five keys go
		// into 64 slots, so the loop always finds a free slot.
		size_t at = size_t(hash) & 63;
		while (slots[at])
			at = (at + 1) & 63;
		// The high byte holds the top 8 bits of the hash. The rest holds the key's 1-based index,
		// taken after push_back, so a filled slot is never zero.
		slots[at] = uint32_t(hash >> 56) << 24 | uint32_t(keys.size());
	}
};

const char INDEX[] = "<p>home</p>\n";
const char CSS[] = "body { color: red }\n";
const char GZIP[] = "(gzip bytes)";
const char SCRIPT[] = "let theme = 1;\n";
const char ZSTD[] = "(zstd bytes)";
const char* const LAST_MODIFIED = "Sun, 06 Nov 1994 08:49:37 GMT";

// "/index.html", "/css/site.css" (with a gzip copy), "/css/theme.js" (with a
// zstd copy alone) and the directories "/" and "/css".
const test_set& site()
{
	static test_set built = [] {
		test_set s;
		// 784111777 is the same moment as LAST_MODIFIED (as in the IfRange test), so date
		// preconditions compare against that header.
		s.assets.push_back({"index.html", 10, INDEX, strlen(INDEX), nullptr, "text/html", "\"i\"", LAST_MODIFIED,
		                    784111777, {}, {}, {}});
		s.assets.push_back({"css/site.css", 12, CSS, strlen(CSS), nullptr, "text/css", "\"c\"", LAST_MODIFIED, 784111777,
		                    {GZIP, strlen(GZIP), "\"c-gzip\""}, {}, {}});
		s.assets.push_back({"css/theme.js", 12, SCRIPT, strlen(SCRIPT), nullptr, "text/javascript", "\"t\"",
		                    LAST_MODIFIED, 784111777, {}, {}, {ZSTD, strlen(ZSTD), "\"t-zstd\""}});
		s.dirs.push_back({"", 0, 0, 1, 3, 2});
		s.dirs.push_back({"css", 3, 1, 3, 3, 2});
		s.add_key("index.html", 0);
		s.add_key("css/site.css", 1);
		s.add_key("css/theme.js", 2);
		// The directories are keyed like files, flagged with KO_ASSET_DIRECTORY and carrying their
		// index in dirs. "" is the root.
		s.add_key("", KO_ASSET_DIRECTORY | 0);
		s.add_key("css", KO_ASSET_DIRECTORY | 1);
		// The vectors are not touched again after this, so the pointers into them stay valid. The
		// returned copy moves the same buffers into the static.
		s.set = {s.assets.data(), 3, s.dirs.data(), 2, s.keys.data(), s.slots.data(), 63};
		return s;
	}();
	return built;
}

// The response as text: status, headers in order, and content.
std::string respond(const ko_mount* mounts, size_t count, ko_request request)
{
	// The scratch is sized exactly by ko_respond_scratch_size, so these tests never hit 414.
	std::string scratch(ko_respond_scratch_size(request.target.size()), '\0');
	ko_response r = ko_respond(mounts, count, request, scratch.data(), scratch.size());
	std::string text = std::to_string(r.status) + " " + r.reason + "\n";
	ko_response_headers(r, [&](std::string_view name, std::string_view value) {
		text += std::string(name) + ": " + std::string(value) + "\n";
	});
	// The content is appended even for HEAD. For a 304 it is empty, since content_length is 0.
	return text + "\n" + std::string(r.content, r.content_length);
}

std::string get(const char* target, ko_request request = {})
{
	static const ko_mount root[] = {{&site().set, "", "no-cache"}};
	// A default ko_request has a method with null data, and that becomes GET.
	request.method = request.method.data() ? request.method : "GET";
	request.target = target;
	return respond(root, 1, request);
}

const std::string CSS_HEADERS = "Accept-Ranges: bytes\nVary: Accept-Encoding\nETag: \"c\"\nLast-Modified: "
	+ std::string(LAST_MODIFIED) + "\nCache-Control: no-cache\n";

TEST(Respond, FindsFilesIndexesAndDirectories)
{
	std::string index = "200 OK\nContent-Type: text/html\nAccept-Ranges: bytes\nETag: \"i\"\nLast-Modified: "
		+ std::string(LAST_MODIFIED) + "\nCache-Control: no-cache\n\n" + INDEX;
	EXPECT_EQ(get("/"), index);
	EXPECT_EQ(get("/index.html?v=1"), index);
	EXPECT_EQ(get("/css/../index.html"), index);
	// The absolute form counts only its path. The scheme is matched without regard to case, and
	// "?x=1" straight after the authority names the root.
	EXPECT_EQ(get("http://example.com/"), index);
	// The absolute form without a path names the root.
	EXPECT_EQ(get("http://example.com"), index);
	EXPECT_EQ(get("HTTP://example.com:80?x=1"), index);
	EXPECT_EQ(get("/css/site.css"), "200 OK\nContent-Type: text/css\n" + CSS_HEADERS + "\n" + CSS);
	// "/css" is no file but a directory, so the answer is 301. Location is the original target
	// with '/' inserted before its query: "/css" + "/" + "?x=1".
	EXPECT_EQ(get("/css?x=1"), "301 Moved Permanently\nContent-Type: text/plain\nLocation: /css/?x=1\n\n"
	                           "301 Moved Permanently\n");
	// A trailing '/' only ever looks up index.html, which "css/index.html" is not, and directory
	// stays false, so the answer is 404 rather than a redirect.
	EXPECT_EQ(get("/css/"), "404 Not Found\nContent-Type: text/plain\n\n404 Not Found\n") << "no index.html there";
	EXPECT_EQ(get("/index.html/"), "404 Not Found\nContent-Type: text/plain\n\n404 Not Found\n");
	EXPECT_EQ(get("/nothing"), "404 Not Found\nContent-Type: text/plain\n\n404 Not Found\n");
	// "*" and "index.html" lack the leading '/'. "/.." climbs above the root. "/%00" is a zero
	// byte. Any '#' in the path, including one right after an absolute form's host, is refused.
	for (const char* bad : {"*", "index.html", "/..", "/%00", "/a#b", "http://example.com#x"})
		EXPECT_EQ(get(bad), "400 Bad Request\nContent-Type: text/plain\n\n400 Bad Request\n") << bad;
	ko_request post = {};
	post.method = "POST";
	// A method other than GET and HEAD goes to last_resort with 405. site() has no policy, so the
	// plain text comes back with Allow.
	EXPECT_EQ(get("/", post), "405 Method Not Allowed\nContent-Type: text/plain\nAllow: GET, HEAD\n\n"
	                          "405 Method Not Allowed\n");
}

TEST(Respond, MountsAnswerBelowTheirPrefixes)
{
	// Mounts are tried in order. The first answers "/static" paths and has no Cache-Control of its
	// own.
	const ko_mount mounts[] = {{&site().set, "/static", nullptr}, {&site().set, "", "max-age=60"}};
	ko_request request = {};
	request.method = "HEAD";
	auto status_line = [&](const char* target) {
		request.target = target;
		std::string text = respond(mounts, 2, request);
		return text.substr(0, text.find('\n'));
	};
	EXPECT_EQ(status_line("/static/css/site.css"), "200 OK");
	// The exact prefix leaves an empty rest, which counts as a directory and gets a redirect.
	// "/static/" reaches the root index.html.
	EXPECT_EQ(status_line("/static"), "301 Moved Permanently");
	EXPECT_EQ(status_line("/static/"), "200 OK");
	// "/staticx" is not below "/static" because the next byte is not '/'. The root mount then
	// holds it but has no such file.
	EXPECT_EQ(status_line("/staticx"), "404 Not Found");
	request.target = "/static/index.html";
	EXPECT_EQ(respond(mounts, 2, request).find("Cache-Control"), std::string::npos);
	request.target = "/index.html";
	EXPECT_NE(respond(mounts, 2, request).find("Cache-Control: max-age=60\n"), std::string::npos);
}

// A file whose only copy is zstd's: sent to a client that takes zstd, with
// that copy's own tag, and Vary: Accept-Encoding on every answer, the file's
// own bytes too.
TEST(Respond, AZstdCopyAloneIsChosenAndVariesTheResponse)
{
	const std::string headers = "Accept-Ranges: bytes\nVary: Accept-Encoding\n";
	const std::string later = "Last-Modified: " + std::string(LAST_MODIFIED) + "\nCache-Control: no-cache\n\n";
	struct row {
		const char* accept_encoding;
		std::string response;
	};
	const std::string zstd = "200 OK\nContent-Type: text/javascript\nContent-Encoding: zstd\n" + headers
		+ "ETag: \"t-zstd\"\n" + later + ZSTD;
	const std::string identity = "200 OK\nContent-Type: text/javascript\n" + headers + "ETag: \"t\"\n" + later + SCRIPT;
	// "*" takes the zstd copy and "zstd;q=0" refuses it. Vary is sent even with the identity
	// bytes, because the file has a copy.
	for (const row& r : std::vector<row>{{"zstd", zstd},
	                                     {"gzip, deflate, br, zstd", zstd},
	                                     {"*", zstd},
	                                     {"gzip, br", identity},
	                                     {"zstd;q=0", identity},
	                                     {"", identity}}) {
		ko_request request = {};
		request.accept_encoding = r.accept_encoding;
		EXPECT_EQ(get("/css/theme.js", request), r.response) << r.accept_encoding;
	}
}

TEST(Respond, ChoosesTheCodingAndEvaluatesConditionsBeforeRanges)
{
	ko_request request = {};
	request.accept_encoding = "gzip";
	EXPECT_EQ(get("/css/site.css", request), "200 OK\nContent-Type: text/css\nContent-Encoding: gzip\n"
	                                         "Accept-Ranges: bytes\nVary: Accept-Encoding\nETag: \"c-gzip\"\n"
	                                         "Last-Modified: "
	                                             + std::string(LAST_MODIFIED) + "\nCache-Control: no-cache\n\n" + GZIP);
	// Identity is refused and gzip is not named, so nothing is acceptable and the answer is 406.
	// Vary is still set, because the file has a copy.
	request.accept_encoding = "identity;q=0";
	EXPECT_EQ(get("/css/site.css", request), "406 Not Acceptable\nContent-Type: text/plain\nVary: Accept-Encoding\n\n"
	                                         "406 Not Acceptable\n");

	request = {};
	request.if_none_match = "\"c\"";
	request.range = "bytes=0-3";
	// If-None-Match matches, so the answer is 304 before the range is read. A 304 sends neither
	// Content-Type nor Accept-Ranges, hence the substring from "Vary".
	EXPECT_EQ(get("/css/site.css", request), "304 Not Modified\n" + CSS_HEADERS.substr(CSS_HEADERS.find("Vary")) + "\n");
	request.if_none_match = "\"other\"";
	// CSS is 20 bytes, so bytes 0-3 are "body" out of 20.
	EXPECT_EQ(get("/css/site.css", request),
	          "206 Partial Content\nContent-Type: text/css\nContent-Range: bytes 0-3/20\n" + CSS_HEADERS + "\nbody");
	request.if_range = "\"other\"";
	EXPECT_EQ(get("/css/site.css", request).substr(0, 7), "200 OK\n") << "If-Range that fails: the whole";
	request.if_range = "\"c\"";
	request.range = "bytes=20-";
	EXPECT_EQ(get("/css/site.css", request), "416 Range Not Satisfiable\nContent-Type: text/plain\n"
	                                         "Content-Range: bytes */20\nVary: Accept-Encoding\n\n"
	                                         "416 Range Not Satisfiable\n");
	request.method = "HEAD";
	EXPECT_EQ(get("/css/site.css", request).substr(0, 7), "200 OK\n") << "ranges are for GET";

	request = {};
	request.if_modified_since = LAST_MODIFIED;
	EXPECT_EQ(get("/css/site.css", request).substr(0, 17), "304 Not Modified\n");
	// A date one second before the modification time means the file changed, so the whole file is
	// sent.
	request.if_modified_since = "Sun, 06 Nov 1994 08:49:36 GMT";
	EXPECT_EQ(get("/css/site.css", request).substr(0, 7), "200 OK\n");
}

TEST(Respond, FailsGetAndHeadWhoseIfMatchOrIfUnmodifiedSinceIsFalse)
{
	struct {
		const char* if_match;            // null: absent
		const char* if_unmodified_since; // null: absent
		const char* if_none_match;       // null: absent
		const char* status_line;
	} cases[] = {
		{"\"other\"", nullptr, nullptr, "412 Precondition Failed"},
		{"W/\"c\"", nullptr, nullptr, "412 Precondition Failed"},
		{"\"c\"", nullptr, nullptr, "200 OK"},
		{"*", nullptr, nullptr, "200 OK"},
		{nullptr, "Sun, 06 Nov 1994 08:49:36 GMT", nullptr, "412 Precondition Failed"},
		{nullptr, LAST_MODIFIED, nullptr, "200 OK"},
		{nullptr, "not a date", nullptr, "200 OK"},
		// If-Match, when present, leaves If-Unmodified-Since aside; both come before If-None-Match.
		{"\"c\"", "Sun, 06 Nov 1994 08:49:36 GMT", nullptr, "200 OK"},
		{"\"other\"", LAST_MODIFIED, "\"c\"", "412 Precondition Failed"},
		{nullptr, "Sun, 06 Nov 1994 08:49:36 GMT", "\"c\"", "412 Precondition Failed"},
		{"\"c\"", nullptr, "\"c\"", "304 Not Modified"},
	};
	// Every case runs for both GET and HEAD. Fields left unset keep null data, so asset_response
	// passes them on as absent.
	for (const auto& c : cases)
		for (const char* method : {"GET", "HEAD"}) {
			ko_request request = {};
			request.method = method;
			if (c.if_match)
				request.if_match = c.if_match;
			if (c.if_unmodified_since)
				request.if_unmodified_since = c.if_unmodified_since;
			if (c.if_none_match)
				request.if_none_match = c.if_none_match;
			std::string response = get("/css/site.css", request);
			EXPECT_EQ(response.substr(0, response.find('\n')), c.status_line)
				<< method << " " << (c.if_match ? c.if_match : "-") << " | "
				<< (c.if_unmodified_since ? c.if_unmodified_since : "-") << " | " << (c.if_none_match ? c.if_none_match : "-");
		}
}

TEST(Respond, ScratchTooSmallIsUriTooLong)
{
	const ko_mount root[] = {{&site().set, "", nullptr}};
	ko_request request = {};
	request.method = "GET";
	request.target = "/index.html";
	// The 11-byte target needs 11 + sizeof "index.html" = 22 bytes, and 8 is less, so the answer
	// is 414.
	char scratch[8];
	EXPECT_EQ(ko_respond(root, 1, request, scratch, sizeof scratch).status, 414);
}

// ---- A set's policy: a single-page app's fallback, its error pages, cache rules ----

const char PAGE[] = "<h1>Not here</h1>\n";
const char APP[] = "<div id=root></div>\n";
const char BUNDLE[] = "render();\n";

// "/404.html", "/index.html" and "/assets/index-D1xQ_pb9.js", under a policy
// that a frontend's server is given.
const ko_mount* app()
{
	static const char* const include[] = {"/users/**"};
	static const char* const exclude[] = {"/api/**"};
	static const ko_error_page pages[] = {{404, "/404.html"}, {405, "/404.html"}, {416, "/404.html"}};
	static const ko_cache_rule rules[] = {{nullptr, "public, max-age=31536000, immutable"}, {"*.html", "no-cache"}};
	static const ko_asset_policy policy = {"/index.html", include, 1, exclude, 1, pages, 3, rules, 2, "max-age=60"};
	static test_set built = [] {
		test_set s;
		s.assets.push_back({"404.html", 8, PAGE, strlen(PAGE), nullptr, "text/html", "\"p\"", LAST_MODIFIED, 784111777,
		                    {}, {}, {}});
		s.assets.push_back({"index.html", 10, APP, strlen(APP), nullptr, "text/html", "\"i\"", LAST_MODIFIED,
		                    784111777, {}, {}, {}});
		s.assets.push_back({"assets/index-D1xQ_pb9.js", 24, BUNDLE, strlen(BUNDLE), nullptr, "text/javascript",
		                    "\"b\"", LAST_MODIFIED, 784111777, {}, {}, {}});
		s.dirs.push_back({"", 0, 0, 2, 3, 2});
		s.dirs.push_back({"assets", 6, 2, 3, 3, 2});
		s.add_key("404.html", 0);
		s.add_key("index.html", 1);
		s.add_key("assets/index-D1xQ_pb9.js", 2);
		s.add_key("", KO_ASSET_DIRECTORY | 0);
		s.add_key("assets", KO_ASSET_DIRECTORY | 1);
		s.set = {s.assets.data(), 3, s.dirs.data(), 2, s.keys.data(), s.slots.data(), 63, &policy};
		return s;
	}();
	// The mount's "no-store" is expected on no response below, because the set's rules, or no
	// Cache-Control at all for error pages, take its place.
	static const ko_mount mounts[] = {{&built.set, "", "no-store"}};
	return mounts;
}

const char* const NAVIGATION = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// last_resort is true only where the fallback or an error page answered a path with no file of its
// own. A direct hit on "/" and a refused path are false. Error pages carry no Cache-Control, since
// they start from a status response.
TEST(RespondPolicy, RoutesGetTheAppAndWhatIsMissingGetsThePage)
{
	struct {
		const char* method;
		const char* target;
		const char* accept;
		int status;
		const char* content;
		const char* cache_control; // null: none
		bool last_resort;
	} cases[] = {
		{"GET", "/about/team", NAVIGATION, 200, APP, "no-cache", true},
		{"GET", "/about/team?tab=2", NAVIGATION, 200, APP, "no-cache", true},
		{"HEAD", "/settings/", NAVIGATION, 200, APP, "no-cache", true},
		{"GET", "/users/john.doe", NAVIGATION, 200, APP, "no-cache", true},
		{"GET", "/", NAVIGATION, 200, APP, "no-cache", false},
		{"GET", "/about/team", "*/*", 404, PAGE, nullptr, true},
		{"GET", "/api/users", NAVIGATION, 404, PAGE, nullptr, true},
		{"GET", "/assets/index-missing1.js", NAVIGATION, 404, PAGE, nullptr, true},
		{"GET", "/assets/index-D1xQ_pb9.js", "*/*", 200, BUNDLE, "public, max-age=31536000, immutable", false},
		{"GET", "/404.html", "*/*", 200, PAGE, "no-cache", false},
		{"POST", "/about/team", NAVIGATION, 405, PAGE, nullptr, true},
		{"GET", "/about/../../x", NAVIGATION, 400, "400 Bad Request\n", nullptr, false},
	};
	// The scratch is rebuilt for each case because it must fit that target.
	for (const auto& c : cases) {
		ko_request request = {};
		request.method = c.method;
		request.target = c.target;
		request.accept = c.accept;
		std::string scratch(ko_respond_scratch_size(request.target.size()), '\0');
		ko_response r = ko_respond(app(), 1, request, scratch.data(), scratch.size());
		EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
		EXPECT_EQ(std::string(r.content, r.content_length), c.content) << c.target;
		EXPECT_STREQ(r.cache_control, c.cache_control) << c.target;
		EXPECT_EQ(r.last_resort, c.last_resort) << c.target;
		// Error pages take the page's own type, so only the plain 400 stays text/plain.
		EXPECT_STREQ(r.content_type, r.status == 400 ? "text/plain" : c.content == BUNDLE ? "text/javascript" : "text/html");
	}
}

TEST(RespondPolicy, TheFallbackKeepsItsOwnValidatorsAndAPageHasNone)
{
	ko_request request = {};
	request.method = "GET";
	request.target = "/about";
	request.accept = NAVIGATION;
	// The fallback answers through asset_response, so its ETag and Last-Modified apply and
	// If-None-Match on "\"i\"" gives 304.
	request.if_none_match = "\"i\"";
	EXPECT_EQ(respond(app(), 1, request), "304 Not Modified\nETag: \"i\"\nLast-Modified: " + std::string(LAST_MODIFIED)
	                                          + "\nCache-Control: no-cache\n\n");
	request.target = "/api/x";
	// An error page is sent without an asset, so it carries no ETag, Accept-Ranges or
	// Cache-Control. The page has no copies, so there is no Vary either.
	EXPECT_EQ(respond(app(), 1, request), "404 Not Found\nContent-Type: text/html\n\n" + std::string(PAGE));
	request = {};
	request.method = "GET";
	request.target = "/index.html";
	request.range = "bytes=100-";
	EXPECT_EQ(respond(app(), 1, request), "416 Range Not Satisfiable\nContent-Type: text/html\n"
	                                      "Content-Range: bytes */20\n\n" + std::string(PAGE));
}

TEST(RespondPolicy, ASetWithoutPolicyKeepsTheMountsCacheControl)
{
	// The root set comes first, so paths below "/app" are tried in site() before the app's set.
	const ko_mount mounts[] = {{&site().set, "", "max-age=5"}, {app()->set, "/app", nullptr}};
	ko_request request = {};
	request.method = "GET";
	request.accept = NAVIGATION;
	request.target = "/css/site.css";
	// A fixed 64 bytes covers the longest target here (29 bytes + 11).
	std::string scratch(64, '\0');
	EXPECT_STREQ(ko_respond(mounts, 2, request, scratch.data(), scratch.size()).cache_control, "max-age=5");
	// site() has neither a file nor a directory at that path, so the second mount answers. Its
	// set's rule replaces the mount's null.
	request.target = "/app/assets/index-D1xQ_pb9.js";
	EXPECT_STREQ(ko_respond(mounts, 2, request, scratch.data(), scratch.size()).cache_control,
	             "public, max-age=31536000, immutable");
	request.target = "/app/robots.txt"; // a path of no file: the app's page
	EXPECT_EQ(ko_respond(mounts, 2, request, scratch.data(), scratch.size()).content, std::string_view(PAGE));
	request.target = "/app/deep/link";
	EXPECT_EQ(ko_respond(mounts, 2, request, scratch.data(), scratch.size()).content, std::string_view(APP));
	// last_resort skips the first mount because it has no policy, and "/app" does not hold this
	// path, so only the plain 404 remains.
	request.target = "/deep/link"; // the first set has no policy
	EXPECT_EQ(ko_respond(mounts, 2, request, scratch.data(), scratch.size()).status, 404);
	EXPECT_FALSE(ko_respond(mounts, 2, request, scratch.data(), scratch.size()).last_resort);
}

} // namespace
