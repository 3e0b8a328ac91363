// The example server over loopback, built with ko_add_resources() over the
// sample site.

#include "testing/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

namespace {

const std::string SITE = std::string(KO_SOURCE_DIR) + "/sample/www";

std::string last_modified(const std::string& file)
{
	struct stat status;
	stat((SITE + file).c_str(), &status);
	char text[64];
	tm broken;
	gmtime_r(&status.st_mtime, &broken);
	char week[8], month[8];
	strftime(week, sizeof week, "%a", &broken);
	strftime(month, sizeof month, "%b", &broken);
	snprintf(text, sizeof text, "%s, %d %s %d %d:%02d:%02d GMT", week, broken.tm_mday, month, broken.tm_year + 1900,
	         broken.tm_hour, broken.tm_min, broken.tm_sec);
	return text;
}

std::string ok_head(const std::string& file, const char* type)
{
	return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: "
		+ std::to_string(read_file(SITE + file).size()) + "\r\nLast-Modified: " + last_modified(file)
		+ "\r\nConnection: close\r\n\r\n";
}

std::string status_response(const std::string& status, bool body)
{
	return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(status.size() + 1)
		+ "\r\nConnection: close\r\n\r\n" + (body ? status + "\n" : "");
}

class Serve : public testing::Test {
protected:
	void SetUp() override { ASSERT_GT(server.port(), 0) << "the server did not start"; }
	std::string get(const std::string& request) { return http_exchange(server.port(), request); }
	temp_dir dir;
	server_process server{KO_SERVE_EXE, {"0"}, dir.path()};
};

TEST_F(Serve, AnswersGetAndHeadFromTheRecords)
{
	struct {
		std::string request;
		std::string response;
	} cases[] = {
		{"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", ok_head("/index.html", "text/html") + read_file(SITE + "/index.html")},
		{"GET / HTTP/1.1\r\n\r\n", ok_head("/index.html", "text/html") + read_file(SITE + "/index.html")},
		{"GET /css/site.css?v=2 HTTP/1.0\r\n\r\n", ok_head("/css/site.css", "text/css") + read_file(SITE + "/css/site.css")},
		{"GET /img%2Flogo.png HTTP/1.1\r\n\r\n", ok_head("/img/logo.png", "image/png") + read_file(SITE + "/img/logo.png")},
		{"HEAD /img/logo.png HTTP/1.1\r\n\r\n", ok_head("/img/logo.png", "image/png")},
		{"GET /missing.html HTTP/1.1\r\n\r\n", status_response("404 Not Found", true)},
		{"HEAD /missing.html HTTP/1.1\r\n\r\n", status_response("404 Not Found", false)},
		{"GET /css HTTP/1.1\r\n\r\n", status_response("404 Not Found", true)},
		{"GET /index.html%00.png HTTP/1.1\r\n\r\n", status_response("400 Bad Request", true)},
		{"POST /index.html HTTP/1.1\r\n\r\n", status_response("405 Method Not Allowed", true)},
	};
	for (const auto& c : cases)
		EXPECT_TRUE(get(c.request) == c.response) << c.request;
}

TEST_F(Serve, MatchingIfModifiedSinceGivesNotModified)
{
	std::string date = last_modified("/css/site.css");
	std::string lower = date;
	for (char& ch : lower)
		ch = char(tolower(ch));
	std::string not_modified = "HTTP/1.1 304 Not Modified\r\nLast-Modified: " + date + "\r\nConnection: close\r\n\r\n";
	EXPECT_EQ(get("GET /css/site.css HTTP/1.1\r\nIf-Modified-Since: " + date + "\r\n\r\n"), not_modified);
	EXPECT_EQ(get("GET /css/site.css HTTP/1.1\r\nif-modified-since:" + lower + "\r\n\r\n"), not_modified);
	EXPECT_EQ(get("GET /css/site.css HTTP/1.1\r\nIf-Modified-Since: Thu, 1 Jan 1970 0:00:00 GMT\r\n\r\n"),
	          ok_head("/css/site.css", "text/css") + read_file(SITE + "/css/site.css"));
}

TEST_F(Serve, MalformedRequestLinesGiveBadRequest)
{
	for (const char* request : {"GARBAGE\r\n\r\n", "GET\r\n\r\n", "GET /index.html\r\n\r\n", "GET index.html HTTP/1.1\r\n\r\n",
	                            "GET /index.html HTTP/2\r\n\r\n", "GET /index.html HTTP/1.1 extra\r\n\r\n", "\r\n\r\n"})
		EXPECT_EQ(get(request), status_response("400 Bad Request", true)) << request;
	// A head that never ends is cut at 8 KiB.
	EXPECT_EQ(get("GET /" + std::string(9000, 'a')), status_response("400 Bad Request", true));
	// The server is still there.
	EXPECT_EQ(get("HEAD / HTTP/1.1\r\n\r\n"), ok_head("/index.html", "text/html"));
}

} // namespace
