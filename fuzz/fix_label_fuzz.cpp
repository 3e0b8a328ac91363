// fix_label: the label keeps the text's length, holds only ASCII letters,
// digits and '_', never starts with a digit, and the result is the label of
// the last '/'-separated component, moved back onto the '_' before a digit.
// Then unreserve_label with the names that C++ and the preprocessor reserve:
// it ends, within its room, on a label that nothing reserves, and changes
// only a label that was reserved.

#include "fuzz/check.h"
#include "builder/ko_resource_builder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool is_label_char(char c)
{
	return c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string text(reinterpret_cast<const char*>(data), size);
	text = text.c_str();
	if (text.empty())
		return 0;
	std::string original = text;
	char* result = ko_resource_builder::fix_label(text.data());
	check(text.size() == original.size() && text.c_str()[text.size()] == 0);
	for (char c : text)
		check(is_label_char(c));
	check(!(text[0] >= '0' && text[0] <= '9'));

	// A '/' in first place is overwritten before the walk: it separates nothing.
	size_t slash = original.rfind('/');
	size_t start = slash == std::string::npos || slash == 0 ? 0 : slash + 1;
	if (start == original.size() || (start > 0 && original[start] >= '0' && original[start] <= '9'))
		--start;
	check(result == text.data() + start);
	check(!(*result >= '0' && *result <= '9'));
	for (size_t i = 0; i < text.size(); ++i) {
		bool kept = (original[i] >= '0' && original[i] <= '9') || (original[i] >= 'A' && original[i] <= 'Z')
			|| (original[i] >= 'a' && original[i] <= 'z');
		check(text[i] == (kept && !(i == 0 && original[i] < 'A') ? original[i] : '_'));
	}

	std::string label = text + std::string(LABEL_ROOM + 1, '\0');
	size_t prepended = 0;
	const char* reason = unreserve_label(label.data(), prepended, label_reserved_by);
	size_t length = strlen(label.c_str());
	check(!label_reserved_by(label.c_str()));
	check((reason != nullptr) == (label_reserved_by(text.c_str()) != nullptr));
	check(length <= text.size() + prepended + LABEL_ROOM);
	check(label.compare(0, length, (prepended ? "_" : "") + text + std::string(length - prepended - text.size(), '_'))
	      == 0);
	return 0;
}
