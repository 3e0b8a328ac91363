#pragma once

#include <cstdint>

inline constexpr uint32_t FNV1A_BASIS_32 = 2166136261u;
inline constexpr uint32_t FNV1A_PRIME_32 = 16777619u;
inline constexpr uint64_t FNV1A_BASIS_64 = 0xcbf29ce484222325;
inline constexpr uint64_t FNV1A_PRIME_64 = 0x100000001b3;

// FNV-1a over the bytes of a C string, continuing from `hash` (the offset
// basis, for a fresh hash), in 32 or 64 bits: for names that the generator
// keeps stable from run to run.
template <typename Word>
Word fnv1a(Word hash, const char* text)
{
	static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
	constexpr Word prime = sizeof(Word) == 4 ? Word(FNV1A_PRIME_32) : Word(FNV1A_PRIME_64);
	for (; *text; ++text)
		hash = (hash ^ static_cast<unsigned char>(*text)) * prime;
	return hash;
}
