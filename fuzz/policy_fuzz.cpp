// A set's serving policy on any path: the one-pass glob matcher agrees with
// matching by backtracking (on globs of few stars, where backtracking ends
// soon); a hashed name, a fallback and an Accept field are read within
// their bytes. Input: one byte (the glob's length, modulo 24), the glob,
// then the path, which is also read as an Accept field.

#include "consumer/ko_policy.h"
#include "fuzz/check.h"
#include "testing/backtracking_glob.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	size_t glob_size = std::min<size_t>(data[0] % 24, size - 1);
	// Copies of their own, so that a read past an end is caught.
	std::string glob(reinterpret_cast<const char*>(data + 1), glob_size);
	std::string path(reinterpret_cast<const char*>(data + 1 + glob_size), size - 1 - glob_size);

	bool matched = ko_glob_match(glob.data(), glob.size(), path.data(), path.size());
	bool plain = glob.find('\0') == std::string::npos && path.find('\0') == std::string::npos;
	if (plain && std::count(glob.begin(), glob.end(), '*') <= 4 && path.size() <= 256)
		check(matched == backtracking_glob_match(glob.c_str(), path.c_str()));

	ko_text text(path.data(), path.size());
	ko_is_hashed_name(text.last_component());
	const char* const globs[] = {glob.c_str()};
	ko_asset_policy policy = {};
	policy.fallback = "/index.html";
	policy.fallback_exclude = globs;
	policy.fallback_exclude_count = 1;
	bool falls_back = ko_falls_back(policy, text);
	check(!falls_back || !ko_policy_glob_matches(glob.c_str(), text));
	ko_accepts_html(path);
	return 0;
}
