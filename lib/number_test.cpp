/*
 * Tests the readers and writers of lib/number.h against tables of input text, expected values and
 * expected end offsets. The reader tests show how the sign, blank and sentinel rules interact.
 * They also show when *end is written and when it is left alone. The writer tests pre-fill buffers
 * with marker characters, so any byte a call should not touch can be checked.
 */
#include "lib/number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace {

TEST(NumberFixed, HexAndDecimalFields)
{
	// "ffff" shows that the uint16 reader returns its failure value for a real number while the
	// uint32 one does not. "12" fails at its terminator.
	struct {
		const char* text;
		uint16_t hex4_16;
		uint32_t hex4_32;
	} four[] = {
		{"12Ab", 0x12AB, 0x12AB}, {"12g4", 0xFFFF, 0xFFFFFFFF}, {"g234", 0xFFFF, 0xFFFFFFFF},
		{"123g", 0xFFFF, 0xFFFFFFFF}, {"12", 0xFFFF, 0xFFFFFFFF}, {"ffff", 0xFFFF, 0xFFFF}, {"0000", 0, 0},
	};
	for (const auto& c : four) {
		EXPECT_EQ(str4hex_uint16(c.text), c.hex4_16) << c.text;
		EXPECT_EQ(str4hex_uint32(c.text), c.hex4_32) << c.text;
	}
	EXPECT_EQ(str6dec_uint32("123456"), 123456u);
	EXPECT_EQ(str6dec_uint32("000001"), 1u);
	EXPECT_EQ(str6dec_uint32("12345x"), 0xFFFFFFFFu);
	EXPECT_EQ(str6dec_uint32("x23456"), 0xFFFFFFFFu);
	EXPECT_EQ(str2dec_uint8("07"), 7);
	EXPECT_EQ(str2dec_uint8("9x"), 255);
	EXPECT_EQ(str2dec_uint8("a1"), 255);
	EXPECT_EQ(str2hex_uint8("4f"), 0x4F);
	EXPECT_EQ(str2hex_uint8("FF"), 255);
	// The second character is the terminator, which is not a hex digit.
	EXPECT_EQ(str2hex_uint8("f"), 255);
	EXPECT_EQ(str2hex_uint16("fF"), 0xFF);
	EXPECT_EQ(str2hex_uint16("fG"), 0xFFFF);
}

TEST(NumberFixed, OneHexCharacter)
{
	for (char c = '0'; c <= '9'; ++c)
		EXPECT_EQ(char_hex_uint8(c), c - '0');
	EXPECT_EQ(char_hex_uint8('a'), 10);
	EXPECT_EQ(char_hex_uint8('A'), 10);
	EXPECT_EQ(char_hex_uint8('f'), 15);
	EXPECT_EQ(char_hex_uint8('F'), 15);
	// '/', ':', '@' and '`' sit just outside the digit and letter ranges, so each boundary is
	// checked.
	for (char c : {'g', 'G', '/', ':', '@', '`', '\0'})
		EXPECT_EQ(char_hex_uint8(c), 255) << int(c);
}

struct signed_case {
	const char* text;
	int32_t plain;
	int32_t validated;
	// Expected from the _end reader, and from the _end_v reader whenever a digit was found.
	ptrdiff_t end; // of the _end reader
};

TEST(NumberDecimal, SignedReaders)
{
	// In "  42" the first space is taken as the sign and the second stops the number, giving 0
	// with end 1. "4294967297" wraps to 1 in 32 bits.
	signed_case cases[] = {
		{"42", 42, 42, 2},
		{" 42", 42, 42, 3},
		{"  42", 0, INT32_NO_NUMBER, 1},
		{"+42", 42, 42, 3},
		{"\t42", 42, 42, 3},
		{"-42", -42, -42, 3},
		{"-x", 0, INT32_NO_NUMBER, 1},
		{"+", 0, INT32_NO_NUMBER, 1},
		{"x", 0, INT32_NO_NUMBER, 0},
		{"", 0, INT32_NO_NUMBER, 0},
		{"4294967297", 1, 1, 10},
		{"-2147483648", INT32_MIN, INT32_MIN, 11},
		{" -5", 0, INT32_NO_NUMBER, 1},
		{"12ab", 12, 12, 2},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(str_dec_int32(c.text), c.plain);
		EXPECT_EQ(str_dec_int32_v(c.text), c.validated);
		// Only the wrapping row differs at 64 bits, where 4294967297 fits.
		EXPECT_EQ(str_dec_int64(c.text), c.plain == 1 ? 4294967297 : c.plain);
		const char* end = nullptr;
		EXPECT_EQ(str_dec_int32_end(c.text, &end), c.plain);
		EXPECT_EQ(end - c.text, c.end);
		// A pointer no reader would store, so finding it unchanged shows *end was not written.
		const char* untouched = c.text - 1;
		end = untouched;
		EXPECT_EQ(str_dec_int32_end_v(c.text, &end), c.validated);
		// end stays untouched exactly for the rows with no digit; the wrapping row is a real
		// number and sets end.
		EXPECT_EQ(end, c.validated == INT32_NO_NUMBER && c.plain == 0 ? untouched : c.text + c.end);
	}
}

TEST(NumberDecimal, SkippingBlanks)
{
	const char* end = nullptr;
	const char* text = "  42";
	EXPECT_EQ(strPdec_int32_end(text, &end), 42);
	EXPECT_EQ(end, text + 4);
	// With blanks skipped first, the blank no longer acts as the sign, so the '-' applies.
	text = " -5";
	EXPECT_EQ(strPdec_int32_end(text, &end), -5);
	EXPECT_EQ(end, text + 3);
	text = "-x";
	EXPECT_EQ(strPdec_int32_end(text, &end), 0);
	EXPECT_EQ(end, text + 1);
	text = " \t -9000000000";
	EXPECT_EQ(strPdec_int64_end(text, &end), -9000000000);
	// Text holding only blanks has no digit and gives the sentinel.
	EXPECT_EQ(strPdec_int64_end_v(" \t", &end), INT64_NO_NUMBER);

	// Unsigned readers accept no sign: "+42" and "-42" stop at once, and " -5" stops after its
	// blank.
	struct {
		const char* text;
		uint32_t value;
		ptrdiff_t end;
	} unsigned_cases[] = {{"+42", 0, 0}, {"-42", 0, 0}, {" -5", 0, 1}, {"\t 7x", 7, 3}};
	for (const auto& c : unsigned_cases) {
		EXPECT_EQ(strPdec_uint32_end(c.text, &end), c.value) << c.text;
		EXPECT_EQ(end - c.text, c.end) << c.text;
	}
}

TEST(NumberDecimal, UnsignedValidatedReaders)
{
	const char* marker = "marker";
	for (const char* text : {"+1", "-1", "", "x"}) {
		const char* end = marker;
		EXPECT_EQ(str_dec_uint32_end_v(text, &end), UINT32_NO_NUMBER) << text;
		EXPECT_EQ(strPdec_uint32_end_v(text, &end), UINT32_NO_NUMBER) << text;
		EXPECT_EQ(str_dec_uint64_end_v(text, &end), UINT64_NO_NUMBER) << text;
		EXPECT_EQ(end, marker);
		EXPECT_EQ(str_dec_uint32_v(text), UINT32_NO_NUMBER);
		EXPECT_EQ(str_dec_uint32(text), 0u);
	}
	const char* text = "4294967295";
	const char* end = nullptr;
	EXPECT_EQ(str_dec_uint32_end_v(text, &end), 4294967295u); // the sentinel's own value
	EXPECT_EQ(end, text + 10);
	// 2^64 + 1 wraps to 1.
	EXPECT_EQ(str_dec_uint64("18446744073709551617"), 1u);
	EXPECT_EQ(str_dec_uint64_v("18446744073709551615"), UINT64_MAX);
	EXPECT_EQ(str_dec_uint64_end("123 ", &end), 123u);
	EXPECT_EQ(strPdec_uint64_end_v("  9", &end), 9u);
	EXPECT_EQ(str_dec_int64_v("-"), INT64_NO_NUMBER);
	EXPECT_EQ(str_dec_int64_end_v("-3", &end), -3);
	EXPECT_EQ(strPdec_int32_end_v("  +8", &end), 8);
	EXPECT_EQ(str_dec_uint32_end("5", nullptr), 5u); // a null end is allowed
}

TEST(NumberFloat, DecimalNotation)
{
	// "\t7.25x" takes the tab as a sign and stops at 'x', and "1e5" stops before the exponent.
	struct {
		const char* text;
		double value;
		ptrdiff_t end;
	} cases[] = {
		{"12.5", 12.5, 4}, {"-.5", -0.5, 3}, {".", 0.0, 1}, {"\t7.25x", 7.25, 5}, {"1e5", 1.0, 1},
		{"3.", 3.0, 2},    {"+2", 2.0, 2},  {"0.125", 0.125, 5},
	};
	for (const auto& c : cases) {
		const char* end = nullptr;
		EXPECT_DOUBLE_EQ(str_double_end(c.text, &end), c.value) << c.text;
		EXPECT_EQ(end - c.text, c.end) << c.text;
		EXPECT_FLOAT_EQ(str_float_end(c.text, &end), float(c.value)) << c.text;
		EXPECT_FLOAT_EQ(str_float(c.text), float(c.value));
	}
	for (const char* text : {"+x", "-", "", "x1"}) {
		// The no-number path must not write end, so it must still equal text afterwards.
		const char* end = text;
		// The comparison is bitwise because a NaN never compares equal to itself.
		EXPECT_EQ(std::bit_cast<uint32_t>(str_float_end(text, &end)), 0x7FC00000u) << text;
		EXPECT_EQ(std::bit_cast<uint64_t>(str_double_end(text, &end)), 0x7FF8000000000000u) << text;
		EXPECT_EQ(end, text);
		EXPECT_TRUE(std::isnan(str_double(text)));
	}
	double negative_zero = str_double("-.");
	// -0.0 compares equal to 0.0, so only signbit can show the sign was kept.
	EXPECT_EQ(negative_zero, 0.0);
	EXPECT_TRUE(std::signbit(negative_zero));
}

TEST(NumberRange, InclusiveChecks)
{
	EXPECT_TRUE(valid_int32(5, 5, 5));
	EXPECT_FALSE(valid_int32(-6, -5, 5));
	EXPECT_TRUE(valid_int32(-5, -5, 5));
	EXPECT_FALSE(valid_uint32(0, 1, 10));
	EXPECT_TRUE(valid_uint32(0xFFFFFFFF, 1, 0xFFFFFFFF));
	EXPECT_FALSE(valid_float(NAN, 0, 1));
	EXPECT_FALSE(valid_float(0.5f, NAN, 1));
	EXPECT_FALSE(valid_float(0.5f, 0, NAN));
	EXPECT_TRUE(valid_float(1.0f, 0, 1));
}

TEST(NumberWriters, DigitsAndRefusals)
{
	char out[8];
	// The '#' fill shows which bytes a call left untouched.
	memset(out, '#', sizeof out);
	EXPECT_EQ(uint32_to_a(out, 7), out + 1);
	EXPECT_EQ(out[0], '7');
	EXPECT_EQ(uint32_to_a(out + 1, 10), nullptr);
	EXPECT_EQ(out[1], '#');
	EXPECT_EQ(uint32_to_aa(out, 5), out + 2);
	EXPECT_EQ(std::string(out, 2), "05");
	EXPECT_EQ(uint32_to_aa(out, 100), nullptr);
	EXPECT_EQ(uint32_to_aaaa(out, 42), out + 4);
	EXPECT_EQ(std::string(out, 4), "0042");
	EXPECT_EQ(uint32_to_aaaa(out, 9999), out + 4);
	EXPECT_EQ(std::string(out, 4), "9999");
	// The refused write leaves the earlier "9999" in place.
	EXPECT_EQ(uint32_to_aaaa(out, 10000), nullptr);
	EXPECT_EQ(std::string(out, 4), "9999");
	// Only the low 8 bits of 0x1AB are written; below, only the low 4 bits of 0xFE.
	EXPECT_EQ(uint32_to_xx(out, 0x1AB), out + 2);
	EXPECT_EQ(std::string(out, 2), "ab");
	EXPECT_EQ(uint32_to_x(out, 0xFE), out + 1);
	EXPECT_EQ(out[0], 'e');
	// No call wrote past the first four bytes.
	EXPECT_EQ(out[4], '#');
}

TEST(NumberWriters, MacAddress)
{
	const char mac[] = {0x02, 0x1A, char(0xB0), char(0xFF), 0x0C, 0x7D};
	// Seventeen characters plus the terminator need exactly 18 bytes.
	char text[18];
	memset(text, '#', sizeof text);
	EXPECT_EQ(mac_to_str(text, mac), text);
	EXPECT_STREQ(text, "02:1a:b0:ff:0c:7d");
}

TEST(NumberWriters, DateAndTimeFillOnlyTheirDigits)
{
	tm t = {};
	t.tm_year = 2025 - 1900;
	t.tm_mon = 11;
	t.tm_mday = 25;
	t.tm_hour = 14;
	t.tm_min = 5;
	t.tm_sec = 9;
	// The writers fill only the underscores, so the separators must survive.
	char text[] = "____-__-__, __:__:__";
	date_time_to_a(text, &t);
	EXPECT_STREQ(text, "2025-12-25, 14:05:09");

	char skipped[] = "____-__-__, __:__:__";
	// -1 taken as unsigned is far over 99, so the hour positions are skipped.
	t.tm_hour = -1;
	t.tm_mon = 99; // month 100 does not fit
	date_time_to_a(skipped, &t);
	EXPECT_STREQ(skipped, "2025-__-25, __:05:09");

	char year[] = "____-__-__";
	// A five-digit year is skipped, while the month and day are still written.
	t.tm_year = 10000 - 1900;
	t.tm_mon = 0;
	date_to_a(year, &t);
	EXPECT_STREQ(year, "____-01-25");

	// The '!' after the seconds checks that no terminator is written.
	char time[] = "##:##:##!";
	t.tm_hour = 14;
	time_to_a(time, &t);
	EXPECT_STREQ(time, "14:05:09!");
}

} // namespace
