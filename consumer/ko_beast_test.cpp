// ko_beast_answer() over the sample site, without a server: the requests it
// answers and those it leaves, the framing of its responses, and bodies that
// are the embedded bytes themselves.

#include "pch.h"
#include "app.h"

#include "consumer/ko_beast.h"

#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace {

namespace http = boost::beast::http;

// One mount of the embedded sample site at the root, with "no-cache" as its Cache-Control; every
// test but the last two answers through it.
const ko_mount MOUNTS[] = {{&ko_assets, "", "no-cache"}};

// Reads the sample site's source file from disk, so that a body can be checked against the bytes
// the site was built from and not only against the embedded record.
std::string site_file(const std::string& path)
{
	std::ifstream in(KO_SAMPLE_SITE + path, std::ios::binary);
	std::stringstream content;
	content << in.rdbuf();
	return content.str();
}

using request_fields = std::vector<std::pair<http::field, std::string>>;

// HTTP/1.1 unless `version` says 10; each field is set in turn, so a later one of the same name
// replaces an earlier one.
http::request<http::string_body> request(http::verb method, const char* target, const request_fields& fields = {},
                                         unsigned version = 11)
{
	http::request<http::string_body> made(method, target, version);
	made.set(http::field::host, "test");
	for (const auto& [name, value] : fields)
		made.set(name, value);
	return made;
}

// The embedded record whose data pointers and ETag the tests compare responses against.
const ko_asset& asset(const char* path)
{
	const ko_asset* found = ko_assets.find(path);
	EXPECT_NE(found, nullptr) << path;
	return *found;
}

// "(none)" stands for a field the response lacks, so that an absent Content-Length or Location
// compares as a string like any present one.
std::string field(const ko_beast_response& response, http::field name)
{
	auto found = response.find(name);
	return found == response.end() ? "(none)" : std::string(found->value());
}

// What goes on the wire: the head, then the body.
std::string serialized(ko_beast_response& response)
{
	// Beast's operator<< writes the head, the blank line and then the body, just as they would go
	// out on a socket.
	std::ostringstream out;
	out << response;
	return out.str();
}

TEST(BeastAnswer, SendsTheEmbeddedBytesThemselvesNeverACopy)
{
	const ko_asset& css = asset("/css/site.css");
	const ko_asset& index = asset("/index.html");
	ASSERT_NE(index.gzip.data, nullptr) << "the sample site is built with its compressed copies";
	// Each case's `data` is the address the body must point at, e.g. a Range of bytes=10-19 is 10
	// bytes from css.data + 10, and Accept-Encoding gzip gives the compressed copy's own bytes.
	struct {
		http::verb method;
		const char* target;
		request_fields fields;
		unsigned status;
		const char* data; // where the body points
		size_t size;
	} cases[] = {
		{http::verb::get, "/css/site.css", {}, 200, css.data, css.size},
		{http::verb::get, "/", {}, 200, index.data, index.size},
		{http::verb::get, "/index.html", {{http::field::accept_encoding, "gzip"}}, 200, index.gzip.data, index.gzip.size},
		{http::verb::get, "/css/site.css", {{http::field::range, "bytes=10-19"}}, 206, css.data + 10, 10},
		{http::verb::get, "http://test/css/site.css?v=2", {}, 200, css.data, css.size},
	};
	for (const auto& c : cases) {
		ko_beast_response response;
		ASSERT_TRUE(ko_beast_answer(MOUNTS, 1, request(c.method, c.target, c.fields), response)) << c.target;
		EXPECT_EQ(response.result_int(), c.status) << c.target;
		// Comparing addresses, not contents, is what proves that the body is the embedded bytes
		// and not a copy of them.
		EXPECT_EQ(response.body().data(), c.data) << c.target;
		EXPECT_EQ(response.body().size(), c.size) << c.target;
		EXPECT_EQ(field(response, http::field::content_length), std::to_string(c.size)) << c.target;
	}
}

TEST(BeastAnswer, AnswersHeadWithTheLengthOfTheGetAndNoBody)
{
	std::string css = site_file("/css/site.css");
	ko_beast_response response;
	// A HEAD keeps the Content-Length the GET would send, but its body stays empty, so the
	// serialized message stops at the blank line after the head.
	ASSERT_TRUE(ko_beast_answer(MOUNTS[0], request(http::verb::head, "/css/site.css"), response));
	EXPECT_EQ(response.result_int(), 200u);
	EXPECT_EQ(response.body().size(), 0u);
	EXPECT_EQ(field(response, http::field::content_length), std::to_string(css.size()));
	std::string wire = serialized(response);
	EXPECT_EQ(wire.substr(wire.size() - 4), "\r\n\r\n") << "the head alone";

	ASSERT_TRUE(ko_beast_answer(MOUNTS[0], request(http::verb::get, "/css/site.css"), response));
	wire = serialized(response);
	EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4), css);
}

TEST(BeastAnswer, LeavesOtherMethodsAndPathsNoSetHoldsAsTheyAre)
{
	struct {
		http::verb method;
		const char* target;
	} cases[] = {
		{http::verb::post, "/css/site.css"}, {http::verb::delete_, "/index.html"}, {http::verb::put, "/"},
		{http::verb::get, "/missing"},       {http::verb::head, "/api/status"},    {http::verb::get, "/a%zz"},
	};
	for (const auto& c : cases) {
		// The response starts as 410 Gone with no fields, so a false return that left it untouched
		// shows both in its status and in its empty field list.
		ko_beast_response response(http::status::gone, 11);
		EXPECT_FALSE(ko_beast_answer(MOUNTS, 1, request(c.method, c.target), response)) << c.target;
		EXPECT_EQ(response.result(), http::status::gone) << c.target;
		EXPECT_EQ(response.begin(), response.end()) << c.target << ": no field set";
	}
}

TEST(BeastAnswer, FramesTheResponseForItsRequest)
{
	const ko_asset& css = asset("/css/site.css");
	struct {
		const char* target;
		request_fields fields;
		unsigned version;
		unsigned status;
		const char* connection;
		const char* content_length;
		const char* location;
		std::string body;
	} cases[] = {
		{"/css/site.css", {{http::field::if_none_match, css.etag}}, 11, 304, "(none)", "(none)", "(none)", ""},
		{"/css/site.css", {{http::field::connection, "close"}}, 11, 200, "close", "", "(none)", site_file("/css/site.css")},
		{"/css/site.css", {{http::field::connection, "keep-alive"}}, 10, 200, "keep-alive", "", "(none)",
		 site_file("/css/site.css")},
		{"/css/site.css", {}, 10, 200, "close", "", "(none)", site_file("/css/site.css")},
		{"/img?a=1", {}, 11, 301, "(none)", "22", "/img/?a=1", "301 Moved Permanently\n"},
		{"/css/site.css", {{http::field::if_match, "\"other\""}}, 11, 412, "(none)", "24", "(none)",
		 "412 Precondition Failed\n"},
	};
	for (const auto& c : cases) {
		ko_beast_response response;
		ASSERT_TRUE(ko_beast_answer(MOUNTS, 1, request(http::verb::get, c.target, c.fields, c.version), response));
		EXPECT_EQ(response.result_int(), c.status) << c.target;
		EXPECT_EQ(response.version(), c.version) << c.target;
		EXPECT_EQ(field(response, http::field::connection), c.connection) << c.target;
		// An empty expected length means the body's size, e.g. 22 for "301 Moved Permanently\n"
		// and 24 for "412 Precondition Failed\n".
		std::string length = *c.content_length ? c.content_length : std::to_string(c.body.size());
		EXPECT_EQ(field(response, http::field::content_length), length) << c.target;
		EXPECT_EQ(field(response, http::field::location), c.location) << c.target;
		// The Date is the current time in HTTP's fixed-length date form, always 29 characters, so
		// only its length can be checked.
		EXPECT_EQ(field(response, http::field::date).size(), 29u) << c.target;
		EXPECT_EQ(std::string(response.body().data(), response.body().size()), c.body) << c.target;
	}
}

TEST(BeastAnswer, TakesAMountBelowAPrefixThatLastsOnlyForTheCall)
{
	ko_beast_response response;
	{
		std::string prefix = "/static";
		std::string cache_control = "public, max-age=60";
		// The prefix and Cache-Control live only inside this block; overwriting the text after the
		// call and checking the header afterwards shows that the response holds its own copy of
		// the value.
		ASSERT_TRUE(ko_beast_answer({&ko_assets, prefix.c_str(), cache_control.c_str()},
		                            request(http::verb::get, "/static/css/site.css"), response));
		cache_control.assign(cache_control.size(), 'x');
	}
	EXPECT_EQ(field(response, http::field::cache_control), "public, max-age=60");
	EXPECT_EQ(response.body().data(), asset("/css/site.css").data);
	// Below "/static", a target without that prefix is held by no mount and is left for the
	// routes.
	EXPECT_FALSE(ko_beast_answer({&ko_assets, "/static", nullptr}, request(http::verb::get, "/css/site.css"), response));
}

// The app's fallback document and 404 page are for after the program's
// routes: ko_beast_answer() leaves them, ko_beast_answer_last_resort()
// gives them, and nothing else.
TEST(BeastAnswer, ASetsFallbackAndPageAreTheLastResort)
{
	const ko_mount app_mounts[] = {{&app::ko_assets, "/app", nullptr}};
	// An Accept naming text/html, as a browser sends when it navigates to a page.
	const request_fields browser = {{http::field::accept, "text/html,*/*;q=0.8"}};
	struct {
		const char* target;
		bool first;      // ko_beast_answer() answers it
		int last_status; // what ko_beast_answer_last_resort() answers; 0: nothing
		const char* content;
	} cases[] = {
		{"/app/index.html", true, 0, "<div id=root></div>\n"},
		{"/app/deep/link", false, 200, "<div id=root></div>\n"},
		{"/app/missing.js", false, 404, "<h1>Not here</h1>\n"},
		{"/elsewhere", false, 0, ""},
	};
	for (const auto& c : cases) {
		ko_beast_response first, last;
		EXPECT_EQ(ko_beast_answer(app_mounts, 1, request(http::verb::get, c.target, browser), first), c.first)
			<< c.target;
		bool answered = ko_beast_answer_last_resort(app_mounts, 1, request(http::verb::get, c.target, browser), last);
		EXPECT_EQ(answered, c.last_status != 0) << c.target;
		// Whichever call answered is the response whose body is checked.
		ko_beast_response& sent = c.first ? first : last;
		if (c.first || answered) {
			EXPECT_EQ(std::string(sent.body().data(), sent.body().size()), c.content) << c.target;
		}
		if (answered) {
			EXPECT_EQ(int(last.result_int()), c.last_status) << c.target;
		}
	}
}

} // namespace
