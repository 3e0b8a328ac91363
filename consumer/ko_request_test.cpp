/*
 * Checks ko_parse_request_head in three ways: on whole heads, on heads that must be refused with a
 * given status, and on every prefix of valid heads, each of which must report an incomplete head.
 * Sizes are built around KO_REQUEST_HEAD_LIMIT, so each limit is tested at its last accepted byte
 * and at its first refused one. The last test reads two heads from one buffer, the second from
 * where the first ended, to show which fields are kept and that nothing carries over.
 */
#include "consumer/ko_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::literals;

// A head of `size` bytes up to its last line feed: the request line and a
// field padded to fit.
std::string head_of_size(size_t size)
{
	// The start is 28 bytes and the padding is size minus 31; the closing four bytes then put the
	// last line feed at index size, the count the parser compares with the limit. For example,
	// head_of_size(8192) gives 8193 bytes. The size must be at least 31.
	std::string start = "GET / HTTP/1.1\r\nHost: a\r\nX: ";
	return start + std::string(size - start.size() - 3, 'a') + "\r\n\r\n";
}

struct refused_case {
	std::string text;
	ptrdiff_t taken; // minus the status, or 0 while incomplete
};

// A version other than 1.x is refused with 505 by the request line, before the missing Host of
// "HTTP/0.9" is ever checked. Two Host fields are refused in HTTP/1.0 too, their names compared
// ignoring case. Content-Length values are compared as text, so "1" and "01" differ.
TEST(RequestHead, RefusesMalformedHeadsWithTheirStatus)
{
	// Incomplete heads return 0 so that the caller reads more: a CR at the very end may yet be
	// followed by its LF. "GET /" with 8187 more bytes is 8192 bytes, still within the limit; with
	// 8188 it is 8193 bytes without a line feed, refused with 414 below. A CR before the last byte
	// with no LF after it is refused at once.
	const refused_case cases[] = {
		// Incomplete: more may come.
		{"", 0},
		{"GET", 0},
		{"\r\n", 0},
		{"GET / HTTP/1.1\r", 0},
		{"GET / HTTP/1.1\r\nHost: a\r\n", 0},
		{"GET / HTTP/1.1\r\nHost: a\r\n\r", 0},
		{"GET /" + std::string(KO_REQUEST_HEAD_LIMIT - 5, 'a'), 0},
		// Zero bytes, bare LF, bare CR (at once, before the head ends).
		{"GET /index.html\0.png HTTP/1.1\r\nHost: a\r\n\r\n"s, -400},
		{"GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n"s, -400},
		{"GET / HTTP/1.1\nHost: a\n\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\rb", -400},
		{"GET / HTTP/1.1\rHost: a", -400},
		// The request line.
		{"GET /\xff HTTP/1.1\r\nHost: a\r\n\r\n", -400},
		{"GET /a\x7f HTTP/1.1\r\nHost: a\r\n\r\n", -400},
		{"GET /a\tb HTTP/1.1\r\nHost: a\r\n\r\n", -400},
		{"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", -400},
		{" / HTTP/1.1\r\nHost: a\r\n\r\n", -400},
		{"G@T / HTTP/1.1\r\nHost: a\r\n\r\n", -400},
		{"GET / HTTP/1.1 \r\nHost: a\r\n\r\n", -400},
		{"GET /\r\n\r\n", -400},
		{"GET / HTTP/1\r\nHost: a\r\n\r\n", -400},
		{"GET / HTTP/1.1x\r\nHost: a\r\n\r\n", -400},
		{"GET / HTTP/10.0\r\nHost: a\r\n\r\n", -400},
		{"GET / http/1.1\r\nHost: a\r\n\r\n", -400},
		{"GET / HTTP/2.0\r\nHost: a\r\n\r\n", -505},
		{"GET / HTTP/0.9\r\n\r\n", -505},
		// Field lines: names, folding, control bytes.
		{"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nX: a\r\n\tfolded\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost : a\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\n: a\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nNo colon\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01" "b\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nX: a\x7f\r\n\r\n", -400},
		// Host: none in HTTP/1.1, two, or one that names no host, in either version.
		{"GET / HTTP/1.1\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", -400},
		{"GET / HTTP/1.0\r\nHost: a\r\nHOST: a\r\n\r\n", -400},
		{"GET / HTTP/1.0\r\nHost: a b\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", -400},
		{"GET / HTTP/1.0\r\nHost: user@a\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a:80x\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a:1:2\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a%zz\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a%4\r\n\r\n", -400},
		{"GET / HTTP/1.0\r\nHost: [::1\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: []\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", -400},
		// Content-Length: no number, two that differ, past 64 bits; Transfer-Encoding in HTTP/1.0.
		{"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: \r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1, 1\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 01\r\n\r\n", -400},
		{"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 18446744073709551616\r\n\r\n", -400},
		{"GET / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", -400},
		{"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", -400},
		// Sizes.
		{"GET /" + std::string(KO_REQUEST_HEAD_LIMIT - 4, 'a'), -414},
		{"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n", -414},
		{"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", -431},
		{"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(9000, 'a'), -431},
		{head_of_size(KO_REQUEST_HEAD_LIMIT + 1), -431},
	};
	// The numbers past 64 bits are refused by their count of significant digits and, at 20 digits,
	// by comparing the text with "18446744073709551615".
	for (const refused_case& c : cases) {
		ko_request_head head;
		EXPECT_EQ(ko_parse_request_head(c.text, head), c.taken) << c.text;
	}
}

struct accepted_case {
	std::string text;
	const char* method;
	const char* target;
	bool close;
	bool keep_alive;
	bool has_body;
};

TEST(RequestHead, ReadsValidHeadsAndWhatTheySayOfTheirConnection)
{
	// "keep-alive, close" in HTTP/1.0 sets both flags: keep_alive reports the request's ask, and
	// close is set too. Keep-alive in HTTP/1.1 is never reported, and "closed" is not "close".
	// "000" means no body, but a run of zeros ending in 1 does, since only significant digits
	// count. An empty Host in HTTP/1.0 is accepted, and the connection still closes.
	const accepted_case cases[] = {
		{"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/", false, false, false},
		{"\r\n\r\nHEAD /a?b=c HTTP/1.1\r\nhost: a\r\n\r\n", "HEAD", "/a?b=c", false, false, false},
		{"get /%20 HTTP/1.9\r\nHost: a\r\n\r\n", "get", "/%20", false, false, false},
		{"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", "OPTIONS", "*", false, false, false},
		// The absolute form, with and without a path.
		{"GET http://test HTTP/1.1\r\nHost: test\r\n\r\n", "GET", "http://test", false, false, false},
		{"GET http://test/css/a.css?v=2 HTTP/1.1\r\nHost: test\r\n\r\n", "GET", "http://test/css/a.css?v=2", false,
		 false, false},
		// Connection: HTTP/1.0 closes unless asked not to; HTTP/1.1 keeps unless asked to close.
		{"GET / HTTP/1.0\r\n\r\n", "GET", "/", true, false, false},
		{"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "GET", "/", false, true, false},
		{"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", "GET", "/", true, true, false},
		{"GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n", "GET", "/", false, false, false},
		{"GET / HTTP/1.1\r\nHost: a\r\nConnection: Upgrade, CLOSE\r\n\r\n", "GET", "/", true, false, false},
		{"GET / HTTP/1.1\r\nHost: a\r\nConnection: closed\r\n\r\n", "GET", "/", false, false, false},
		// A body, which is not read: the connection closes after the response.
		{"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n", "POST", "/", true, false, true},
		{"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 000\r\n\r\n", "POST", "/", false, false, false},
		{"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 18446744073709551615\r\n\r\n", "POST", "/", true, false, true},
		{"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0000000000000000000001\r\n\r\n", "POST", "/", true, false, true},
		{"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r\ncontent-length:  7 \r\n\r\n", "POST", "/", true, false,
		 true},
		{"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", "POST", "/", true, false, true},
		{"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", "POST", "/", true, false, true},
		// Field values: blanks around them, tabs and bytes past ASCII within.
		{"GET / HTTP/1.1\r\nHost:a\r\nX:\t caf\xc3\xa9\tau lait \t\r\nY:\r\n\r\n", "GET", "/", false, false, false},
		// Hosts: empty, names, addresses, ports, escapes.
		{"GET / HTTP/1.0\r\nHost: \r\n\r\n", "GET", "/", true, false, false},
		{"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", "GET", "/", false, false, false},
		{"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "GET", "/", false, false, false},
		{"GET / HTTP/1.1\r\nHost: [fe80::1%25eth0]\r\n\r\n", "GET", "/", false, false, false},
		{"GET / HTTP/1.1\r\nHost: [v1.x]\r\n\r\n", "GET", "/", false, false, false},
		{"GET / HTTP/1.1\r\nHost: xn--a-b.example_~:\r\n\r\n", "GET", "/", false, false, false},
		{"GET / HTTP/1.1\r\nHost: a%41!$&'()*+,;=\r\n\r\n", "GET", "/", false, false, false},
		// The largest head.
		{head_of_size(KO_REQUEST_HEAD_LIMIT), "GET", "/", false, false, false},
	};
	// Each text is one head, so the bytes taken are all of it. The loop below then feeds every
	// proper prefix, including those that end between a CR and its LF, and each must return 0
	// rather than an error.
	for (const accepted_case& c : cases) {
		ko_request_head head;
		ASSERT_EQ(ko_parse_request_head(c.text, head), ptrdiff_t(c.text.size())) << c.text;
		EXPECT_EQ(head.request.method, c.method) << c.text;
		EXPECT_EQ(head.request.target, c.target) << c.text;
		EXPECT_EQ(head.close, c.close) << c.text;
		EXPECT_EQ(head.keep_alive, c.keep_alive) << c.text;
		EXPECT_EQ(head.has_body, c.has_body) << c.text;
		// Each part of it, as it arrives, waits for the rest.
		for (size_t size = 0; size < c.text.size(); ++size)
			ASSERT_EQ(ko_parse_request_head(std::string_view(c.text).substr(0, size), head), 0) << c.text << size;
	}
}

TEST(RequestHead, KeepsTheFieldsARespondNeedsAsFirstSent)
{
	// Fields are matched by name ignoring case, and the first of a repeat is kept, so If-Match
	// keeps "\"a\"" and Range keeps "bytes=0-1". X-Range is not Range. Accept-Encoding keeps its
	// value without the blanks around it.
	std::string text = "GET /a HTTP/1.1\r\n"
	                   "accept-encoding:  gzip, br \r\n"
	                   "Host: a\r\n"
	                   "IF-MATCH: \"a\"\r\n"
	                   "If-Match: \"b\"\r\n"
	                   "If-Unmodified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
	                   "If-None-Match: W/\"c\", \"d\"\r\n"
	                   "If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n"
	                   "Range: bytes=0-1\r\n"
	                   "Range: bytes=2-3\r\n"
	                   "X-Range: bytes=4-5\r\n"
	                   "\r\n"
	                   "GET /b HTTP/1.1\r\nHost: a\r\nIf-Range:\r\n\r\n";
	ko_request_head head;
	ptrdiff_t taken = ko_parse_request_head(text, head);
	// The second request line begins right after the first head's empty line, which is where the
	// count of bytes taken points.
	ASSERT_EQ(taken, ptrdiff_t(text.find("GET /b")));
	const ko_request& first = head.request;
	EXPECT_EQ(first.target, "/a");
	EXPECT_EQ(first.accept_encoding, "gzip, br");
	EXPECT_EQ(first.if_match, "\"a\"");
	EXPECT_EQ(first.if_unmodified_since, "Thu, 01 Jan 1970 00:00:00 GMT");
	EXPECT_EQ(first.if_none_match, "W/\"c\", \"d\"");
	EXPECT_EQ(first.if_modified_since, "Fri, 31 Dec 9999 23:59:59 GMT");
	EXPECT_EQ(first.range, "bytes=0-1");
	EXPECT_EQ(first.if_range.data(), nullptr) << "absent";

	// The next request on the connection, from where the first one ended.
	ASSERT_EQ(ko_parse_request_head(std::string_view(text).substr(size_t(taken)), head), ptrdiff_t(text.size()) - taken);
	// The same ko_request_head is reused; the parser resets it before reading, so the first
	// request's Range is gone.
	EXPECT_EQ(head.request.target, "/b");
	// An empty If-Range is still a view into the received bytes. Its data is therefore set, which
	// tells it apart from an absent field, though it compares equal to "".
	EXPECT_NE(head.request.if_range.data(), nullptr) << "present, empty";
	EXPECT_EQ(head.request.if_range, "");
	EXPECT_EQ(head.request.range.data(), nullptr) << "nothing left of the request before";
}

} // namespace
