/*
 * Tests the four UTF converters, utf8_sequence_length and both URL decoders against fixed cases,
 * random input and two small reference encoders. The helper run converts into a buffer filled with
 * a canary value and extended by a guard zone. It then reports the result, the text up to the
 * first zero, whether that zero lies within capacity and whether the guard is untouched. The fixed
 * tables pin down lenient decoding and lone surrogates. The random tests check that valid text
 * matches utf8_of and utf16_of, and that every converter keeps the capacity rule on arbitrary
 * input.
 */
#include "lib/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Converters under one signature, for the properties all four share.
template <typename Out, typename In>
using converter = size_t (*)(Out*, size_t, const In*);

// Converts with a canary-filled buffer of `capacity` units plus a guard zone.
template <typename Out, typename In>
struct outcome {
	// The converter's return value: the units written before the terminator, or 0.
	size_t result;
	std::basic_string<Out> text; // up to the terminator
	bool terminated_within;      // a 0 unit at or before capacity - 1
	bool guard_intact;           // nothing written at or past capacity
};

template <typename Out, typename In>
outcome<Out, In> run(converter<Out, In> convert, const std::basic_string<In>& source, size_t capacity)
{
	// The canary is nonzero, so it can never pass for a terminator, and the eight extra units
	// catch any write at or past capacity.
	constexpr Out CANARY = Out(0x5A);
	std::vector<Out> buffer(capacity + 8, CANARY);
	outcome<Out, In> o;
	o.result = convert(buffer.data(), capacity, source.c_str());
	o.guard_intact = true;
	for (size_t i = capacity; i < buffer.size(); ++i)
		o.guard_intact = o.guard_intact && buffer[i] == CANARY;
	o.terminated_within = false;
	// Only the first zero within capacity counts. When there is none, text stays empty and
	// terminated_within is false.
	for (size_t i = 0; i < capacity && !o.terminated_within; ++i)
		if (buffer[i] == 0) {
			o.terminated_within = true;
			o.text.assign(buffer.data(), i);
		}
	return o;
}

// Builds a string from ints so that bytes above 0x7F, and zero, can be listed without escapes.
std::string bytes(std::initializer_list<int> values)
{
	std::string text;
	for (int v : values)
		text += char(v);
	return text;
}

TEST(Utf, Utf8ToUtf16)
{
	// With capacity 3, "A", U+20AC and a surrogate pair keep "A" and U+20AC. The pair would fill
	// the last two units with no room after them, so the terminator takes its first unit and the
	// result is 0.
	struct {
		std::string source;
		size_t capacity;
		std::u16string text;
		size_t result;
	} cases[] = {
		{bytes({0x41, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), 10, u"A\u20AC\xD83D\xDE00", 4},
		{bytes({0x41, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), 3, u"A\u20AC", 0},
		{"AB", 2, u"A", 0},
		{"A", 1, u"", 0},
		{"", 4, u"", 0},
		{bytes({0x41, 0x80, 0x42}), 8, u"AB", 2},
		{bytes({0xC3, 0x41}), 8, u"\u00C0A", 2},
		{bytes({0xC1, 0x81}), 8, u"A", 1},
		{bytes({0xED, 0xA0, 0x80, 0x41}), 8, u"A", 1},
		{bytes({0xF4, 0x90, 0x80, 0x80, 0x41}), 8, u"A", 1},
		{bytes({0xE2, 0x82}), 8, u"\u2080", 1},
		{bytes({0xC0, 0x80, 0x41}), 8, u"", 0},
		{bytes({0xC0, 0x41}), 8, u"", 0},
		{bytes({0xE0, 0x80, 0x80, 0x41}), 8, u"", 0},
		{bytes({0xF8, 0xFF, 0x41}), 8, u"A", 1},
		// A pair that fits but leaves no room for the terminator gives way whole.
		{bytes({0x41, 0xF0, 0x9F, 0x98, 0x80}), 3, u"A", 0},
	};
	// A stray 80 is skipped. C3 cut short by A keeps its bits as U+00C0, and the A follows. C1 81
	// is accepted as an overlong A. A surrogate or a value above 10FFFF is dropped. C0 80, C0 41
	// and E0 80 80 all decode to 0, which ends the text with result 0.
	for (const auto& c : cases) {
		auto o = run(char_to_uchar, c.source, c.capacity);
		EXPECT_EQ(o.result, c.result) << testing::PrintToString(c.source);
		EXPECT_EQ(o.text, c.text) << testing::PrintToString(c.source);
		EXPECT_TRUE(o.terminated_within && o.guard_intact);
	}
}

// The wide form keeps what the UTF-16 form drops: D800 and 110000 come through, and F7 BF BF BF
// reaches 1FFFFF. Capacity 8 always fits, so the result equals the text length.
TEST(Utf, Utf8ToWide)
{
	struct {
		std::string source;
		std::wstring text;
	} cases[] = {
		{bytes({0xED, 0xA0, 0x80, 0x41}), L"\xD800" L"A"},
		{bytes({0xF4, 0x90, 0x80, 0x80, 0x41}), L"\x110000" L"A"},
		{bytes({0xF7, 0xBF, 0xBF, 0xBF}), L"\x1FFFFF"},
		{bytes({0xE2, 0x82}), L"\x2080"},
		{bytes({0xC0, 0x41}), L""},
		{bytes({0x41, 0xE2, 0x82, 0xAC}), L"A\x20AC"},
	};
	for (const auto& c : cases) {
		auto o = run(char_to_wchar, c.source, 8);
		EXPECT_EQ(o.text, c.text) << testing::PrintToString(c.source);
		EXPECT_EQ(o.result, c.text.size());
	}
}

// Capacity 3 cannot hold "A", three bytes for U+20AC and a terminator, so only "A" remains with
// result 0. A lone low surrogate is dropped, and a high one at the end yields nothing. D83D before
// A becomes the code point with its low half zero (F0 9F 90 80), then the A.
TEST(Utf, Utf16ToUtf8)
{
	struct {
		std::u16string source;
		size_t capacity;
		std::string text;
		size_t result;
	} cases[] = {
		{u"A\u20AC\xD83D\xDE00", 16, bytes({0x41, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), 8},
		{u"A\u20AC", 3, "A", 0},
		{u"A\u00E9", 4, bytes({0x41, 0xC3, 0xA9}), 3},
		{u"A\u00E9", 3, "A", 0},
		{u"A\xDE00" u"B", 8, "AB", 2},
		{u"\xD83D" u"A", 8, bytes({0xF0, 0x9F, 0x90, 0x80, 0x41}), 5},
		{u"A\xD83D", 8, "A", 1},
		{u"", 1, "", 0},
	};
	for (const auto& c : cases) {
		auto o = run(uchar_to_char, c.source, c.capacity);
		EXPECT_EQ(o.result, c.result);
		EXPECT_EQ(o.text, c.text);
		EXPECT_TRUE(o.terminated_within && o.guard_intact);
	}
}

// Each value is encoded on its own: D800 in three bytes and 110000 in four. Above 1FFFFF the bits
// over 20 are lost, so 200041 encodes like 41 in four bytes and FFFFFFFF like 1FFFFF.
TEST(Utf, WideToUtf8)
{
	struct {
		std::wstring source;
		std::string text;
	} cases[] = {
		{L"A\x1F600", bytes({0x41, 0xF0, 0x9F, 0x98, 0x80})},
		{L"\xD800", bytes({0xED, 0xA0, 0x80})},
		{L"\x110000", bytes({0xF4, 0x90, 0x80, 0x80})},
		{L"\x200041", bytes({0xF0, 0x80, 0x81, 0x81})},
		{std::wstring(1, wchar_t(0xFFFFFFFF)), bytes({0xF7, 0xBF, 0xBF, 0xBF})},
	};
	for (const auto& c : cases) {
		auto o = run(wchar_to_char, c.source, 16);
		EXPECT_EQ(o.text, c.text);
		EXPECT_EQ(o.result, c.text.size());
	}
}

// A zero capacity or a null pointer returns 0 and leaves the '#' in place, so no terminator is
// written in these cases.
TEST(Utf, NullArgumentsAndZeroCapacityWriteNothing)
{
	char16_t units[2] = {u'#', u'#'};
	EXPECT_EQ(char_to_uchar(units, 0, "A"), 0u);
	EXPECT_EQ(char_to_uchar(nullptr, 2, "A"), 0u);
	EXPECT_EQ(char_to_uchar(units, 2, nullptr), 0u);
	EXPECT_EQ(units[0], u'#');
	char narrow[2] = {'#', '#'};
	EXPECT_EQ(uchar_to_char(narrow, 0, u"A"), 0u);
	EXPECT_EQ(wchar_to_char(narrow, 2, nullptr), 0u);
	EXPECT_EQ(narrow[0], '#');
	wchar_t wide[2] = {L'#', L'#'};
	EXPECT_EQ(char_to_wchar(wide, 0, "A"), 0u);
	EXPECT_EQ(wide[0], L'#');
}

// Simple reference encoders for valid text.
std::string utf8_of(const std::u32string& points)
{
	std::string text;
	// The forms hold 7, 11, 16 and 21 bits. C0, E0 and F0 mark a lead of two, three and four
	// bytes, and each continuation byte carries six bits under 80.
	for (char32_t c : points) {
		if (c < 0x80) {
			text += char(c);
		} else if (c < 0x800) {
			text += char(0xC0 | c >> 6);
			text += char(0x80 | (c & 0x3F));
		} else if (c < 0x10000) {
			text += char(0xE0 | c >> 12);
			text += char(0x80 | (c >> 6 & 0x3F));
			text += char(0x80 | (c & 0x3F));
		} else {
			text += char(0xF0 | c >> 18);
			text += char(0x80 | (c >> 12 & 0x3F));
			text += char(0x80 | (c >> 6 & 0x3F));
			text += char(0x80 | (c & 0x3F));
		}
	}
	return text;
}

std::u16string utf16_of(const std::u32string& points)
{
	std::u16string text;
	for (char32_t c : points) {
		if (c < 0x10000) {
			text += char16_t(c);
		} else {
			// A point above FFFF first loses 10000, leaving 20 bits: the high ten go with D800 and
			// the low ten with DC00. For example, 1F600 gives D83D DE00.
			text += char16_t(0xD800 + ((c - 0x10000) >> 10));
			text += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
		}
	}
	return text;
}

std::u32string random_scalar_values(std::mt19937& generator, size_t count)
{
	std::u32string points;
	while (points.size() < count) {
		// The four ranges are equally likely, so multi-byte characters appear as often as ASCII.
		// Values start at 1 because a 0 would end the text, and surrogates are refused so only
		// scalar values remain.
		uint32_t range = generator() % 4;
		uint32_t limit = range == 0 ? 0x80 : range == 1 ? 0x800 : range == 2 ? 0x10000 : 0x110000;
		char32_t c = char32_t(1 + generator() % (limit - 1));
		if (c < 0xD800 || c > 0xDFFF)
			points += c;
	}
	return points;
}

TEST(Utf, ValidTextAgreesWithReferenceEncoders)
{
	std::mt19937 generator(11);
	for (int round = 0; round < 300; ++round) {
		std::u32string points = random_scalar_values(generator, generator() % 40);
		std::string utf8 = utf8_of(points);
		std::u16string utf16 = utf16_of(points);
		std::wstring wide(points.begin(), points.end());
		// Each capacity is the exact length plus one, the smallest that converts fully, so a
		// converter that needed more room would return a shorter text.
		EXPECT_EQ(run(char_to_uchar, utf8, utf16.size() + 1).text, utf16);
		EXPECT_EQ(run(char_to_wchar, utf8, wide.size() + 1).text, wide);
		EXPECT_EQ(run(uchar_to_char, utf16, utf8.size() + 1).text, utf8);
		EXPECT_EQ(run(wchar_to_char, wide, utf8.size() + 1).text, utf8);
	}
}

// For every capacity: nothing written at or past it, terminated within it,
// exact exactly from n + 1 on, and a shorter result is a prefix of the text.
template <typename Out, typename In>
void check_capacities(converter<Out, In> convert, const std::basic_string<In>& source)
{
	// The buffer is large enough for the whole text, and the assertion below requires the result
	// to equal its length n.
	auto full = run<Out, In>(convert, source, source.size() * 4 + 8);
	size_t n = full.text.size();
	ASSERT_EQ(full.result, n);
	// Capacities run from 1, where only the terminator fits, to n + 2. For example, n = 3 must
	// give 0 for capacities 1 to 3 and 3 for capacities 4 and 5, and every shorter text must be a
	// prefix of the full one.
	for (size_t capacity = 1; capacity <= n + 2; ++capacity) {
		auto o = run<Out, In>(convert, source, capacity);
		ASSERT_TRUE(o.guard_intact) << capacity;
		ASSERT_TRUE(o.terminated_within) << capacity;
		ASSERT_EQ(o.result, capacity >= n + 1 ? n : 0) << capacity;
		ASSERT_EQ(full.text.compare(0, o.text.size(), o.text), 0) << capacity;
	}
}

TEST(Utf, CapacityRuleOnRandomAndMalformedInput)
{
	std::mt19937 generator(12);
	// Odd rounds draw bytes from a list around the lead and continuation boundaries, and units
	// from D7F0 to D81F, across the start of the surrogates. Even rounds take any nonzero value.
	// For a third of wide units the value is any odd generator output, far beyond the code point
	// range.
	const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC3, 0xDF, 0xE0,
	                                     0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF7, 0xF8, 0xFF};
	for (int round = 0; round < 400; ++round) {
		size_t length = generator() % 24;
		std::string narrow;
		std::u16string units;
		std::wstring wide;
		for (size_t i = 0; i < length; ++i) {
			narrow += char(round % 2 ? interesting[generator() % sizeof interesting] : generator() % 255 + 1);
			units += char16_t(round % 2 ? 0xD7F0 + generator() % 0x30 : generator() % 0xFFFF + 1);
			wide += wchar_t(generator() % 3 ? generator() % 0x110000 + 1 : generator() | 1);
		}
		// Cutting at the first zero makes source.size() match what the converters read, which the
		// capacity loop relies on.
		narrow = narrow.c_str(); // the converters stop at the first zero anyway
		check_capacities(char_to_uchar, narrow);
		check_capacities(char_to_wchar, narrow);
		check_capacities(uchar_to_char, units);
		check_capacities(wchar_to_char, wide);
	}
}

// Well-formed UTF-8 as Unicode's table 3-7 defines it, and the maximal
// ill-formed parts that a decoder replaces with one U+FFFD each.
TEST(Utf, Utf8SequenceLength)
{
	// A maximal ill-formed part counts the bytes that could still begin a valid sequence. E2 82
	// gives 2 and F0 9F 98 41 gives 3. E0 80, ED A0 and F4 90 fail at their second byte, so they
	// give 1.
	struct {
		std::string bytes;
		size_t length;
		size_t ill_formed;
	} cases[] = {
		{"A", 1, 0},
		{bytes({0xC3, 0xA9}), 2, 0},
		{bytes({0xE2, 0x82, 0xAC}), 3, 0},
		{bytes({0xF0, 0x9F, 0x98, 0x80}), 4, 0},
		{bytes({0xF4, 0x8F, 0xBF, 0xBF}), 4, 0},    // U+10FFFF
		{bytes({0xEF, 0xBF, 0xBF}), 3, 0},          // U+FFFF, a noncharacter but well-formed
		{bytes({0x80}), 0, 1},                      // continuation without a lead
		{bytes({0xC0, 0xAF}), 0, 1},                // overlong: C0 and C1 never lead
		{bytes({0xC3}), 0, 1},                      // cut short by the end
		{bytes({0xC3, 0x41}), 0, 1},
		{bytes({0xE0, 0x80, 0x80}), 0, 1},          // overlong three-byte form
		{bytes({0xED, 0xA0, 0x80}), 0, 1},          // a surrogate
		{bytes({0xE2, 0x82}), 0, 2},                // the maximal part is two bytes
		{bytes({0xF0, 0x9F, 0x98, 0x41}), 0, 3},
		{bytes({0xF4, 0x90, 0x80, 0x80}), 0, 1},    // above U+10FFFF
		{bytes({0xF5, 0x80, 0x80, 0x80}), 0, 1},
		{bytes({0xFF}), 0, 1},
	};
	for (const auto& c : cases) {
		// 99 is no valid answer, so a call that leaves ill_formed unset fails, and a well-formed
		// sequence must set it to 0.
		size_t ill_formed = 99;
		const unsigned char* text = reinterpret_cast<const unsigned char*>(c.bytes.c_str());
		EXPECT_EQ(utf8_sequence_length(text, &ill_formed), c.length) << testing::PrintToString(c.bytes);
		EXPECT_EQ(ill_formed, c.ill_formed) << testing::PrintToString(c.bytes);
	}
}

// Only a % followed by two hex digits decodes, in either case, except %FF, which stays as three
// characters. In "%%41" the first % has no hex pair and is copied, and the second starts the
// escape. %00 puts a zero byte inside the text, and that byte is counted.
TEST(UrlDecode, Unbounded)
{
	struct {
		std::string src;
		std::string decoded;
	} cases[] = {
		{"a%41b+c", "aAb+c"}, {"%FF%ff%4", "%FF%ff%4"}, {"%zz%", "%zz%"}, {"", ""},
		{"%2f%2F", "//"},     {"%%41", "%A"},           {"%00x", std::string("\0x", 2)},
	};
	for (const auto& c : cases) {
		char out[32];
		EXPECT_EQ(ko_url_decode(out, c.src.c_str()), c.decoded.size()) << c.src;
		// Comparing one byte past the length also checks the terminator, which EXPECT_STREQ could
		// not do when the text holds a zero.
		EXPECT_EQ(std::string(out, c.decoded.size() + 1), c.decoded + '\0');
		std::string in_place = c.src;
		EXPECT_EQ(ko_url_decode(in_place.data(), in_place.data()), c.decoded.size());
		EXPECT_EQ(in_place.substr(0, c.decoded.size()), c.decoded);
	}
	char out[4];
	EXPECT_EQ(ko_url_decode(nullptr, "a"), 0u);
	EXPECT_EQ(ko_url_decode(out, nullptr), 0u);
}

TEST(UrlDecode, Bounded)
{
	struct {
		size_t size;
		const char* decoded;
		size_t result;
	} cases[] = {{4, "aAb", 3}, {3, "aA", 0}, {1, "", 0}, {16, "aAb", 3}};
	for (const auto& c : cases) {
		char out[16];
		EXPECT_EQ(ko_url_decode(out, c.size, "a%41b"), c.result) << c.size;
		EXPECT_STREQ(out, c.decoded);
	}
	char out[2] = {'#', '#'};
	// Size 0 writes nothing, so the '#' survives.
	EXPECT_EQ(ko_url_decode(out, 0, "a"), 0u);
	EXPECT_EQ(out[0], '#');
}

} // namespace
