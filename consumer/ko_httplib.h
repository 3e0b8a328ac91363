#pragma once

// Serves asset sets from a cpp-httplib server, as ko_serve does: one call
// mounts them, each below its prefix, and the GET and HEAD requests for the
// paths they hold are answered by ko_respond() (compressed copies, ETag and
// Last-Modified, 304, single byte ranges with If-Range, index.html,
// redirects to a directory's '/'). Every other request (another method, a
// path no set holds) goes to the server's routes, whether registered before
// or after the mount; what a set's policy answers for a path of no file (a
// single-page app's document, a page for 404) comes after the routes.
//
//   httplib::Server server;
//   ko_httplib_mount(server, {&ko_assets, "", "no-cache"});
//   server.Get("/api/status", ...);
//   server.listen("127.0.0.1", 8080);
//
// Include <httplib.h> as the library was built: Debian's is built with
// OpenSSL, zlib and brotli (pkg-config --cflags cpp-httplib).

#include "consumer/ko_respond.h"

#include <httplib.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <time.h>
#include <vector>

namespace ko_httplib_detail {

inline bool respond_to(const ko_mount* mounts, size_t count, const httplib::Request& http_request,
                       httplib::Response& http_response, bool last_resort);

} // namespace ko_httplib_detail

// Answers `http_request` into `http_response` when it is a GET or HEAD of a
// path that one of `mounts` holds (a file, a directory's index.html, a
// directory named without its '/'), and says so; any other request is left
// as it is, for the server's routes. For a server's own pre-routing or
// error handler; ko_httplib_mount() calls it before the routes.
inline bool ko_httplib_answer(const ko_mount* mounts, size_t count, const httplib::Request& http_request,
                              httplib::Response& http_response)
{
	return ko_httplib_detail::respond_to(mounts, count, http_request, http_response, false);
}

// Answers the library's 404 for a GET or HEAD that no route answered (a
// 404 that a route gave, with a content of its own, stays) as the policy of
// the set that holds the path says (a single-page app's document, a page
// for 404), and says so; false where it has nothing to say. For a server's
// error handler; ko_httplib_mount() installs one.
inline bool ko_httplib_answer_last_resort(const ko_mount* mounts, size_t count, const httplib::Request& http_request,
                                          httplib::Response& http_response)
{
	bool unanswered = http_response.status == 404 && http_response.body.empty()
		&& !http_response.has_header("Content-Type");
	return unanswered && ko_httplib_detail::respond_to(mounts, count, http_request, http_response, true);
}

inline bool ko_httplib_detail::respond_to(const ko_mount* mounts, size_t count, const httplib::Request& http_request,
                                          httplib::Response& http_response, bool last_resort)
{
	if (http_request.method != "GET" && http_request.method != "HEAD")
		return false;
	ko_request request = {};
	request.method = http_request.method;
	request.target = http_request.target;
	auto field = [&](const char* name, std::string_view& value) {
		auto found = http_request.headers.find(name); // names compare without case
		if (found != http_request.headers.end())
			value = found->second;
	};
	field("Accept-Encoding", request.accept_encoding);
	field("If-Match", request.if_match);
	field("If-Unmodified-Since", request.if_unmodified_since);
	field("If-None-Match", request.if_none_match);
	field("If-Modified-Since", request.if_modified_since);
	field("Range", request.range);
	field("If-Range", request.if_range);
	field("Accept", request.accept);
	std::string scratch(ko_respond_scratch_size(request.target.size()), '\0');
	ko_response response = ko_respond(mounts, count, request, scratch.data(), scratch.size());
	// A path that no set holds is the routes' to answer first.
	if (response.last_resort != last_resort || (!response.last_resort && (response.status == 404 || response.status == 400)))
		return false;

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
		return true;
	}
	if (response.content_length == 0) {
		http_response.set_content("", 0, response.content_type);
		return true;
	}
	// The library cuts a content of known length to the ranges it read from
	// the request, which ko_respond() has answered already. Of several
	// ranges, which ko_respond() leaves to the server, it makes a
	// multipart/byteranges response of its own, from a string that holds
	// the content; a response sent whole to them it would label as one.
	if (http_request.ranges.size() > 1 && response.status == 200 && request.method == "GET"
	    && (!request.if_range.data() || ko_if_range_holds(request.if_range, response.etag, response.asset->modified))) {
		http_response.status = 206;
		http_response.set_content(response.content, size_t(response.content_length), response.content_type);
		return true;
	}
	// Otherwise the content is sent as it is, from where it is embedded,
	// never copied into a string: its length is given here, and the library
	// neither cuts nor compresses a content whose length it was not given.
	const char* content = response.content;
	size_t length = size_t(response.content_length);
	http_response.set_header("Content-Length", std::to_string(length));
	http_response.set_content_provider(response.content_type, [content, length](size_t, httplib::DataSink& sink) {
		bool written = sink.write(content, length);
		sink.done();
		return written;
	});
	return true;
}

// Answers the GET and HEAD requests for the paths that `mounts` hold, ahead
// of the server's routes, as ko_httplib_answer() does, and after them what
// the sets' policies say of a 404, as ko_httplib_answer_last_resort() does.
// It takes the server's pre-routing handler and error handler: mount every
// set in one call (a second call replaces the first); a program that sets
// an error handler of its own calls ko_httplib_answer_last_resort() in it.
// The sets and the strings of `mounts` must outlive the server.
inline void ko_httplib_mount(httplib::Server& server, std::initializer_list<ko_mount> mounts)
{
	using answer = httplib::Server::HandlerResponse;
	auto kept = std::make_shared<const std::vector<ko_mount>>(mounts);
	server.set_pre_routing_handler([kept](const httplib::Request& request, httplib::Response& response) {
		return ko_httplib_answer(kept->data(), kept->size(), request, response) ? answer::Handled : answer::Unhandled;
	});
	server.set_error_handler(httplib::Server::HandlerWithResponse([kept](const httplib::Request& request,
	                                                                     httplib::Response& response) {
		return ko_httplib_answer_last_resort(kept->data(), kept->size(), request, response) ? answer::Handled
		                                                                                 : answer::Unhandled;
	}));
}

inline void ko_httplib_mount(httplib::Server& server, const ko_mount& mount)
{
	ko_httplib_mount(server, {mount});
}
