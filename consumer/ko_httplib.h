#pragma once

// Serves an asset set from a cpp-httplib server, as ko_serve does: one call
// mounts it below its prefix, and GET and HEAD there are answered by
// ko_respond() (compressed copies, ETag and Last-Modified, 304, single byte
// ranges with If-Range, index.html, redirects to a directory's '/'); other
// methods get 405 with Allow.
//
//   httplib::Server server;
//   ko_httplib_mount(server, {&ko_assets, "", "no-cache"});
//   server.listen("127.0.0.1", 8080);
//
// Include <httplib.h> as the library was built: Debian's is built with
// OpenSSL, zlib and brotli (pkg-config --cflags cpp-httplib).

#include "consumer/ko_respond.h"

#include <httplib.h>

#include <string>
#include <string_view>
#include <time.h>

namespace ko_httplib_detail {

// A regular expression that matches `text` itself.
inline std::string escape_pattern(std::string_view text)
{
	std::string pattern;
	for (char c : text) {
		if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
			pattern += '\\';
		pattern += c;
	}
	return pattern;
}

inline void respond(const ko_mount& mount, const httplib::Request& http_request, httplib::Response& http_response)
{
	ko_request request = {};
	request.method = http_request.method;
	request.target = http_request.target;
	auto field = [&](const char* name, std::string_view& value) {
		auto found = http_request.headers.find(name); // names compare without case
		if (found != http_request.headers.end())
			value = found->second;
	};
	field("Accept-Encoding", request.accept_encoding);
	field("If-None-Match", request.if_none_match);
	field("If-Modified-Since", request.if_modified_since);
	field("Range", request.range);
	field("If-Range", request.if_range);
	std::string scratch(ko_respond_scratch_size(request.target.size()), '\0');
	ko_response response = ko_respond(&mount, 1, request, scratch.data(), scratch.size());

	// The library would cut the content to the request's ranges once more:
	// ko_respond() has answered them.
	const_cast<httplib::Request&>(http_request).ranges.clear();
	http_response.status = response.status;
	ko_response_headers(response, [&](std::string_view name, std::string_view value) {
		if (name != "Content-Type") // set with the content
			http_response.set_header(std::string(name), std::string(value));
	});
	char date[KO_HTTP_DATE_SIZE];
	ko_http_date_format(int64_t(time(nullptr)), date);
	http_response.set_header("Date", date);
	if (response.status == 304) {
		// The library would say 0, which a 304 may not: the length it stands for.
		http_response.set_header("Content-Length", std::to_string(response.complete_length));
		return;
	}
	if (response.content_length == 0) {
		http_response.set_content("", 0, response.content_type);
		return;
	}
	// The content is sent from where it is embedded, never copied into a string;
	// and with its length known, the library compresses nothing again.
	const char* content = response.content;
	http_response.set_content_provider(size_t(response.content_length), response.content_type,
	                                   [content](size_t offset, size_t length, httplib::DataSink& sink) {
		                                   return sink.write(content + offset, length);
	                                   });
}

} // namespace ko_httplib_detail

// Answers the requests below `mount.prefix` ("" for all) from `mount.set`.
// The set and the strings of `mount` must outlive the server.
inline void ko_httplib_mount(httplib::Server& server, const ko_mount& mount)
{
	using namespace ko_httplib_detail;
	// The library matches its decoded path; ko_respond() reads the target itself.
	std::string pattern = escape_pattern(mount.prefix ? mount.prefix : "") + "(/[\\s\\S]*)?";
	auto handler = [mount](const httplib::Request& request, httplib::Response& response) {
		respond(mount, request, response);
	};
	server.Get(pattern, handler); // HEAD too
	server.Post(pattern, handler);
	server.Put(pattern, handler);
	server.Patch(pattern, handler);
	server.Delete(pattern, handler);
	server.Options(pattern, handler);
}
