/*
 * A two-lane 64-bit hash of a byte stream. add mixes each whole 8-byte little-endian word into the
 * two states, first and second, and keeps a tail shorter than a word in pending. total counts
 * every byte passed in. finish works on copies of the states: it mixes in the zero-padded tail,
 * folds in total, and writes 32 hex digits.
 */
#include "builder/ko_resource_builder.h"

#include <cstring>

namespace {

constexpr uint64_t K1 = 0x9e3779b97f4a7c15;
constexpr uint64_t K2 = 0xc2b2ae3d27d4eb4f;
constexpr uint64_t K3 = 0x165667b19e3779f9;

uint64_t rotate(uint64_t x, int bits)
{
	// Only called with 27, 31 and 32 here; a count of 0 or 64 would make one of the shifts
	// undefined.
	return x << bits | x >> (64 - bits);
}

uint64_t load_le64(const unsigned char* p)
{
	// Starts from p[7], so p[0] lands in the lowest byte whatever the host order: the bytes 01 02
	// … 08 give 0x0807060504030201.
	uint64_t word = 0;
	for (int i = 7; i >= 0; --i)
		word = word << 8 | p[i];
	return word;
}

// Every bit of the result depends on every bit of `x`.
uint64_t avalanche(uint64_t x)
{
	x ^= x >> 33;
	x *= 0xff51afd7ed558ccd;
	x ^= x >> 33;
	x *= 0xc4ceb9fe1a85ec53;
	x ^= x >> 33;
	return x;
}

} // namespace

void content_hash::mix(uint64_t word)
{
	first = rotate((first ^ word) * K1, 31) * K2;
	// The second lane takes in the new first, so the two halves of the digest are not independent.
	second = rotate(second + word * K3, 27) * K1 ^ first;
}

void content_hash::add(const unsigned char* bytes, size_t length)
{
	total += length;
	while (length > 0 && pending_length > 0) {
		pending[pending_length++] = *bytes++;
		--length;
		if (pending_length == 8) {
			mix(load_le64(pending));
			pending_length = 0;
		}
	}
	for (; length >= 8; bytes += 8, length -= 8)
		mix(load_le64(bytes));
	memcpy(pending, bytes, length);
	pending_length = length;
}

void content_hash::finish(char* out) const
{
	uint64_t a = first, b = second;
	// Zero-padding makes "a" and "a\0" give the same last word, so only total, folded in below,
	// tells them apart.
	if (pending_length > 0) {
		unsigned char last[8] = {};
		memcpy(last, pending, pending_length);
		uint64_t word = load_le64(last);
		a = rotate((a ^ word) * K1, 31) * K2;
		b = rotate(b + word * K3, 27) * K1 ^ a;
	}
	a = avalanche(a ^ total);
	b = avalanche(b ^ rotate(total, 32) ^ a);
	a = avalanche(a + b);
	static const char digits[] = "0123456789abcdef";
	// Writes the most significant nibble first: out[0..15] come from a and out[16..31] from b, and
	// out must hold 33 chars.
	for (int i = 0; i < 16; ++i) {
		out[i] = digits[a >> (60 - 4 * i) & 15];
		out[16 + i] = digits[b >> (60 - 4 * i) & 15];
	}
	out[32] = 0;
}
