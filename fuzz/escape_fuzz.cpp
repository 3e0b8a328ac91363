// escape_string_literal: the escaped text holds no raw quote, backslash or
// control byte outside its escapes, and reading it back as a C++ string
// literal gives exactly the original bytes. Too small a buffer gives 0.

#include "fuzz/check.h"
#include "builder/ko_resource_builder.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The value of a string literal's body, with the escapes the escaper writes.
std::string read_literal(const std::string& body)
{
	std::string value;
	for (size_t i = 0; i < body.size(); ++i) {
		unsigned char c = static_cast<unsigned char>(body[i]);
		check(c != '"' && c >= 0x20 && c != 0x7F);
		if (c != '\\') {
			value += char(c);
			continue;
		}
		char next = body.at(++i);
		if (next == '\\' || next == '"') {
			value += next;
		} else {
			int octal = 0;
			for (int k = 0; k < 3; ++k) {
				char digit = body.at(i + size_t(k));
				check(digit >= '0' && digit <= '7');
				octal = octal * 8 + (digit - '0');
			}
			i += 2;
			value += char(octal);
		}
	}
	return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	size_t bound = data[0];
	std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
	text = text.c_str();

	std::vector<char> out(text.size() * 4 + 1);
	size_t length = escape_string_literal(out.data(), out.size(), text.c_str());
	check(length >= text.size() && out[length] == 0);
	std::string escaped(out.data(), length);
	check(read_literal(escaped) == text);

	std::vector<char> small(bound + 4, '#');
	size_t result = escape_string_literal(small.data(), bound, text.c_str());
	for (size_t i = bound; i < small.size(); ++i)
		check(small[i] == '#');
	if (length + 1 <= bound)
		check(result == length && escaped == small.data());
	else
		check(result == 0 && (bound == 0 || small[0] == 0));
	return 0;
}
