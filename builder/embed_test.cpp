/*
 * Table-driven checks of fix_label, which rewrites a path in place into an identifier and returns
 * a pointer to its last component, and of the narrow and wide string-literal escapers, which fill
 * a caller's buffer and return the written length, or 0 when the text would not fit.
 */
#include "builder/ko_resource_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FixLabel, LabelsAndTheirLastComponent)
{
	// Each case gives the path, the whole label expected in the buffer, and the text expected from
	// the returned pointer onward.
	struct {
		const char* path;
		const char* label;
		const char* last;
	} cases[] = {
		{"img/a.png", "img_a_png", "a_png"},   {"img/1x.png", "img_1x_png", "_1x_png"},
		{"1x.png", "_x_png", "_x_png"},       {"my-dir", "my_dir", "my_dir"},
		{"a", "a", "a"},                       {"dir/", "dir_", "_"},
		{"q\"u\\ote.txt", "q_u_ote_txt", "q_u_ote_txt"}, {"\xC3\xA9t\xC3\xA9.css", "__t___css", "__t___css"},
		{"_x", "_x", "_x"},                    {".hidden/_x.txt", "_hidden__x_txt", "_x_txt"},
		{"Z/9", "Z_9", "_9"},                  {"a b/c~d", "a_b_c_d", "c_d"},
	};
	for (const auto& c : cases) {
		std::string text = c.path;
		// The pointer points into text's own buffer: for "img/1x.png" it lands on the underscore
		// that replaced the slash, because the component begins with a digit, while for
		// "img/a.png" it lands just after it.
		char* last = ko_resource_builder::fix_label(text.data());
		EXPECT_EQ(text, c.label) << c.path;
		EXPECT_STREQ(last, c.last) << c.path;
	}
}

TEST(EscapeStringLiteral, QuotesBackslashesControlBytesAndBytesThatAreNoUtf8)
{
	struct {
		std::string text;
		const char* narrow;
		const char* wide;
	} cases[] = {
		{"index.html", "index.html", "index.html"},
		{"q\"u\\ote", "q\\\"u\\\\ote", "q\\\"u\\\\ote"},
		{"tab\there", "tab\\011here", "tab\\011here"},
		{"\x01" "1", "\\0011", "\\0011"},
		{"del\x7f", "del\\177", "del\\177"},
		{"line\nfeed\r", "line\\012feed\\015", "line\\012feed\\015"},
		{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
		// No UTF-8: the narrow literal keeps the bytes, the wide one a U+FFFD
		// for each maximal ill-formed part.
		{"\xff.txt", "\\377.txt", "\\uFFFD.txt"},
		{"a\xc3", "a\\303", "a\\uFFFD"},
		{"\xe2\x82" "7", "\\342\\2027", "\\uFFFD7"},
		{"\xed\xa0\x80", "\\355\\240\\200", "\\uFFFD\\uFFFD\\uFFFD"},
	};
	for (const auto& c : cases) {
		char out[64];
		// A control byte always becomes three octal digits, so "\x01" followed by '1' gives \0011
		// and the '1' cannot join the escape.
		size_t length = escape_string_literal(out, sizeof out, c.text.c_str());
		EXPECT_STREQ(out, c.narrow);
		EXPECT_EQ(length, strlen(c.narrow));
		length = escape_wide_string_literal(out, sizeof out, c.text.c_str());
		EXPECT_STREQ(out, c.wide);
		EXPECT_EQ(length, strlen(c.wide));
	}
}

TEST(EscapeStringLiteral, TooSmallBufferGivesZeroAndAnEmptyText)
{
	char out[4] = {'x', 'x', 'x', 'x'};
	// "a\"b" escapes to four characters, which with the terminator need five bytes; the buffer
	// holds four, so the result is 0 and out[0] is emptied.
	EXPECT_EQ(escape_string_literal(out, sizeof out, "a\"b"), 0u);
	EXPECT_EQ(out[0], 0);
	// "abc" and its terminator fill the four bytes exactly.
	EXPECT_EQ(escape_string_literal(out, sizeof out, "abc"), 3u);
	EXPECT_STREQ(out, "abc");
	EXPECT_EQ(escape_string_literal(out, sizeof out, "abcd"), 0u);
	EXPECT_EQ(escape_wide_string_literal(out, sizeof out, "\xff"), 0u);
	EXPECT_EQ(out[0], 0);
}

} // namespace
