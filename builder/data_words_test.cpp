#include "builder/ko_resource_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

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
	size_t words = (bytes.size() + 7) / 8;
	for (size_t i = 0; i < words; ++i) {
		unsigned long long value = 0;
		for (size_t k = 0; k < 8; ++k) {
			unsigned long long byte = i * 8 + k < bytes.size() ? static_cast<unsigned char>(bytes[i * 8 + k]) : 0;
			value |= byte << (big_endian ? 8 * (7 - k) : 8 * k);
		}
		char word[19];
		snprintf(word, sizeof word, "0x%016llx", value);
		text += word;
		if (i + 1 < words)
			text += (i + 1) % 400 == 0 ? ",\n\t\t" : ", ";
	}
	return text;
}

std::string convert(const std::string& bytes, bool big_endian)
{
	std::string padded = bytes;
	padded.resize((bytes.size() + 7) / 8 * 8, '\0');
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
	EXPECT_EQ(packed(ko_resource_builder::char4_to_hex(bytes + 1), 8), "ff040302"); // unaligned
}

TEST(DataWords, WordsOfSmallInputs)
{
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
	EXPECT_EQ(words401.find(",\n\t\t"), 400 * 20 - 2);
	EXPECT_EQ(words401.size(), 401 * 20 - 2 + 2);
}

TEST(DataWords, RefusesToPassTheEndOfTheOutput)
{
	unsigned char bytes[16] = {};
	char text[40];
	EXPECT_EQ(data_words_to_text(bytes, 16, false, text, text + 37), nullptr);
	EXPECT_EQ(data_words_to_text(bytes, 16, false, text, text + 19), nullptr);
	EXPECT_EQ(data_words_to_text(bytes, 16, false, text, text + 38), text + 38);
}

} // namespace
