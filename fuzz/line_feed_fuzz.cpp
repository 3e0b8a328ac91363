// to_line_feed, narrow and UTF-16: CR LF and lone CRs become LF, nothing else
// changes, and the text is terminated at its new length.

#include "fuzz/check.h"
#include "lib/text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

template <typename Unit>
std::basic_string<Unit> reference(const std::basic_string<Unit>& text)
{
	std::basic_string<Unit> out;
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '\r') {
			out += text[i];
			continue;
		}
		out += Unit('\n');
		if (i + 1 < text.size() && text[i + 1] == '\n')
			++i;
	}
	return out;
}

template <typename Unit>
void check_form(std::basic_string<Unit> text)
{
	std::basic_string<Unit> expected = reference(text);
	size_t length = to_line_feed(text.data());
	check(length == expected.size());
	check(text.compare(0, length, expected) == 0 && text.c_str()[length] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string narrow(reinterpret_cast<const char*>(data), size);
	check_form(std::string(narrow.c_str()));
	std::u16string units;
	for (size_t i = 0; i + 1 < size; i += 2)
		units += char16_t(data[i] == 0x0D || data[i] == 0x0A ? data[i] : data[i] | data[i + 1] << 8);
	check_form(std::u16string(units.c_str()));
	return 0;
}
