#pragma once

// The hash of a URL path that an asset set's table is laid out by: the
// generator places every path with it, the program looks paths up with it,
// so both must compute it alike on any machine (the bytes are read in
// little-endian order whatever the byte order of either).

#include <stddef.h>
#include <stdint.h>

constexpr uint64_t ko_path_hash(const char* path, size_t length)
{
	constexpr uint64_t MULTIPLIER = 0x9fb21c651e98df25;
	uint64_t hash = 0x6a09e667f3bcc908 ^ (length * MULTIPLIER);
	while (length > 0) {
		size_t count = length < 8 ? length : 8;
		uint64_t word = 0;
		for (size_t i = 0; i < count; ++i)
			word |= uint64_t(static_cast<unsigned char>(path[i])) << (8 * i);
		hash = (hash ^ word) * MULTIPLIER;
		hash ^= hash >> 29;
		path += count;
		length -= count;
	}
	hash *= 0xbf58476d1ce4e5b9;
	return hash ^ (hash >> 32);
}
