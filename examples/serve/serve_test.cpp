// The example server over loopback, built with ko_add_resources() over the
// sample site.

#include "testing/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

namespace {

const std::string SITE = std::string(KO_SOURCE_DIR) + "/sample/www";
const std::string VARIANTS = std::string(KO_BINARY_DIR) + "/ko_resources/ko_serve/variants";

// The file's time as HTTP writes it: "Sat, 07 Mar 2026 09:08:07 GMT".
std::string last_modified(const std::string& file)
{
	struct stat status;
	stat((SITE + file).c_str(), &status);
	tm broken;
	gmtime_r(&status.st_mtime, &broken);
	char text[64];
	strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &broken);
	return text;
}

// The compressed copy of the file that the build embedded; empty for none.
std::string variant(const std::string& file, const char* extension)
{
	return read_file(VARIANTS + file + extension);
}

std::string header_of(const std::string& response, const std::string& name)
{
	size_t at = response.find("\r\n" + name + ": ");
	if (at == std::string::npos)
		return "";
	at += name.size() + 4;
	return response.substr(at, response.find("\r\n", at) - at);
}

std::string body_of(const std::string& response)
{
	size_t end = response.find("\r\n\r\n");
	return end == std::string::npos ? "" : response.substr(end + 4);
}

// The head of a 200 response with the file's own bytes.
std::string ok_head(const std::string& file, const char* type, const std::string& etag)
{
	bool varies = !variant(file, ".gz").empty() || !variant(file, ".br").empty();
	return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: "
		+ std::to_string(read_file(SITE + file).size()) + "\r\n" + (varies ? "Vary: Accept-Encoding\r\n" : "")
		+ "ETag: " + etag + "\r\nLast-Modified: " + last_modified(file) + "\r\nConnection: close\r\n\r\n";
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

TEST_F(Serve, AnswersGetAndHeadFromTheTable)
{
	std::string index_tag = header_of(get("HEAD / HTTP/1.1\r\n\r\n"), "ETag");
	std::string css_tag = header_of(get("HEAD /css/site.css HTTP/1.1\r\n\r\n"), "ETag");
	std::string png_tag = header_of(get("HEAD /img/logo.png HTTP/1.1\r\n\r\n"), "ETag");
	EXPECT_EQ(index_tag.size(), 34u);
	struct {
		std::string request;
		std::string response;
	} cases[] = {
		{"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n",
		 ok_head("/index.html", "text/html", index_tag) + read_file(SITE + "/index.html")},
		{"GET / HTTP/1.1\r\n\r\n", ok_head("/index.html", "text/html", index_tag) + read_file(SITE + "/index.html")},
		{"GET /css/site.css?v=2 HTTP/1.0\r\n\r\n",
		 ok_head("/css/site.css", "text/css", css_tag) + read_file(SITE + "/css/site.css")},
		{"GET /img%2Flogo.png HTTP/1.1\r\n\r\n",
		 ok_head("/img/logo.png", "image/png", png_tag) + read_file(SITE + "/img/logo.png")},
		{"HEAD /img/logo.png HTTP/1.1\r\n\r\n", ok_head("/img/logo.png", "image/png", png_tag)},
		{"GET /missing.html HTTP/1.1\r\n\r\n", status_response("404 Not Found", true)},
		{"HEAD /missing.html HTTP/1.1\r\n\r\n", status_response("404 Not Found", false)},
		{"GET /css HTTP/1.1\r\n\r\n", status_response("404 Not Found", true)},
		{"GET /index.html%00.png HTTP/1.1\r\n\r\n", status_response("400 Bad Request", true)},
		{"POST /index.html HTTP/1.1\r\n\r\n", status_response("405 Method Not Allowed", true)},
		{"GET /img/logo.png HTTP/1.1\r\nAccept-Encoding: identity;q=0\r\n\r\n",
		 status_response("406 Not Acceptable", true)},
	};
	for (const auto& c : cases)
		EXPECT_TRUE(get(c.request) == c.response) << c.request;
}

TEST_F(Serve, SendsTheCompressedCopyTheClientTakes)
{
	if (variant("/index.html", ".gz").empty())
		GTEST_SKIP() << "no compressed copies in this build";
	for (const char* coding : {"gzip", "br"}) {
		std::string response = get(std::string("GET / HTTP/1.1\r\nAccept-Encoding: ") + coding + "\r\n\r\n");
		EXPECT_EQ(header_of(response, "Content-Encoding"), coding);
		EXPECT_EQ(header_of(response, "Vary"), "Accept-Encoding");
		EXPECT_EQ(body_of(response), variant("/index.html", coding[0] == 'g' ? ".gz" : ".br")) << coding;
		// Each coding is a representation of its own, with a tag of its own.
		std::string tag = header_of(response, "ETag");
		EXPECT_NE(tag, header_of(get("HEAD / HTTP/1.1\r\n\r\n"), "ETag"));
		EXPECT_EQ(get(std::string("GET / HTTP/1.1\r\nAccept-Encoding: ") + coding + "\r\nIf-None-Match: " + tag
		              + "\r\n\r\n")
		              .substr(0, 25),
		          "HTTP/1.1 304 Not Modified");
	}
	EXPECT_EQ(header_of(get("GET / HTTP/1.1\r\nAccept-Encoding: gzip, br;q=0.5\r\n\r\n"), "Content-Encoding"), "gzip");
}

TEST_F(Serve, ValidatorsGiveNotModified)
{
	std::string date = last_modified("/css/site.css");
	std::string tag = header_of(get("HEAD /css/site.css HTTP/1.1\r\n\r\n"), "ETag");
	std::string varies = variant("/css/site.css", ".gz").empty() && variant("/css/site.css", ".br").empty()
		? ""
		: "Vary: Accept-Encoding\r\n";
	std::string not_modified = "HTTP/1.1 304 Not Modified\r\n" + varies + "ETag: " + tag + "\r\nLast-Modified: " + date
		+ "\r\nConnection: close\r\n\r\n";
	std::string full = ok_head("/css/site.css", "text/css", tag) + read_file(SITE + "/css/site.css");
	EXPECT_EQ(get("GET /css/site.css HTTP/1.1\r\nIf-Modified-Since: " + date + "\r\n\r\n"), not_modified);
	EXPECT_EQ(get("GET /css/site.css HTTP/1.1\r\nif-modified-since:Fri, 31 Dec 9999 23:59:59 GMT\r\n\r\n"),
	          not_modified);
	EXPECT_EQ(get("GET /css/site.css HTTP/1.1\r\nIf-None-Match: \"x\", " + tag + "\r\n\r\n"), not_modified);
	EXPECT_EQ(get("GET /css/site.css HTTP/1.1\r\nIf-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n\r\n"), full);
	// If-None-Match, when present, decides alone.
	EXPECT_EQ(get("GET /css/site.css HTTP/1.1\r\nIf-None-Match: \"x\"\r\nIf-Modified-Since: " + date + "\r\n\r\n"),
	          full);
}

TEST_F(Serve, MalformedRequestLinesGiveBadRequest)
{
	for (const char* request : {"GARBAGE\r\n\r\n", "GET\r\n\r\n", "GET /index.html\r\n\r\n", "GET index.html HTTP/1.1\r\n\r\n",
	                            "GET /index.html HTTP/2\r\n\r\n", "GET /index.html HTTP/1.1 extra\r\n\r\n", "\r\n\r\n"})
		EXPECT_EQ(get(request), status_response("400 Bad Request", true)) << request;
	// A head that never ends is cut at 8 KiB.
	EXPECT_EQ(get("GET /" + std::string(9000, 'a')), status_response("400 Bad Request", true));
	// The server is still there.
	EXPECT_EQ(get("HEAD / HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
}

} // namespace
