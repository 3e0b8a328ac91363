#pragma once

// The hash of a URL path that an asset set's table is laid out by: the
// generator places every path with it, the program looks paths up with it,
// so both must compute it alike on any machine. Bytes are read in
// little-endian order whatever the byte order of either.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// `count` (4 or 8) bytes at `bytes` as a little-endian number.
inline uint64_t ko_path_hash_load(const char* bytes, size_t count)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	uint64_t word = 0;
	for (size_t i = 0; i < count; ++i)
		word |= uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
	return word;
#else
	if (count == 4) {
		uint32_t half;
		memcpy(&half, bytes, 4);
		return half;
	}
	uint64_t word;
	memcpy(&word, bytes, 8);
	return word;
#endif
}

// Two lanes take the words in turn, so that their multiplications overlap.
// The last words are read where the path ends, overlapping the ones before
// (the length, mixed in first, tells such paths apart); a path of fewer than
// 8 bytes is read as two overlapping halves, or bytes. The final mix spreads
// every bit of both lanes over the whole hash.
inline uint64_t ko_path_hash(const char* path, size_t length)
{
	constexpr uint64_t MULTIPLIER = 0x9fb21c651e98df25;
	uint64_t even = 0x6a09e667f3bcc908 ^ length;
	uint64_t odd = 0xbb67ae8584caa73b;
	const char* end = path + length;
	if (length > 16) {
		for (; end - path > 16; path += 16) {
			even = (even ^ ko_path_hash_load(path, 8)) * MULTIPLIER;
			odd = (odd ^ ko_path_hash_load(path + 8, 8)) * MULTIPLIER;
		}
		even = (even ^ ko_path_hash_load(end - 16, 8)) * MULTIPLIER;
		odd = (odd ^ ko_path_hash_load(end - 8, 8)) * MULTIPLIER;
	} else if (length >= 8) {
		even = (even ^ ko_path_hash_load(path, 8)) * MULTIPLIER;
		odd = (odd ^ ko_path_hash_load(end - 8, 8)) * MULTIPLIER;
	} else if (length >= 4) {
		even = (even ^ ko_path_hash_load(path, 4)) * MULTIPLIER;
		odd = (odd ^ ko_path_hash_load(end - 4, 4)) * MULTIPLIER;
	} else if (length > 0) {
		uint64_t bytes = uint64_t(static_cast<unsigned char>(path[0])) << 16
			| uint64_t(static_cast<unsigned char>(path[length / 2])) << 8 | static_cast<unsigned char>(end[-1]);
		even = (even ^ bytes) * MULTIPLIER;
	}
	uint64_t hash = even ^ (odd << 32 | odd >> 32);
	hash = (hash ^ (hash >> 33)) * 0xff51afd7ed558ccd;
	hash = (hash ^ (hash >> 33)) * 0xc4ceb9fe1a85ec53;
	return hash ^ (hash >> 33);
}
