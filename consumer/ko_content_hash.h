#pragma once

// A 128-bit hash of a file's bytes, added in pieces of any size: not for
// security, for telling two contents apart (a compiler cache keys on it, and
// a set's ETag is made of it, by the generator and by a set served from its
// directory alike).

#include <stddef.h>
#include <stdint.h>
#include <string.h>

class content_hash {
public:
	void add(const unsigned char* bytes, size_t length)
	{
		total += length;
		if (pending_length > 0) {
			size_t taken = length < BLOCK - pending_length ? length : BLOCK - pending_length;
			memcpy(pending + pending_length, bytes, taken);
			pending_length += taken;
			bytes += taken;
			length -= taken;
			if (pending_length < BLOCK)
				return;
			mix_block(pending);
			pending_length = 0;
		}
		for (; length >= BLOCK; bytes += BLOCK, length -= BLOCK)
			mix_block(bytes);
		memcpy(pending, bytes, length);
		pending_length = length;
	}
	// 32 lower-case hex digits and a terminator into `out`.
	void finish(char* out) const
	{
		uint64_t lanes_left[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
		if (pending_length > 0) { // the last block, zero-filled; the length tells it apart
			unsigned char last[BLOCK] = {};
			memcpy(last, pending, pending_length);
			for (int i = 0; i < 4; ++i)
				lanes_left[i] = mix(lanes_left[i], load_le64(last + 8 * i));
		}
		uint64_t a = avalanche(lanes_left[0] ^ rotate(lanes_left[1], 17) ^ total);
		uint64_t b = avalanche(lanes_left[2] ^ rotate(lanes_left[3], 43) ^ rotate(total, 32) ^ a);
		a = avalanche(a + b * K1);
		static const char digits[] = "0123456789abcdef";
		for (int i = 0; i < 16; ++i) {
			out[i] = digits[a >> (60 - 4 * i) & 15];
			out[16 + i] = digits[b >> (60 - 4 * i) & 15];
		}
		out[32] = 0;
	}

private:
	static constexpr size_t BLOCK = 32;
	static constexpr uint64_t K1 = 0x9e3779b97f4a7c15;
	static constexpr uint64_t K2 = 0xc2b2ae3d27d4eb4f;
	uint64_t lanes[4] = {0x243f6a8885a308d3, 0x13198a2e03707344, 0xa4093822299f31d0, 0x082efa98ec4e6c89};
	uint64_t total = 0;
	unsigned char pending[BLOCK] = {};
	size_t pending_length = 0;

	static uint64_t rotate(uint64_t x, int bits) { return x << bits | x >> (64 - bits); }
	static uint64_t load_le64(const unsigned char* p)
	{
		uint64_t word = 0;
		for (int i = 7; i >= 0; --i)
			word = word << 8 | p[i];
		return word;
	}
	// Every bit of the result depends on every bit of `x`.
	static uint64_t avalanche(uint64_t x)
	{
		x ^= x >> 33;
		x *= 0xff51afd7ed558ccd;
		x ^= x >> 33;
		x *= 0xc4ceb9fe1a85ec53;
		x ^= x >> 33;
		return x;
	}
	static uint64_t mix(uint64_t lane, uint64_t word) { return rotate(lane ^ word * K2, 31) * K1; }
	// Four lanes that take a word each from every block of 32 bytes: their
	// multiplications do not wait for one another.
	void mix_block(const unsigned char* block)
	{
		for (int i = 0; i < 4; ++i)
			lanes[i] = mix(lanes[i], load_le64(block + 8 * i));
	}
};
