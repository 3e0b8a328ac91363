// escape_string_literal and escape_wide_string_literal: the escaped text is
// well-formed UTF-8 (so every compiler takes it) and holds no raw quote,
// backslash or control byte outside its escapes; read back as a narrow
// literal it gives exactly the original bytes, as a wide one the original
// with each ill-formed part replaced. Too small a buffer gives 0.

#include "fuzz/check.h"
#include "builder/ko_resource_builder.h"
#include "lib/text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The value of a literal's body with the escapes the escapers write; \uFFFD
// reads as the three bytes of U+FFFD in UTF-8.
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
		} else if (next == 'u') {
			check(body.substr(i + 1, 4) == "FFFD");
			value += "\xEF\xBF\xBD";
			i += 4;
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

void check_well_formed(const std::string& text)
{
	const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
	while (*p) {
		size_t ill_formed = 0;
		size_t length = utf8_sequence_length(p, &ill_formed);
		check(length > 0);
		p += length;
	}
}

// The text with each maximal ill-formed part replaced by U+FFFD.
std::string replaced(const std::string& text)
{
	std::string value;
	const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
	while (*p) {
		size_t ill_formed = 0;
		size_t length = utf8_sequence_length(p, &ill_formed);
		if (length)
			value.append(reinterpret_cast<const char*>(p), length);
		else
			value += "\xEF\xBF\xBD";
		p += length ? length : ill_formed;
	}
	return value;
}

void check_escaper(size_t (*escape)(char*, size_t, const char*), const std::string& text, const std::string& value,
                   size_t bound)
{
	std::vector<char> out(text.size() * 6 + 1);
	size_t length = escape(out.data(), out.size(), text.c_str());
	check(out[length] == 0);
	std::string escaped(out.data(), length);
	check_well_formed(escaped);
	check(read_literal(escaped) == value);

	std::vector<char> small(bound + 4, '#');
	size_t result = escape(small.data(), bound, text.c_str());
	for (size_t i = bound; i < small.size(); ++i)
		check(small[i] == '#');
	if (length + 1 <= bound)
		check(result == length && escaped == small.data());
	else
		check(result == 0 && (bound == 0 || small[0] == 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	size_t bound = data[0];
	std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
	text = text.c_str();
	check_escaper(escape_string_literal, text, text, bound);
	check_escaper(escape_wide_string_literal, text, replaced(text), bound);
	return 0;
}
