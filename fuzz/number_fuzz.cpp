// The number readers against a simple reference of the same grammar: value,
// end position and sentinel of every free-form reader, and the fixed-width
// readers against a digit-by-digit reference. The input is the text.

#include "fuzz/check.h"
#include "lib/number.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The expected result of one free-form read; digits tells whether any digit was consumed, which
// picks the value-or-sentinel case.
struct reference {
	uint64_t value;  // wraps like the readers
	size_t end;      // offset of the first character not consumed
	bool digits;
};

// Indexing at size() reads the string's terminating zero, so every loop stops there. For signed
// readers one leading '-', '+', ' ' or '\t' is taken as the sign, and only '-' negates. After
// blank skipping, "  - 5" stops at the space after '-' with digits false.
reference read(const std::string& text, bool is_signed, bool skip_blanks)
{
	size_t i = 0;
	if (skip_blanks)
		while (text[i] == ' ' || text[i] == '\t')
			++i;
	bool negative = false;
	if (is_signed && (text[i] == '-' || text[i] == '+' || text[i] == ' ' || text[i] == '\t'))
		negative = text[i++] == '-';
	size_t first = i;
	uint64_t value = 0;
	while (text[i] >= '0' && text[i] <= '9')
		value = value * 10 + uint64_t(text[i++] - '0');
	// Negation wraps in uint64_t, and T() narrows it back: "-1" gives UINT64_MAX, which reads as
	// -1 for int32_t.
	return {negative ? 0 - value : value, i, i != first};
}

// The plain reader returns the reference's value and end even when no digit was read. The
// validated reader must give the sentinel and leave end alone in that case.
template <typename T>
void check_reader(T (*plain_end)(const char*, const char**), T (*validated)(const char*, const char**),
                  const std::string& text, bool is_signed, bool skip_blanks, T sentinel)
{
	reference r = read(text, is_signed, skip_blanks);
	const char* end = nullptr;
	check(plain_end(text.c_str(), &end) == T(r.value));
	check(end == text.c_str() + r.end);
	// An end the reader never produces for this text, so any write to end shows.
	const char* untouched = text.c_str() - 1;
	end = untouched;
	T value = validated(text.c_str(), &end);
	if (r.digits) {
		check(value == T(r.value));
		check(end == text.c_str() + r.end);
	} else {
		check(value == sentinel);
		check(end == untouched);
	}
}

// Reads exactly count characters; any one outside the base, the terminator included, gives
// UINT32_MAX. In base 16 'B' is 11, while 'g' maps to 99 and fails.
uint32_t fixed(const std::string& text, size_t count, unsigned base)
{
	uint32_t value = 0;
	for (size_t i = 0; i < count; ++i) {
		char c = text[i];
		unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0')
			: base == 16 && c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
			: base == 16 && c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
			                                     : 99;
		if (digit >= base)
			return UINT32_MAX;
		value = value * base + digit;
		if (c == 0)
			return UINT32_MAX;
	}
	return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string text(reinterpret_cast<const char*>(data), size);
	// Cuts at the first zero byte so the readers and the references see the same text.
	text = text.c_str();
	check_reader(str_dec_uint32_end, str_dec_uint32_end_v, text, false, false, UINT32_NO_NUMBER);
	check_reader(str_dec_uint64_end, str_dec_uint64_end_v, text, false, false, UINT64_NO_NUMBER);
	check_reader(strPdec_uint32_end, strPdec_uint32_end_v, text, false, true, UINT32_NO_NUMBER);
	check_reader(strPdec_uint64_end, strPdec_uint64_end_v, text, false, true, UINT64_NO_NUMBER);
	check_reader(str_dec_int32_end, str_dec_int32_end_v, text, true, false, INT32_NO_NUMBER);
	check_reader(str_dec_int64_end, str_dec_int64_end_v, text, true, false, INT64_NO_NUMBER);
	check_reader(strPdec_int32_end, strPdec_int32_end_v, text, true, true, INT32_NO_NUMBER);
	check_reader(strPdec_int64_end, strPdec_int64_end_v, text, true, true, INT64_NO_NUMBER);
	// The forms without an end pointer must agree with the _end forms given null.
	check(str_dec_int32(text.c_str()) == str_dec_int32_end(text.c_str(), nullptr));
	check(str_dec_uint64_v(text.c_str()) == str_dec_uint64_end_v(text.c_str(), nullptr));

	const char* p = text.c_str();
	check(str6dec_uint32(p) == fixed(text, 6, 10));
	check(str4hex_uint32(p) == fixed(text, 4, 16));
	// Narrowing forms: a failed str4hex_uint16 or a failed two-digit uint8 read shows as the low
	// bits of UINT32_MAX.
	check(str4hex_uint16(p) == uint16_t(fixed(text, 4, 16)));
	check(str2hex_uint16(p) == (fixed(text, 2, 16) == UINT32_MAX ? 0xFFFF : fixed(text, 2, 16)));
	check(str2hex_uint8(p) == uint8_t(fixed(text, 2, 16)));
	check(str2dec_uint8(p) == uint8_t(fixed(text, 2, 10)));

	// Floats: the end follows the grammar; a short number is close to strtod's.
	const char* end = p;
	double value = str_double_end(p, &end);
	// Float grammar: one optional sign character (blank counts as '+'), digits, then an optional
	// '.' and digits; no exponent.
	size_t i = (text[0] == '-' || text[0] == '+' || text[0] == ' ' || text[0] == '\t') ? 1 : 0;
	size_t integer = i;
	while (text[i] >= '0' && text[i] <= '9')
		++i;
	bool has_integer = i > integer;
	bool has_point = text[i] == '.';
	// No digit before a point and no point: NaN, and end stays at the start.
	if (!has_integer && !has_point) {
		check(std::isnan(value) && end == p);
		return 0;
	}
	if (has_point)
		for (++i; text[i] >= '0' && text[i] <= '9';)
			++i;
	check(end == p + i);
	// Only numbers shorter than 16 characters are compared with strtod, within a relative 1e-9.
	if (i < 16) {
		std::string number = text.substr(0, i);
		if (number[0] == ' ' || number[0] == '\t')
			number[0] = '+';
		if (number.back() == '.' || number == "+" || number == "-")
			number += '0';
		// The index is 1 when a sign leads; "-.5" becomes "-0.5" and "+." becomes "+0.0".
		if (number[number[0] == '-' || number[0] == '+'] == '.')
			number.insert(number[0] == '-' || number[0] == '+' ? 1 : 0, "0");
		double expected = strtod(number.c_str(), nullptr);
		check(std::fabs(value - expected) <= 1e-9 * std::fabs(expected) + 1e-12);
	}
	return 0;
}
