/*
 * Tests data_words_to_text, which turns bytes into a list of "0x"-prefixed 64-bit hex words
 * separated by commas, and the packed hex helpers of ko_resource_builder. The portable results are
 * checked against fixed cases and against snprintf output on random bytes. Where the CPU has it,
 * the AVX-512 path is checked against the portable one at every length up to 4100, and across 2
 * MiB pieces joined as the tool joins them. Each input is padded with zeros to whole words before
 * conversion, and the output end is passed explicitly.
 */
#include "builder/ko_resource_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

// Unpacks the low `characters` bytes of `value`, least significant first, so a helper whose byte 0
// is '0' reads as "0xff".
std::string packed(uint64_t value, size_t characters)
{
	std::string text;
	for (size_t i = 0; i < characters; ++i)
		text += char(value >> (8 * i));
	return text;
}

// Reference: every word printed with snprintf, separated as the output is.
std::string reference_words(const std::string& bytes, bool big_endian)
{
	std::string text;
	// Words round up: 9 bytes give 2 words, the second holding one byte and seven zeros.
	size_t words = (bytes.size() + 7) / 8;
	for (size_t i = 0; i < words; ++i) {
		unsigned long long value = 0;
		for (size_t k = 0; k < 8; ++k) {
			unsigned long long byte = i * 8 + k < bytes.size() ? static_cast<unsigned char>(bytes[i * 8 + k]) : 0;
			// Little-endian puts byte k at bits 8k, so "ABC" reads 0x0000000000434241; big-endian
			// puts it at 8*(7-k), giving 0x4142430000000000.
			value |= byte << (big_endian ? 8 * (7 - k) : 8 * k);
		}
		char word[19];
		snprintf(word, sizeof word, "0x%016llx", value);
		text += word;
		// After every 400th word the separator breaks the line and indents two tabs; no separator
		// follows the last word.
		if (i + 1 < words)
			text += (i + 1) % 400 == 0 ? ",\n\t\t" : ", ";
	}
	return text;
}

std::string convert(const std::string& bytes, bool big_endian)
{
	std::string padded = bytes;
	// The converter reads whole words, so the tail is zero-padded here while the unpadded length
	// is passed.
	padded.resize((bytes.size() + 7) / 8 * 8, '\0');
	// A word and its separator take 20 characters per 8 bytes, so 3 per byte plus slack always
	// fits.
	std::string text(bytes.size() * 3 + 64, '\0');
	char* end = data_words_to_text(reinterpret_cast<const unsigned char*>(padded.data()), bytes.size(), big_endian,
	                               text.data(), text.data() + text.size());
	EXPECT_NE(end, nullptr);
	text.resize(size_t(end - text.data()));
	return text;
}

TEST(DataWords, PackedHexOfOneByte)
{
	struct {
		unsigned char byte;
		const char* str;
		const char* hex;
	} cases[] = {{0x00, "\\x00", "0x00"}, {0xFF, "\\xff", "0xff"}, {0x0A, "\\x0a", "0x0a"}, {0xA5, "\\xa5", "0xa5"},
	             {0x9F, "\\x9f", "0x9f"}};
	for (const auto& c : cases) {
		EXPECT_EQ(packed(ko_resource_builder::byte_to_hex_str(c.byte), 4), c.str);
		EXPECT_EQ(packed(ko_resource_builder::byte_to_hex(c.byte), 4), c.hex);
	}
}

TEST(DataWords, PackedHexOfFourBytesInBothOrders)
{
	const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0x00, 0xAB, 0x9C};
	EXPECT_EQ(packed(ko_resource_builder::char4_to_hex(bytes), 8), "04030201");
	EXPECT_EQ(packed(ko_resource_builder::char4_to_hex_be(bytes), 8), "01020304");
	EXPECT_EQ(packed(ko_resource_builder::char4_to_hex(bytes + 4), 8), "9cab00ff");
	EXPECT_EQ(packed(ko_resource_builder::char4_to_hex_be(bytes + 4), 8), "ff00ab9c");
	// From bytes+1 the four bytes are 02 03 04 FF, so the helper reads without 4-byte alignment.
	EXPECT_EQ(packed(ko_resource_builder::char4_to_hex(bytes + 1), 8), "ff040302"); // unaligned
}

TEST(DataWords, WordsOfSmallInputs)
{
	// The empty input gives no text, and nine bytes give a whole second word of zeros for one
	// trailing byte.
	struct {
		std::string bytes;
		const char* little;
		const char* big;
	} cases[] = {
		{"", "", ""},
		{std::string(8, '\0'), "0x0000000000000000", "0x0000000000000000"},
		{std::string("\0\0\0\0\0\0\0\x80", 8), "0x8000000000000000", "0x0000000000000080"},
		{"\x01\x02\x03\x04\x05\x06\x07\x08", "0x0807060504030201", "0x0102030405060708"},
		{"ABC", "0x0000000000434241", "0x4142430000000000"},
		{"\x89PNG\r\n\x1a\n" + std::string(1, '\0'), "0x0a1a0a0d474e5089, 0x0000000000000000",
		 "0x89504e470d0a1a0a, 0x0000000000000000"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(convert(c.bytes, false), c.little);
		EXPECT_EQ(convert(c.bytes, true), c.big);
	}
}

TEST(DataWords, AgreesWithFormattedPrintingOnRandomBytes)
{
	std::mt19937 generator(7);
	// Lengths straddle word edges and the line break: 3200 bytes are exactly 400 words, 3201 and
	// 3208 give 401, 3209 gives 402.
	for (size_t length : {1u, 7u, 9u, 15u, 16u, 17u, 100u, 3199u, 3200u, 3201u, 3208u, 3209u, 10000u}) {
		std::string bytes(length, '\0');
		for (char& byte : bytes)
			byte = char(generator());
		EXPECT_EQ(convert(bytes, false), reference_words(bytes, false)) << length;
		EXPECT_EQ(convert(bytes, true), reference_words(bytes, true)) << length;
	}
}

TEST(DataWords, LineBreakAfterEvery400thWordOnly)
{
	std::string words400 = convert(std::string(400 * 8, 'a'), false);
	EXPECT_EQ(words400.find('\n'), std::string::npos);
	std::string words401 = convert(std::string(401 * 8, 'a'), false);
	// The 400th word ends at 399 × 20 + 18 = 7998; the four-character break adds 2 to the 401 × 20
	// − 2 = 8018 of plain separators, giving 8020.
	EXPECT_EQ(words401.find(",\n\t\t"), 400 * 20 - 2);
	EXPECT_EQ(words401.size(), 401 * 20 - 2 + 2);
}

TEST(DataWords, RefusesToPassTheEndOfTheOutput)
{
	unsigned char bytes[16] = {};
	char text[40];
	// Two words need 18 + 2 + 18 = 38 characters and no terminator, so ends at 37 or 19 give null
	// and an end at 38 is returned.
	EXPECT_EQ(data_words_to_text(bytes, 16, false, text, text + 37), nullptr);
	EXPECT_EQ(data_words_to_text(bytes, 16, false, text, text + 19), nullptr);
	EXPECT_EQ(data_words_to_text(bytes, 16, false, text, text + 38), text + 38);
}

} // namespace

namespace {

using converter = char* (*)(const unsigned char*, size_t, bool, char*, char*);

// Converts into a buffer of exactly the text's length, followed by a canary.
std::string convert_exactly(converter convert, const std::string& padded, size_t length, bool big_endian)
{
	size_t words = (length + 7) / 8;
	// 20 characters per word, less the final separator, plus 2 per line break: 401 words give 8020
	// − 2 + 2 = 8020, and no words give 0.
	size_t size = words == 0 ? 0 : words * 20 - 2 + (words - 1) / 400 * 2;
	std::string text(size + 64, '#');
	char* end = convert(reinterpret_cast<const unsigned char*>(padded.data()), length, big_endian, text.data(),
	                    text.data() + size);
	EXPECT_EQ(end, text.data() + size) << length;
	EXPECT_EQ(text.substr(size), std::string(64, '#')) << "written past the end, length " << length;
	text.resize(size);
	return text;
}

class DataWordsVector : public testing::Test {
protected:
	void SetUp() override
	{
		// Every test of this fixture is skipped on CPUs without AVX-512 VBMI.
		if (!data_words_avx512_supported())
			GTEST_SKIP() << "this CPU has no AVX-512 VBMI";
	}
};

TEST_F(DataWordsVector, AgreesWithPortablePathOnEveryLengthUpTo4100)
{
	std::mt19937 generator(5);
	std::string bytes(4104, '\0');
	for (char& byte : bytes)
		byte = char(generator());
	// 4100 bytes are 513 words, so the loop covers every tail length and crosses the break after
	// word 400.
	for (size_t length = 0; length <= 4100; ++length) {
		std::string padded = bytes.substr(0, length);
		padded.resize((length + 7) / 8 * 8, '\0');
		for (bool big_endian : {false, true}) {
			std::string vector = convert_exactly(data_words_to_text_avx512, padded, length, big_endian);
			std::string portable = convert_exactly(data_words_to_text_portable, padded, length, big_endian);
			ASSERT_EQ(vector, portable) << "length " << length << (big_endian ? " big-endian" : "");
		}
	}
	// Ties the portable path to the snprintf reference at 401 words, where a break occurs, so
	// agreement above also means agreement with the reference.
	EXPECT_EQ(convert_exactly(data_words_to_text_portable, bytes.substr(0, 3208), 3208, false),
	          reference_words(bytes.substr(0, 3208), false));
}

TEST_F(DataWordsVector, AgreesAcrossTheChunkBoundary)
{
	// As the tool converts a file: 2 MiB at a time, the chunks joined by ", ".
	const size_t chunk = 2 * 1024 * 1024;
	std::mt19937 generator(6);
	std::string bytes(chunk + 4104, '\0');
	for (char& byte : bytes)
		byte = char(generator());
	// Up to one chunk there is a single piece; beyond it the second piece runs from 1 byte to
	// 4100.
	for (size_t length : {chunk - 8, chunk - 1, chunk, chunk + 1, chunk + 8, chunk + 129, chunk + 4100}) {
		for (bool big_endian : {false, true}) {
			std::string texts[2];
			converter converters[2] = {data_words_to_text_avx512, data_words_to_text_portable};
			for (int c = 0; c < 2; ++c)
				for (size_t start = 0; start < length; start += chunk) {
					// Each piece is converted by its own call, as a separate list, with the
					// joining ", " added here.
					size_t piece = std::min(chunk, length - start);
					std::string padded = bytes.substr(start, piece);
					padded.resize((piece + 7) / 8 * 8, '\0');
					if (start > 0)
						texts[c] += ", ";
					texts[c] += convert_exactly(converters[c], padded, piece, big_endian);
				}
			ASSERT_EQ(texts[0], texts[1]) << "length " << length;
		}
	}
}

} // namespace
