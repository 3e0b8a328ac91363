#pragma once

// A request for embedded assets (ko_request, what ko_respond() answers) and
// a strict reader of an HTTP/1.1 request head from the bytes a connection
// received: the request line and the fields that ko_respond() and the
// connection need. Nothing here allocates: the views point into the bytes.
//
//   ko_request_head head;
//   ptrdiff_t taken = ko_parse_request_head(received, head);
//   if (taken == 0)      ... // the head is incomplete: read more
//   else if (taken < 0)  ... // answer ko_status_response(-taken) and close
//   else                 ... // answer head.request; the next request begins at received[taken]
//
// A head is refused with
//   400  for a zero byte, a line that does not end in CR LF, a CR that no LF
//        follows (as soon as it arrives, before the head is complete), a
//        malformed request line ("METHOD SP TARGET SP HTTP/d.d": a method
//        that is no token, a target with a blank, a control or a non-ASCII
//        byte) or field line (a name that is no token, a folded line, a
//        control byte in the value), two Host fields or one that names no
//        host, none in HTTP/1.1, a Content-Length that is no 64-bit number
//        or two that differ, Transfer-Encoding in HTTP/1.0 without
//        Content-Length;
//   414  for a request line, and 431 for a head, longer than
//        KO_REQUEST_HEAD_LIMIT (empty lines before the request aside);
//   505  for an HTTP version other than 1.x.
// Empty lines before a request are left aside. Of a field sent twice, the
// first counts; other fields are read for their syntax alone.

#include "consumer/ko_http.h"

#include <stddef.h>
#include <string_view>

// A request as received. A header field the request does not carry is a
// view without data (std::string_view()); an empty field that it carries
// has data.
struct ko_request {
	std::string_view method;
	std::string_view target; // "/css/a.css?v=2", or the absolute form "http://host/css/a.css"
	std::string_view accept_encoding;
	std::string_view if_match;
	std::string_view if_unmodified_since;
	std::string_view if_none_match;
	std::string_view if_modified_since;
	std::string_view range;
	std::string_view if_range;
	std::string_view accept; // the media types it takes: a browser's navigation names text/html
};

// The most bytes a request head may take before its last line feed, request
// line included.
inline constexpr size_t KO_REQUEST_HEAD_LIMIT = 8192;

// A request head and what it says about its connection.
struct ko_request_head {
	ko_request request;
	bool close;      // the connection ends after the response
	bool keep_alive; // HTTP/1.0 asking to keep the connection, which the response confirms
	bool has_body;   // a body follows (Content-Length above 0, Transfer-Encoding), which is not read: close
};

// Reads the request head at the start of `data` into `out`: the bytes the
// head takes, 0 while it is incomplete, or minus the status of the error
// that refuses it (400, 414, 431 or 505, above).
inline ptrdiff_t ko_parse_request_head(std::string_view data, ko_request_head& out);

// ---- detail ----

namespace ko_request_detail {

constexpr bool is_tchar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ko_http_detail::is_digit(c)
		|| std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

constexpr bool is_token(std::string_view text)
{
	for (char c : text)
		if (!is_tchar(c))
			return false;
	return !text.empty();
}

// Whether `value` is what a Host field may hold: a host (a name, an IPv4
// address or a bracketed IP literal, perhaps empty) and an optional
// ":port" of digits.
constexpr bool is_host(std::string_view value)
{
	using ko_http_detail::hex_value;
	auto name_byte = [](char c) {
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ko_http_detail::is_digit(c)
			|| std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
	};
	size_t at = 0;
	if (!value.empty() && value[0] == '[') {
		size_t close = value.find(']');
		if (close == std::string_view::npos || close == 1)
			return false;
		for (at = 1; at < close; ++at)
			if (!name_byte(value[at]) && value[at] != ':' && value[at] != '%')
				return false;
		++at;
	} else {
		for (; at < value.size() && value[at] != ':'; ++at) {
			if (value[at] == '%') {
				if (at + 2 >= value.size() || hex_value(value[at + 1]) < 0 || hex_value(value[at + 2]) < 0)
					return false;
				at += 2;
			} else if (!name_byte(value[at])) {
				return false;
			}
		}
	}
	if (at < value.size() && value[at++] != ':')
		return false;
	for (; at < value.size(); ++at)
		if (!ko_http_detail::is_digit(value[at]))
			return false;
	return true;
}

// Whether `value` is a Content-Length: decimal digits of a number below 2^64.
constexpr bool is_content_length(std::string_view value)
{
	size_t digits = value.find_first_not_of('0');
	digits = digits == std::string_view::npos ? 0 : value.size() - digits;
	return !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos
		&& (digits < 20 || (digits == 20 && value.substr(value.size() - 20) <= "18446744073709551615"));
}

// Reads the request line "METHOD SP TARGET SP HTTP/1.x"; 0 or an error status.
constexpr int parse_request_line(std::string_view line, ko_request_head& out, int& minor_version)
{
	using ko_http_detail::is_digit;
	size_t first = line.find(' ');
	size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
	if (second == std::string_view::npos)
		return 400;
	std::string_view method = line.substr(0, first);
	std::string_view target = line.substr(first + 1, second - first - 1);
	std::string_view version = line.substr(second + 1);
	if (!is_token(method) || target.empty())
		return 400;
	for (char c : target)
		if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
			return 400;
	if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !is_digit(version[5]) || version[6] != '.'
	    || !is_digit(version[7]))
		return 400;
	if (version[5] != '1')
		return 505;
	minor_version = version[7] - '0';
	out.request.method = method;
	out.request.target = target;
	return 0;
}

// Reads one "name: value" field line into `out`; 0 or an error status.
constexpr int parse_field(std::string_view line, ko_request_head& out, int& hosts, std::string_view& content_length)
{
	using ko_http_detail::equal_ignoring_case;
	size_t colon = line.find(':');
	if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
		return 400; // also a folded line, which begins with a blank
	std::string_view name = line.substr(0, colon);
	std::string_view value = line.substr(colon + 1);
	for (char c : value)
		if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 0x7f)
			return 400;
	value = ko_http_detail::trim(value);
	auto keep = [&](std::string_view& field) {
		if (!field.data())
			field = value;
	};
	ko_request& request = out.request;
	if (equal_ignoring_case(name, "host")) {
		if (++hosts > 1 || !is_host(value))
			return 400;
	} else if (equal_ignoring_case(name, "accept-encoding"))
		keep(request.accept_encoding);
	else if (equal_ignoring_case(name, "if-match"))
		keep(request.if_match);
	else if (equal_ignoring_case(name, "if-unmodified-since"))
		keep(request.if_unmodified_since);
	else if (equal_ignoring_case(name, "if-none-match"))
		keep(request.if_none_match);
	else if (equal_ignoring_case(name, "if-modified-since"))
		keep(request.if_modified_since);
	else if (equal_ignoring_case(name, "range"))
		keep(request.range);
	else if (equal_ignoring_case(name, "if-range"))
		keep(request.if_range);
	else if (equal_ignoring_case(name, "accept"))
		keep(request.accept);
	else if (equal_ignoring_case(name, "transfer-encoding"))
		out.has_body = true;
	else if (equal_ignoring_case(name, "content-length")) {
		// A number that does not fit 64 bits frames no message that could be read.
		if (!is_content_length(value) || (content_length.data() && content_length != value))
			return 400;
		content_length = value;
		out.has_body = out.has_body || value.find_first_not_of('0') != std::string_view::npos;
	} else if (equal_ignoring_case(name, "connection")) {
		ko_http_detail::for_each_element(value, [&](std::string_view option) {
			out.close = out.close || equal_ignoring_case(option, "close");
			out.keep_alive = out.keep_alive || equal_ignoring_case(option, "keep-alive");
			return true;
		});
	}
	return 0;
}

} // namespace ko_request_detail

inline ptrdiff_t ko_parse_request_head(std::string_view data, ko_request_head& out)
{
	using namespace ko_request_detail;
	out = {};
	size_t at = 0;
	while (data.substr(at, 2) == "\r\n") // empty lines before a request are left aside
		at += 2;
	int minor_version = 1, hosts = 0;
	std::string_view content_length;
	size_t end = 0;
	for (size_t line_start = at;; line_start = end + 1) {
		end = data.find('\n', line_start);
		if (end == std::string_view::npos) { // a CR that no LF follows ends the head at once
			for (size_t cr = data.find('\r', line_start); cr < data.size() - 1; cr = data.find('\r', cr + 1))
				if (data[cr + 1] != '\n')
					return -400;
		}
		if (end == std::string_view::npos || end - at > KO_REQUEST_HEAD_LIMIT) {
			if (data.size() - at <= KO_REQUEST_HEAD_LIMIT && end == std::string_view::npos)
				return 0;
			return line_start == at ? -414 : -431;
		}
		if (end == line_start || data[end - 1] != '\r')
			return -400;
		// A zero byte or a lone CR is refused by the parser of the line.
		std::string_view line = data.substr(line_start, end - 1 - line_start);
		if (line.empty()) // the end of the head
			break;
		int status = line_start == at ? parse_request_line(line, out, minor_version)
		                              : parse_field(line, out, hosts, content_length);
		if (status)
			return -status;
	}
	if (minor_version >= 1 && hosts == 0)
		return -400;
	if (minor_version == 0 && out.has_body && !content_length.data())
		return -400; // Transfer-Encoding means nothing in HTTP/1.0
	out.keep_alive = minor_version == 0 && out.keep_alive;
	out.close = out.close || out.has_body || (minor_version == 0 && !out.keep_alive);
	return ptrdiff_t(end + 1);
}
