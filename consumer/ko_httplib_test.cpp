// ko_httplib_mount() on a cpp-httplib server that has routes of its own,
// over the sample site.

#include "pch.h"
#include "app.h"

#include "consumer/ko_httplib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Reads a file of the sample site whole, in binary, as an expected body; a file that cannot be
// opened gives an empty string.
std::string site_file(const std::string& path)
{
	std::ifstream in(KO_SAMPLE_SITE + path, std::ios::binary);
	std::stringstream content;
	content << in.rdbuf();
	return content.str();
}

// A server with a route registered before the mount and routes after it.
class HttplibMount : public testing::Test {
protected:
	void SetUp() override
	{
		// Each text route answers 200 with fixed plain text, so a response body shows which
		// handler answered.
		auto text = [](const char* content) {
			return [content](const httplib::Request&, httplib::Response& response) {
				response.set_content(content, "text/plain");
			};
		};
		server.Get("/hello", text("before"));
		// The mount sits between routes registered before and after it, to show that both reach
		// the server; the app's set lives under /app.
		ko_httplib_mount(server, {{&ko_assets, "", "no-cache"}, {&app::ko_assets, "/app", nullptr}});
		server.Get("/api/status", text("status"));
		// This route lies inside the app's prefix and wins over the app set's fallback document.
		server.Get("/app/about", text("route")); // a route of the app's own
		// Its 404 carries a JSON body, so the last-resort handler, which takes only a 404 with an
		// empty body and no Content-Type, leaves it unchanged.
		server.Get("/app/api/item", [](const httplib::Request&, httplib::Response& response) {
			response.status = 404;
			response.set_content("{\"error\": \"no item\"}", "application/json");
		});
		server.Post("/api/login", text("login"));
		// A PUT on a path the set holds still reaches this route, because the sets answer only GET
		// and HEAD.
		server.Put("/css/site.css", text("put")); // another method on a path the set holds
		// Binding to any free port lets test runs coexist. Listening runs on its own thread, and
		// SetUp waits until it runs so the first request does not race it.
		port = server.bind_to_any_port("127.0.0.1");
		ASSERT_GT(port, 0);
		listener = std::thread([this] { server.listen_after_bind(); });
		while (!server.is_running())
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	void TearDown() override
	{
		// Stopping comes first, so that the blocking listen returns and the join can end.
		server.stop();
		if (listener.joinable())
			listener.join();
	}
	httplib::Server server;
	std::thread listener;
	int port = 0;
};

TEST_F(HttplibMount, AnswersTheSetsPathsAndLeavesEveryOtherRequestToTheRoutes)
{
	httplib::Client client("127.0.0.1", port);
	// With decompression off, a compressed body would stay compressed and fail the byte-for-byte
	// comparison with the file.
	client.set_decompress(false);
	struct {
		const char* method;
		const char* path;
		int status;
		std::string content;
	} cases[] = {
		{"GET", "/hello", 200, "before"},
		{"GET", "/api/status", 200, "status"},
		{"POST", "/api/login", 200, "login"},
		{"PUT", "/css/site.css", 200, "put"},
		{"GET", "/css/site.css", 200, site_file("/css/site.css")},
		{"GET", "/", 200, site_file("/index.html")},
		{"GET", "/img", 301, "301 Moved Permanently\n"},
		{"GET", "/missing", 404, ""},
		{"POST", "/missing", 404, ""},
		{"DELETE", "/index.html", 404, ""},
	};
	for (const auto& c : cases) {
		std::string method = c.method;
		httplib::Result result = method == "GET"    ? client.Get(c.path)
		                         : method == "POST" ? client.Post(c.path, "user=a", "text/plain")
		                         : method == "PUT"  ? client.Put(c.path, "x", "text/plain")
		                                            : client.Delete(c.path);
		ASSERT_TRUE(result) << c.method << ' ' << c.path;
		EXPECT_EQ(result->status, c.status) << c.method << ' ' << c.path;
		EXPECT_TRUE(result->body == c.content) << c.method << ' ' << c.path << ": " << result->body.substr(0, 80);
	}
	httplib::Result head = client.Head("/css/site.css");
	ASSERT_TRUE(head);
	EXPECT_EQ(head->status, 200);
	// A HEAD carries no body, but its Content-Length still gives the file's full length, and it
	// has an ETag.
	EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(site_file("/css/site.css").size()));
	EXPECT_NE(head->get_header_value("ETag"), "");
}

// The app's fallback document and 404 page are what no route answered:
// its own routes, and their 404s, are left as they are.
TEST_F(HttplibMount, ASetsFallbackAndPageComeAfterTheRoutes)
{
	httplib::Client client("127.0.0.1", port);
	// Asks for HTML as a browser does; the value is passed to the sets as the request's Accept
	// field.
	const httplib::Headers browser = {{"Accept", "text/html,*/*;q=0.8"}};
	struct {
		const char* path;
		int status;
		std::string content;
	} cases[] = {
		{"/app/deep/link", 200, "<div id=root></div>\n"},
		{"/app/about", 200, "route"},
		{"/app/api/item", 404, "{\"error\": \"no item\"}"},
		{"/app/missing.js", 404, "<h1>Not here</h1>\n"},
		{"/missing", 404, ""},
	};
	for (const auto& c : cases) {
		httplib::Result result = client.Get(c.path, browser);
		ASSERT_TRUE(result) << c.path;
		EXPECT_EQ(result->status, c.status) << c.path;
		EXPECT_EQ(result->body, c.content) << c.path;
	}
}

} // namespace
