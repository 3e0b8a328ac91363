/*
 * Checks that content_hash gives the same 32-digit result for one input fed in pieces of different
 * sizes. It also checks that zero runs of lengths 0 to 69, and one-bit changes to a 64-byte text,
 * all give different digests.
 */
#include "builder/ko_resource_builder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace {

std::string hash_of(const std::string& bytes, size_t piece)
{
	// Pieces are consecutive and the last one is shorter when piece does not divide the size: 1000
	// bytes in 33s are 30 pieces of 33 and one of 10.
	content_hash hash;
	for (size_t at = 0; at < bytes.size(); at += piece)
		hash.add(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
	char digest[33];
	hash.finish(digest);
	return digest;
}

TEST(ContentHash, PiecesOfAnySizeGiveTheHashOfTheWhole)
{
	std::mt19937 generator(7);
	std::string bytes(1000, '\0');
	for (char& byte : bytes)
		byte = char(generator());
	std::string whole = hash_of(bytes, bytes.size());
	EXPECT_EQ(whole.size(), 32u);
	for (size_t piece : {1, 3, 7, 8, 31, 32, 33, 500})
		EXPECT_EQ(hash_of(bytes, piece), whole) << piece;
}

// Contents that differ in a byte or in length (zeros included) differ.
TEST(ContentHash, NearContentsHashApart)
{
	// One set holds every digest, so a clash between any two cases fails, not only between
	// neighbours.
	std::set<std::string> seen;
	for (size_t length = 0; length < 70; ++length)
		EXPECT_TRUE(seen.insert(hash_of(std::string(length, '\0'), 64)).second) << length;
	std::string text(64, 'a');
	for (size_t at = 0; at < text.size(); ++at) {
		std::string changed = text;
		changed[at] ^= 1;
		EXPECT_TRUE(seen.insert(hash_of(changed, 64)).second) << at;
	}
}

} // namespace
