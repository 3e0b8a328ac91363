#pragma once

#include <cstddef>
#include <cstdint>

// A 128-bit hash of a file's bytes, added in pieces of any size: not for
// security, for telling two contents apart (a compiler cache keys on it).
class content_hash {
public:
	void add(const unsigned char* bytes, size_t length);
	// 32 lower-case hex digits and a terminator into `out`.
	void finish(char* out) const;

private:
	static constexpr size_t BLOCK = 32;
	uint64_t lanes[4] = {0x243f6a8885a308d3, 0x13198a2e03707344, 0xa4093822299f31d0, 0x082efa98ec4e6c89};
	uint64_t total = 0;
	unsigned char pending[BLOCK] = {};
	size_t pending_length = 0;

	void mix_block(const unsigned char* block);
};

// The extension of the file that ko_compress keeps beside a file's
// compressed copies, "<path>.ko_hash": the content hash (32 hex digits, as
// content_hash writes them) of the bytes the copies were made from.
#define KO_VARIANT_HASH_EXTENSION "ko_hash"
