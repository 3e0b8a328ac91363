#pragma once

// Serves asset sets from a Boost.Beast server, as ko_serve does: the GET and
// HEAD requests for the paths the mounted sets hold are answered by
// ko_respond() (compressed copies, ETag and Last-Modified, 304, 412, single
// byte ranges with If-Range, index.html, redirects to a directory's '/'),
// and every other request (another method, a path no set holds) is left to
// the program's own routes, before or after. What a set's policy answers
// for a path of no file (a single-page app's document, a page for 404) is
// the last resort, after the routes.
//
//   static const ko_mount mounts[] = {{&ko_assets, "", "no-cache"}};
//   ko_beast_response response;
//   if (ko_beast_answer(mounts, 1, request, response))
//       http::async_write(stream, response, ...);  // keep `response` until written
//   else if (...)                                   // the program's routes
//   else if (ko_beast_answer_last_resort(mounts, 1, request, response))
//       http::async_write(stream, response, ...);
//
// The body of the response points at the embedded bytes: nothing is copied.
// Boost's headers alone (Debian: libboost-dev).

#include "consumer/ko_respond.h"

#include <boost/beast/core/span.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>

#include <memory>
#include <string_view>
#include <time.h>

// The body of the mounts' responses: a view of the content to send, the
// embedded asset (or a status text, "404 Not Found\n"), which lives as long
// as the program; a HEAD's is empty.
using ko_beast_body = boost::beast::http::span_body<const char>;
using ko_beast_response = boost::beast::http::response<ko_beast_body>;

// Answers `request` into `response` when it is a GET or HEAD of a path that
// one of `mounts` holds (a file, a directory's index.html, a directory named
// without its '/'), with the request's version, Connection, Date and
// Content-Length, and says so; any other request is left as it is, for the
// program's routes. The sets must outlive the response, whose body points
// into them; the mounts need last only for the call.
template <class Body, class Fields>
bool ko_beast_answer(const ko_mount* mounts, size_t count, const boost::beast::http::request<Body, Fields>& request,
                     ko_beast_response& response);

template <class Body, class Fields>
bool ko_beast_answer(const ko_mount& mount, const boost::beast::http::request<Body, Fields>& request,
                     ko_beast_response& response)
{
	return ko_beast_answer(&mount, 1, request, response);
}

// Answers a GET or HEAD of a path that no mount has a file for, as the
// policy of its set says (a single-page app's document, a page for 404),
// and says so; false where the policy has nothing to say.
template <class Body, class Fields>
bool ko_beast_answer_last_resort(const ko_mount* mounts, size_t count,
                                 const boost::beast::http::request<Body, Fields>& request, ko_beast_response& response);

// ---- detail ----

namespace ko_beast_detail {

inline std::string_view view(boost::beast::string_view text)
{
	return std::string_view(text.data(), text.size());
}

inline boost::beast::string_view beast_view(std::string_view text)
{
	return boost::beast::string_view(text.data(), text.size());
}

// The first value of the field `name`; a view without data when the request
// does not carry it, as ko_request has it.
template <class Fields>
std::string_view field(const Fields& fields, boost::beast::http::field name)
{
	auto found = fields.find(name);
	if (found == fields.end())
		return std::string_view();
	std::string_view value = view(found->value());
	return value.data() ? value : std::string_view("");
}

// Room for ko_respond() to decode a target: on the stack for the usual ones.
class scratch {
public:
	explicit scratch(size_t size)
		: heap(size > sizeof local ? std::make_unique<char[]>(size) : nullptr), at(heap ? heap.get() : local), size(size)
	{
	}
	char* data() const { return at; }
	size_t room() const { return size; }

private:
	char local[512];
	std::unique_ptr<char[]> heap;
	char* at;
	size_t size;
};

template <class Body, class Fields>
bool respond_to(const ko_mount* mounts, size_t count, const boost::beast::http::request<Body, Fields>& request,
                ko_beast_response& response, bool last_resort)
{
	namespace http = boost::beast::http;
	if (request.method() != http::verb::get && request.method() != http::verb::head)
		return false;
	ko_request asked = {};
	asked.method = view(request.method_string());
	asked.target = view(request.target());
	asked.accept_encoding = field(request, http::field::accept_encoding);
	asked.if_match = field(request, http::field::if_match);
	asked.if_unmodified_since = field(request, http::field::if_unmodified_since);
	asked.if_none_match = field(request, http::field::if_none_match);
	asked.if_modified_since = field(request, http::field::if_modified_since);
	asked.range = field(request, http::field::range);
	asked.if_range = field(request, http::field::if_range);
	asked.accept = field(request, http::field::accept);
	scratch room(ko_respond_scratch_size(asked.target.size()));
	ko_response answer = ko_respond(mounts, count, asked, room.data(), room.room());
	// A path that no set holds is the routes' to answer first.
	if (answer.last_resort != last_resort || (!answer.last_resort && (answer.status == 404 || answer.status == 400)))
		return false;

	response = ko_beast_response(http::int_to_status(unsigned(answer.status)), request.version());
	response.reason(answer.reason);
	ko_response_headers(answer, [&](std::string_view name, std::string_view value) {
		response.insert(beast_view(name), beast_view(value));
	});
	char date[KO_HTTP_DATE_SIZE];
	ko_http_date_format(int64_t(time(nullptr)), date);
	response.set(http::field::date, date);
	if (request.keep_alive())
		response.keep_alive(true); // HTTP/1.0 asked for it: "Connection: keep-alive"
	else
		response.set(http::field::connection, "close"); // in HTTP/1.0 too, as ko_serve says it
	if (answer.status == 304) // no content, and as from ko_serve no Content-Length
		return true;
	response.content_length(answer.content_length);
	if (request.method() == http::verb::get)
		response.body() = ko_beast_body::value_type(answer.content, size_t(answer.content_length));
	return true;
}

} // namespace ko_beast_detail

template <class Body, class Fields>
bool ko_beast_answer(const ko_mount* mounts, size_t count, const boost::beast::http::request<Body, Fields>& request,
                     ko_beast_response& response)
{
	return ko_beast_detail::respond_to(mounts, count, request, response, false);
}

template <class Body, class Fields>
bool ko_beast_answer_last_resort(const ko_mount* mounts, size_t count,
                                 const boost::beast::http::request<Body, Fields>& request, ko_beast_response& response)
{
	return ko_beast_detail::respond_to(mounts, count, request, response, true);
}
