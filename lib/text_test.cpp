/*
 * Unit tests for the text helpers in lib/text.h. Most tests run a table of inputs and expected
 * outputs in a loop, then check null arguments and zero sizes one by one. The line-splitting tests
 * call str_get_line_crlf several times in a row, so each expectation depends on where the previous
 * call left the cursor and line. The formatting tests compare str_format with snprintf on random
 * values, then check the -1 result for text that does not fit or a format it does not know.
 */
#include "lib/text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>

namespace {

// A mark is recognised only when all of its bytes are there. A partial or altered mark, plain text
// and all-zero bytes fall back to TXT_ENCODING_ANSI.
TEST(TextEncoding, ByteOrderMarks)
{
	struct {
		std::string bytes;
		TXT_ENCODING encoding;
	} cases[] = {
		{std::string("\xEF\xBB\xBF", 3), TXT_ENCODING_UTF8},      {std::string("\xFF\xFE\0\0", 4), TXT_ENCODING_UTF16LE},
		{std::string("\xFE\xFF\0", 3), TXT_ENCODING_UTF16BE},     {std::string("\xEF\xBB\0", 3), TXT_ENCODING_ANSI},
		{std::string("\xEF\xBBx", 3), TXT_ENCODING_ANSI},          {"abc", TXT_ENCODING_ANSI},
		{std::string("\xFF\xFF\0", 3), TXT_ENCODING_ANSI},         {std::string("\0\0\0", 3), TXT_ENCODING_ANSI},
	};
	for (const auto& c : cases)
		EXPECT_EQ(txt_encoding_detect(c.bytes.data()), c.encoding);
	// Besides a label, TXT_ENCODING_ARR is checked at both ends: null for ANSI, and an empty
	// string at index TXT_ENCODING_LENGTH.
	EXPECT_STREQ(TXT_ENCODING_LABELS[TXT_ENCODING_UTF16BE], "TXT_ENCODING_UTF16BE");
	EXPECT_EQ(TXT_ENCODING_ARR[TXT_ENCODING_ANSI], nullptr);
	EXPECT_STREQ(TXT_ENCODING_ARR[TXT_ENCODING_UTF16LE], "utf-16");
	EXPECT_STREQ(TXT_ENCODING_ARR[TXT_ENCODING_LENGTH], "");
}

TEST(TextEncoding, Char16ToEndian)
{
	char16_t text[] = {0x0041, 0x00E9, 0, 0x0042};
	// UTF16LE leaves the units alone, while UTF16BE swaps them to 0x4100. Swapping again under
	// ANSI brings back 0x0041, so ANSI swaps too.
	char16_to_endian(text, TXT_ENCODING_UTF16LE);
	EXPECT_EQ(text[0], 0x0041);
	char16_to_endian(text, TXT_ENCODING_UTF16BE);
	EXPECT_EQ(text[0], 0x4100);
	EXPECT_EQ(text[1], 0xE900);
	EXPECT_EQ(text[3], 0x0042); // after the terminator: untouched
	char16_to_endian(text, TXT_ENCODING_ANSI);
	EXPECT_EQ(text[0], 0x0041);
	EXPECT_EQ(char16_to_endian(char16_t(0x1234), TXT_ENCODING_UTF8), 0x3412);
	EXPECT_EQ(char16_to_endian(char16_t(0x1234), TXT_ENCODING_UTF16LE), 0x1234);
}

TEST(TextEncoding, LineFeeds)
{
	struct {
		std::string in, out;
	} cases[] = {
		{"a\r\nb\rc\n", "a\nb\nc\n"}, {"\r\r\n", "\n\n"}, {"\n\r", "\n\n"}, {"\r", "\n"}, {"", ""}, {"abc", "abc"},
	};
	// Each case runs twice, on the bytes and on the same bytes widened to char16_t, and both must
	// give the same length and text. "\r\r\n" shows a lone CR followed by a CR LF becoming two
	// LFs.
	for (const auto& c : cases) {
		std::string text = c.in;
		EXPECT_EQ(to_line_feed(text.data()), c.out.size());
		EXPECT_STREQ(text.c_str(), c.out.c_str());
		std::u16string units(c.in.begin(), c.in.end());
		EXPECT_EQ(to_line_feed(units.data()), c.out.size());
		EXPECT_EQ(std::u16string(units.c_str()), std::u16string(c.out.begin(), c.out.end()));
	}
}

TEST(StringLines, CrLfLinesAndALoneCr)
{
	// The buffer has no terminator and end bounds it. The first call returns "AB" with its CR LF
	// zeroed and moves line and cursor past it. The second call meets the lone CR at data + 6,
	// returns null and leaves line where it was.
	char data[] = {'A', 'B', '\r', '\n', 'C', 'D', '\r', 'E', '\r', '\n', 'F'};
	char* end = data + sizeof data;
	char* cursor = data;
	char* line = data;
	EXPECT_EQ(str_get_line_crlf(&cursor, &line, end), data);
	EXPECT_STREQ(data, "AB");
	EXPECT_EQ(data[3], 0);
	EXPECT_EQ(line, data + 4);
	EXPECT_EQ(cursor, data + 4);
	EXPECT_EQ(str_get_line_crlf(&cursor, &line, end), nullptr);
	EXPECT_EQ(cursor, data + 6);
	EXPECT_EQ(line, data + 4);
	EXPECT_EQ(str_get_line_crlf(&cursor, &line, end), nullptr); // the same CR again
	EXPECT_EQ(cursor, data + 6);
}

TEST(StringLines, CrAtTheEndAndLastLine)
{
	// A CR in the last byte gives no complete line, so null is returned and the cursor is set to
	// null.
	char waiting[] = {'A', 'B', '\r'};
	char* cursor = waiting;
	char* line = waiting;
	EXPECT_EQ(str_get_line_crlf(&cursor, &line, waiting + 3), nullptr);
	EXPECT_EQ(cursor, nullptr);

	char whole[] = {'A', 'B', '\r', '\n'};
	cursor = whole;
	line = whole;
	// A line ending exactly at end is returned and the cursor becomes null at once, so the next
	// call gives null.
	EXPECT_EQ(str_get_line_crlf(&cursor, &line, whole + 4), whole);
	EXPECT_EQ(line, whole + 4);
	EXPECT_EQ(cursor, nullptr);
	EXPECT_EQ(str_get_line_crlf(&cursor, &line, whole + 4), nullptr); // nothing more

	char* none = nullptr;
	// A null cursor pointer, or a null *line, also gives null.
	EXPECT_EQ(str_get_line_crlf(nullptr, &line, whole + 4), nullptr);
	EXPECT_EQ(str_get_line_crlf(&cursor, &none, whole + 4), nullptr);
}

TEST(StringCopy, UpToStopTerminatorOrCapacity)
{
	struct {
		const char* src;
		size_t size;
		char stop;
		const char* copied;
		size_t end_offset;
	} cases[] = {
		{"abcdef", 3, 0, "ab", 2}, {"abcdef", 1, 0, "", 0}, {"ab,cd", 16, ',', "ab", 2},
		{"abc", 16, ',', "abc", 3}, {"abc", 4, 0, "abc", 3},
	};
	// Size counts the terminator. Size 3 copies "ab" with end on 'c', and size 1 copies nothing
	// but still terminates. A stop byte is not copied, and end points at it.
	for (const auto& c : cases) {
		char dst[16];
		const char* end = nullptr;
		EXPECT_EQ(str_cpy_e(dst, c.src, c.size, c.stop, &end), long(strlen(c.copied)));
		EXPECT_STREQ(dst, c.copied);
		EXPECT_EQ(end, c.src + c.end_offset);
	}
	// Size 0 writes nothing, not even a terminator, and end is still null afterwards. Any null
	// argument gives -1.
	char dst[4] = {'#'};
	const char* end = nullptr;
	EXPECT_EQ(str_cpy_e(dst, "abc", 0, 0, &end), 0);
	EXPECT_EQ(dst[0], '#');
	EXPECT_EQ(end, nullptr);
	EXPECT_EQ(str_cpy_e(nullptr, "abc", 4, 0, &end), -1);
	EXPECT_EQ(str_cpy_e(dst, nullptr, 4, 0, &end), -1);
	EXPECT_EQ(str_cpy_e(dst, "abc", 4, 0, nullptr), -1);
}

TEST(StringCopy, SkippingLeadingStops)
{
	const char* src = ",,ab,c";
	char dst[16];
	const char* end = nullptr;
	// The two leading commas are skipped and not counted. Two bytes are copied, and end points at
	// the comma after "ab".
	EXPECT_EQ(str_cpy_es(dst, src, sizeof dst, ',', &end), 2);
	EXPECT_STREQ(dst, "ab");
	EXPECT_EQ(end, src + 4);
	EXPECT_EQ(str_cpy_es(dst, nullptr, sizeof dst, ',', &end), -1);
	EXPECT_EQ(str_cpy_es(dst, "ab", sizeof dst, 0, &end), 2);
}

TEST(StringCase, AsciiOnlyWithinSize)
{
	// The count stops at the zero byte (3 of 7), and the bytes after it keep their case. Bytes
	// outside A-Z and a-z never change, including the neighbours @ [ ` { and the two non-ASCII
	// bytes.
	char text[] = {'A', 'B', 'C', 0, 'D', 'E', 'F'};
	EXPECT_EQ(str_to_lower(text, 7), 3u);
	EXPECT_STREQ(text, "abc");
	EXPECT_EQ(text[4], 'D');
	char partial[] = "ABC";
	EXPECT_EQ(str_to_lower(partial, 2), 2u);
	EXPECT_STREQ(partial, "abC");
	EXPECT_EQ(str_to_lower(partial, 0), 0u);
	char mixed[] = "aZ\xC3\x89@[`{";
	EXPECT_EQ(str_to_upper(mixed, sizeof mixed), sizeof mixed - 1);
	EXPECT_STREQ(mixed, "AZ\xC3\x89@[`{");
	EXPECT_EQ(str_to_lower(mixed, sizeof mixed), sizeof mixed - 1);
	EXPECT_STREQ(mixed, "az\xC3\x89@[`{");
}

} // namespace

namespace {

TEST(StringFormat, AgreesWithSnprintfOnItsConversions)
{
	// A fixed seed makes every run test the same 500 cases. Shifting a random value right by a
	// random amount spreads the numbers over every digit count. The word "%s" checks that a
	// conversion inside an argument is copied as plain text.
	std::mt19937 generator(3);
	const char* words[] = {"", "a", "tab\there", "%s", "longer text with spaces"};
	for (int round = 0; round < 500; ++round) {
		unsigned number = generator() >> (generator() % 32);
		unsigned long long wide = (static_cast<unsigned long long>(generator()) << 32 | generator()) >> (generator() % 64);
		const char* word = words[generator() % 5];
		char expected[256];
		char actual[256];
		int length = snprintf(expected, sizeof expected, "[%s]%u-%llu%%\n\t%s", word, number, wide, word);
		EXPECT_EQ(str_format(actual, sizeof actual, "[%s]%u-%llu%%\n\t%s", word, number, wide, word), length);
		EXPECT_STREQ(actual, expected);
	}
}

// str_format without the compiler's check of the format, for formats it refuses.
long format_unchecked(char* out, size_t size, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	long length = str_vformat(out, size, format, args);
	va_end(args);
	return length;
}

TEST(StringFormat, TooSmallOrUnknownGivesMinusOneAndEmptyText)
{
	// out holds 8 bytes, so 7 characters fit with the terminator and 8 give -1 with out left
	// empty. Text produced by a conversion counts the same as literal text.
	char out[8];
	EXPECT_EQ(str_format(out, sizeof out, "%s", "1234567"), 7);
	EXPECT_STREQ(out, "1234567");
	EXPECT_EQ(str_format(out, sizeof out, "%s", "12345678"), -1);
	EXPECT_STREQ(out, "");
	EXPECT_EQ(str_format(out, sizeof out, "1234567%u", 8u), -1);
	EXPECT_EQ(str_format(out, sizeof out, "%u", 1234567u), 7);
	EXPECT_EQ(str_format(out, sizeof out, "12345678"), -1);
	// Size 1 fits only the empty text, and size 0 cannot hold even its terminator, so it gives -1.
	// %d and a trailing lone % are both formats str_format refuses.
	EXPECT_EQ(format_unchecked(out, 1, ""), 0);
	EXPECT_EQ(format_unchecked(out, 0, ""), -1);
	EXPECT_EQ(format_unchecked(out, sizeof out, "%d", 5), -1);
	EXPECT_EQ(format_unchecked(out, sizeof out, "50%"), -1);
}

} // namespace
