#include "builder/ko_resource_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

constexpr size_t WORD_TEXT = 18;  // "0x" and 16 digits
constexpr size_t BLOCK_WORDS = 16; // one step of the vector kernel: 128 bytes in, 320 out

size_t text_length(size_t words)
{
	return words == 0 ? 0 : words * (WORD_TEXT + 2) - 2 + (words - 1) / WORDS_PER_LINE * 2;
}

char* put_word(const unsigned char* data, bool big_endian, char* out)
{
	out[0] = '0';
	out[1] = 'x';
	if (big_endian) {
		store_packed(out + 2, ko_resource_builder::char4_to_hex_be(data));
		store_packed(out + 10, ko_resource_builder::char4_to_hex_be(data + 4));
	} else {
		store_packed(out + 2, ko_resource_builder::char4_to_hex(data + 4));
		store_packed(out + 10, ko_resource_builder::char4_to_hex(data));
	}
	return out + WORD_TEXT;
}

char* put_separator(char* out)
{
	memcpy(out, ", ", 2);
	return out + 2;
}

// Writes `blocks` runs of 16 words, each word followed by ", ".
using block_writer = char* (*)(const unsigned char* data, size_t blocks, bool big_endian, char* out);

// Lines of 400 words; a line's last separator is ",\n\t\t", and the text's
// last word has none. The vector kernel writes whole blocks with a ", " after
// every word, so it takes only blocks whose last separator is right or is
// replaced by a line break; the words around them go one at a time.
char* convert(const unsigned char* data, size_t length, bool big_endian, char* out, char* out_end,
              block_writer blocks)
{
	size_t words = (length + 7) / 8;
	if (size_t(out_end - out) < text_length(words))
		return nullptr;
	for (size_t first = 0; first < words; first += WORDS_PER_LINE) {
		size_t line = std::min(WORDS_PER_LINE, words - first);
		bool last_line = first + line == words;
		size_t vector_words = last_line ? (line - 1) / BLOCK_WORDS * BLOCK_WORDS : line / BLOCK_WORDS * BLOCK_WORDS;
		const unsigned char* in = data + first * 8;
		if (blocks && vector_words > 0)
			out = blocks(in, vector_words / BLOCK_WORDS, big_endian, out);
		else
			vector_words = 0;
		for (size_t i = vector_words; i < line; ++i) {
			out = put_word(in + i * 8, big_endian, out);
			if (!last_line || i + 1 < line)
				out = put_separator(out);
		}
		if (!last_line) {
			memcpy(out - 2, ",\n\t\t", 4);
			out += 2;
		}
	}
	return out;
}

#if defined(__x86_64__)

// For each of the five 64-byte stores of a block: which nibble fills each
// byte (bit 6 picks the low nibbles), the template of "0x" and ", " around the
// digits, and the mask of the digit bytes. The nibbles come from one of three
// 64-byte windows of the block's 128 input bytes, at offsets 0, 32 and 64.
struct block_tables {
	uint8_t index[5][64];
	uint8_t text[5][64];
	uint64_t digits[5];
};

constexpr int STORE_WINDOW[5] = {0, 0, 1, 2, 2};

constexpr block_tables make_block_tables(bool big_endian)
{
	block_tables t = {};
	for (int k = 0; k < 5; ++k)
		for (int j = 0; j < 64; ++j) {
			int position = 64 * k + j;
			int word = position / 20;
			int r = position % 20;
			if (r >= 2 && r < 18) {
				int digit = r - 2;
				int byte = big_endian ? digit / 2 : 7 - digit / 2;
				int offset = 8 * word + byte - 32 * STORE_WINDOW[k];
				t.index[k][j] = uint8_t(offset + (digit % 2 ? 64 : 0));
				t.digits[k] |= uint64_t(1) << j;
			} else {
				t.text[k][j] = uint8_t(r < 2 ? "0x"[r] : ", "[r - 18]);
			}
		}
	return t;
}

// The lookup of the byte shuffle, once in each 16-byte lane.
constexpr char HEX_DIGITS_PER_LANE[65] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

constexpr block_tables LITTLE_ENDIAN_BLOCK = make_block_tables(false);
constexpr block_tables BIG_ENDIAN_BLOCK = make_block_tables(true);

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) char* blocks_avx512(const unsigned char* data, size_t blocks,
                                                                           bool big_endian, char* out)
{
	const block_tables& t = big_endian ? BIG_ENDIAN_BLOCK : LITTLE_ENDIAN_BLOCK;
	const __m512i nibble = _mm512_set1_epi8(0x0F);
	const __m512i digits = _mm512_loadu_si512(HEX_DIGITS_PER_LANE);
	__m512i index[5], text[5];
	for (int k = 0; k < 5; ++k) {
		index[k] = _mm512_loadu_si512(t.index[k]);
		text[k] = _mm512_loadu_si512(t.text[k]);
	}
	for (size_t b = 0; b < blocks; ++b, data += 128, out += 320) {
		__m512i high[3], low[3];
		for (int w = 0; w < 3; ++w) {
			__m512i bytes = _mm512_loadu_si512(data + 32 * w);
			high[w] = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble);
			low[w] = _mm512_and_si512(bytes, nibble);
		}
		for (int k = 0; k < 5; ++k) {
			__m512i nibbles = _mm512_permutex2var_epi8(high[STORE_WINDOW[k]], index[k], low[STORE_WINDOW[k]]);
			__m512i chars = _mm512_mask_shuffle_epi8(text[k], t.digits[k], digits, nibbles);
			_mm512_storeu_si512(out + 64 * k, chars);
		}
	}
	return out;
}

#endif

} // namespace

char* data_words_to_text_portable(const unsigned char* data, size_t length, bool big_endian, char* out, char* out_end)
{
	return convert(data, length, big_endian, out, out_end, nullptr);
}

bool data_words_avx512_supported()
{
#if defined(__x86_64__)
	static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
		&& __builtin_cpu_supports("avx512vbmi");
	return supported;
#else
	return false;
#endif
}

char* data_words_to_text_avx512(const unsigned char* data, size_t length, bool big_endian, char* out, char* out_end)
{
#if defined(__x86_64__)
	return convert(data, length, big_endian, out, out_end, blocks_avx512);
#else
	return convert(data, length, big_endian, out, out_end, nullptr);
#endif
}

char* data_words_to_text(const unsigned char* data, size_t length, bool big_endian, char* out, char* out_end)
{
	if (data_words_avx512_supported())
		return data_words_to_text_avx512(data, length, big_endian, out, out_end);
	return data_words_to_text_portable(data, length, big_endian, out, out_end);
}
