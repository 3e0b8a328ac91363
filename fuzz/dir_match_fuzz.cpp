// ko_dir::match against a reference that states the same rules over indices.
// Input: the pattern, a zero byte, then the entry's name.

#include "fuzz/check.h"
#include "lib/dir.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Matches greedily with no backtracking: a '*' followed by a character jumps to the first copy of
// that character at or after n and consumes both. So "*b" matches "aab" (found 2, n 3, both ends
// reached), while "*a" fails on "aa" (found 0, n 1, pattern ends with 'a' left).
bool reference_match(const std::string& pattern, const std::string& name)
{
	size_t p = 0, n = 0;
	for (;;) {
		// Reading past either end gives 0, as a C string's terminator would.
		char pc = p < pattern.size() ? pattern[p] : 0;
		char nc = n < name.size() ? name[n] : 0;
		if (pc == 0)
			return nc == 0;
		if (pc == nc) {
			++p;
			++n;
		} else if (pc == '*') {
			char after = p + 1 < pattern.size() ? pattern[p + 1] : 0;
			// A trailing '*' matches whatever is left, including nothing.
			if (after == 0)
				return true;
			if (nc == 0)
				return false;
			size_t found = name.find(after, n);
			if (found == std::string::npos)
				return false;
			n = found + 1;
			p += 2;
		} else if (pc == '?' && nc != 0) {
			++p;
			++n;
		} else {
			return false;
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const char* bytes = reinterpret_cast<const char*>(data);
	const char* zero = static_cast<const char*>(memchr(bytes, 0, size));
	if (!zero)
		return 0;
	std::string pattern(bytes, size_t(zero - bytes));
	std::string name(zero + 1, size - pattern.size() - 1);
	// Cuts the name at its first zero byte and at 255 bytes, leaving room for the terminator.
	name = name.substr(0, 255).c_str();

	dirent entry = {};
	memcpy(entry.d_name, name.c_str(), name.size() + 1);
	ko_dir listing;
	// A new listing has no current entry, so nothing matches.
	check(!listing.match(pattern.c_str())); // no current entry
	listing.current = &entry;
	check(listing.match(pattern.c_str()) == reference_match(pattern, name));
	check(!listing.match(nullptr));
	// Leaves the listing with no pointer to the local entry.
	listing.current = nullptr;
	return 0;
}
