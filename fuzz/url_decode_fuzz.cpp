// Both forms of ko_url_decode: decoding in place gives what decoding into
// another buffer gives, and the bounded form agrees with the unbounded one
// whenever the text fits (else it returns 0 with a terminated prefix), never
// writing past its size (it writes size - 1 decoded bytes and the
// terminator). Input: one size byte, then the text.

#include "fuzz/check.h"
#include "lib/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	size_t bound = data[0];
	std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
	source = source.c_str();

	std::vector<char> out(source.size() + 1, '#');
	size_t length = ko_url_decode(out.data(), source.c_str());
	check(length <= source.size());
	check(out[length] == 0);
	std::string decoded(out.data(), length);

	std::string in_place = source;
	check(ko_url_decode(in_place.data(), in_place.data()) == length);
	check(in_place.compare(0, length, decoded) == 0 && in_place[length] == 0);

	std::vector<char> bounded(bound + 8, '#');
	size_t result = ko_url_decode(bounded.data(), bound, source.c_str());
	for (size_t i = bound; i < bounded.size(); ++i)
		check(bounded[i] == '#');
	if (bound == 0) {
		check(result == 0);
		return 0;
	}
	// "%00" decodes to a zero byte, so lengths come from the results, not strlen.
	if (length + 1 <= bound) {
		check(result == length);
		check(memcmp(bounded.data(), decoded.data(), length) == 0 && bounded[length] == 0);
	} else {
		check(result == 0);
		check(memcmp(bounded.data(), decoded.data(), bound - 1) == 0 && bounded[bound - 1] == 0);
	}
	return 0;
}
