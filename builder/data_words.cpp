#include "builder/ko_resource_builder.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint64_t ONES = 0x0101010101010101;
constexpr size_t WORDS_PER_LINE = 400;

// Each byte of `nibbles` (0 to 15) becomes its lower-case hex digit:
// '0' + v, plus 39 more ('a' - '0' - 10) when v + 6 carries into bit 4.
uint64_t nibbles_to_digits(uint64_t nibbles)
{
	uint64_t letters = ((nibbles + 6 * ONES) >> 4) & ONES;
	return nibbles + '0' * ONES + letters * 39;
}

// The 8 digits of the four bytes b0 b1 b2 b3 of `bytes` (b0 lowest) in the
// order hi(b0) lo(b0) hi(b1) ... lo(b3), first digit in the lowest byte.
uint64_t spread_digits(uint32_t bytes)
{
	uint64_t x = bytes;
	x = (x | x << 16) & 0x0000FFFF0000FFFF;
	x = (x | x << 8) & 0x00FF00FF00FF00FF; // byte k now at byte 2k
	uint64_t high = (x >> 4) & 0x000F000F000F000F;
	uint64_t low = (x & 0x000F000F000F000F) << 8;
	return nibbles_to_digits(high | low);
}

uint32_t load_le32(const unsigned char* p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Packed characters are written in reading order, lowest byte first.
void store_packed(char* out, uint64_t packed)
{
	if constexpr (std::endian::native == std::endian::big)
		packed = __builtin_bswap64(packed);
	memcpy(out, &packed, sizeof packed);
}

uint32_t hex_pair(unsigned char b)
{
	uint32_t nibbles = uint32_t(b >> 4) | uint32_t(b & 15) << 8;
	return uint32_t(nibbles_to_digits(nibbles)) & 0xFFFF;
}

} // namespace

uint32_t ko_resource_builder::byte_to_hex_str(unsigned char b)
{
	return '\\' | 'x' << 8 | hex_pair(b) << 16;
}

uint32_t ko_resource_builder::byte_to_hex(unsigned char b)
{
	return '0' | 'x' << 8 | hex_pair(b) << 16;
}

uint64_t ko_resource_builder::char4_to_hex(const unsigned char* p)
{
	return spread_digits(__builtin_bswap32(load_le32(p)));
}

uint64_t ko_resource_builder::char4_to_hex_be(const unsigned char* p)
{
	return spread_digits(load_le32(p));
}

char* data_words_to_text(const unsigned char* data, size_t length, bool big_endian, char* out, char* out_end)
{
	size_t words = (length + 7) / 8;
	for (size_t i = 0; i < words; ++i, data += 8) {
		if (out_end - out < 18)
			return nullptr;
		out[0] = '0';
		out[1] = 'x';
		if (big_endian) {
			store_packed(out + 2, ko_resource_builder::char4_to_hex_be(data));
			store_packed(out + 10, ko_resource_builder::char4_to_hex_be(data + 4));
		} else {
			store_packed(out + 2, ko_resource_builder::char4_to_hex(data + 4));
			store_packed(out + 10, ko_resource_builder::char4_to_hex(data));
		}
		out += 18;
		if (i + 1 == words)
			break;
		bool line_end = (i + 1) % WORDS_PER_LINE == 0;
		size_t separator = line_end ? 4 : 2;
		if (size_t(out_end - out) < separator)
			return nullptr;
		memcpy(out, line_end ? ",\n\t\t" : ", ", separator);
		out += separator;
	}
	return out;
}
