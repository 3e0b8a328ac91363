/*
 * Converts ASCII digits to integers and floats, and integers to fixed-width digit text, with no
 * locale and no allocation. Fixed-width readers run through read_fixed. Every variable-length
 * decimal reader goes through scan_decimal, and read_decimal or read_decimal_v then picks between
 * a 0 result and a sentinel when no digit was found. read_float parses floats on its own. Writers
 * share put_decimal and hex_digit, and the date and time writers build on put_field; no state is
 * kept between calls.
 */
#include "lib/number.h"

#include <bit>
#include <type_traits>

namespace {

bool is_decimal(char c)
{
	return c >= '0' && c <= '9';
}

// 0-15 for a hex digit, else 255.
unsigned hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return unsigned(c - '0');
	if (c >= 'a' && c <= 'f')
		return unsigned(c - 'a' + 10);
	if (c >= 'A' && c <= 'F')
		return unsigned(c - 'A' + 10);
	return 255;
}

template <typename T, int COUNT, unsigned BASE>
T read_fixed(const char* p)
{
	T value = 0;
	for (int i = 0; i < COUNT; ++i) {
		// Any non-digit, including the terminator of a short string, maps to 255, which is at
		// least either base and so fails below. Reading stops at that character, so a string
		// shorter than COUNT is not read past its terminator.
		unsigned digit = BASE == 16 ? hex_value(p[i]) : is_decimal(p[i]) ? unsigned(p[i] - '0') : 255;
		if (digit >= BASE)
			return T(~T(0));
		// COUNT and BASE cap the result at 99, 255, 65535 or 999999, each within T. Example "4f":
		// 0*16+4 = 4, then 4*16+15 = 79.
		value = T(value * BASE + digit);
	}
	return value;
}

template <typename U>
struct decimal {
	U value;
	const char* end; // after the blanks, the sign and the digits consumed
	// Set when at least one digit was consumed; read_decimal_v uses it to tell "0" from no number.
	bool digits;
};

template <typename U>
decimal<U> scan_decimal(const char* p, bool is_signed, bool skip_blanks)
{
	if (skip_blanks)
		while (*p == ' ' || *p == '\t')
			++p;
	bool negative = false;
	// Only signed types take a sign, and a single space or tab counts as '+'. So without
	// skip_blanks, " -5" stops at '-' and gives 0.
	if (is_signed) {
		if (*p == '-') {
			negative = true;
			++p;
		} else if (*p == '+' || *p == ' ' || *p == '\t') {
			++p;
		}
	}
	const char* first = p;
	U value = 0;
	// Arithmetic stays in the unsigned type, so overflow wraps modulo 2^32 or 2^64: "4294967297"
	// read as uint32 gives 1.
	for (; is_decimal(*p); ++p)
		value = U(value * 10 + U(*p - '0'));
	// Unsigned negation, turned back into T by the caller, gives the negative value; "-2147483648"
	// becomes INT32_MIN.
	if (negative)
		value = U(U(0) - value);
	return {value, p, p != first};
}

template <typename T>
T read_decimal(const char* p, bool skip_blanks, const char** end)
{
	using U = std::make_unsigned_t<T>;
	decimal<U> number = scan_decimal<U>(p, std::is_signed_v<T>, skip_blanks);
	// Stored even when no digit was found, and then it points just past any blanks and sign.
	if (end)
		*end = number.end;
	return T(number.value);
}

template <typename T>
T read_decimal_v(const char* p, bool skip_blanks, const char** end, T sentinel)
{
	using U = std::make_unsigned_t<T>;
	decimal<U> number = scan_decimal<U>(p, std::is_signed_v<T>, skip_blanks);
	// Returning here leaves the caller's *end unchanged. A real number equal to the sentinel comes
	// back unchanged too.
	if (!number.digits)
		return sentinel;
	if (end)
		*end = number.end;
	return T(number.value);
}

template <typename F>
F read_float(const char* p, const char** end)
{
	F factor = 1;
	// One sign character as in the signed integer readers; no blanks are skipped before it.
	if (*p == '-') {
		factor = -1;
		++p;
	} else if (*p == '+' || *p == ' ' || *p == '\t') {
		++p;
	}
	F sum = 0;
	bool fraction = false;
	// A digit or a '.' must start the number; "." alone gives 0 with end after the dot.
	if (is_decimal(*p)) {
		for (; is_decimal(*p); ++p)
			sum = sum * F(10) + F(*p - '0');
		if (*p == '.') {
			fraction = true;
			++p;
		}
	} else if (*p == '.') {
		fraction = true;
		++p;
	} else {
		// Quiet NaN bit patterns for 32- and 64-bit floats; *end is not written on this path.
		if constexpr (sizeof(F) == sizeof(float))
			return std::bit_cast<F>(uint32_t(0x7FC00000));
		else
			return std::bit_cast<F>(uint64_t(0x7FF8000000000000));
	}
	if (fraction) {
		// Each fractional digit is scaled by a weight multiplied down step by step: "12.5" gives
		// 12, then 12 + 5 * 0.1 = 12.5.
		F weight = F(0.1);
		for (; is_decimal(*p); ++p) {
			sum += F(*p - '0') * weight;
			weight *= F(0.1);
		}
	}
	if (end)
		*end = p;
	// The sign is applied last, so "-." gives -0.0. There is no exponent: "1e5" gives 1 with end
	// after the '1'.
	return factor * sum;
}

char* put_decimal(char* out, unsigned v, int digits)
{
	// Digits fill from the right with leading zeros, so 42 at width 4 gives "0042". Digits beyond
	// the width are dropped, so callers check the range first.
	for (int i = digits - 1; i >= 0; --i, v /= 10)
		out[i] = char('0' + v % 10);
	return out + digits;
}

char hex_digit(unsigned v)
{
	return char(v < 10 ? '0' + v : 'a' + v - 10);
}

// Two digits at out when value fits them.
void put_field(char* out, unsigned value)
{
	// Negative tm fields converted to unsigned are huge and are skipped here as well.
	if (value <= 99)
		put_decimal(out, value, 2);
}

} // namespace

uint8_t char_hex_uint8(char c)
{
	return uint8_t(hex_value(c));
}

uint8_t str2dec_uint8(const char* p)
{
	return read_fixed<uint8_t, 2, 10>(p);
}

uint8_t str2hex_uint8(const char* p)
{
	return read_fixed<uint8_t, 2, 16>(p);
}

uint16_t str2hex_uint16(const char* p)
{
	return read_fixed<uint16_t, 2, 16>(p);
}

uint16_t str4hex_uint16(const char* p)
{
	return read_fixed<uint16_t, 4, 16>(p);
}

uint32_t str4hex_uint32(const char* p)
{
	return read_fixed<uint32_t, 4, 16>(p);
}

uint32_t str6dec_uint32(const char* p)
{
	return read_fixed<uint32_t, 6, 10>(p);
}

// clang-format off
uint32_t str_dec_uint32(const char* p) { return read_decimal<uint32_t>(p, false, nullptr); }
uint64_t str_dec_uint64(const char* p) { return read_decimal<uint64_t>(p, false, nullptr); }
int32_t str_dec_int32(const char* p) { return read_decimal<int32_t>(p, false, nullptr); }
int64_t str_dec_int64(const char* p) { return read_decimal<int64_t>(p, false, nullptr); }

uint32_t str_dec_uint32_v(const char* p) { return read_decimal_v<uint32_t>(p, false, nullptr, UINT32_NO_NUMBER); }
uint64_t str_dec_uint64_v(const char* p) { return read_decimal_v<uint64_t>(p, false, nullptr, UINT64_NO_NUMBER); }
int32_t str_dec_int32_v(const char* p) { return read_decimal_v<int32_t>(p, false, nullptr, INT32_NO_NUMBER); }
int64_t str_dec_int64_v(const char* p) { return read_decimal_v<int64_t>(p, false, nullptr, INT64_NO_NUMBER); }

uint32_t str_dec_uint32_end(const char* p, const char** end) { return read_decimal<uint32_t>(p, false, end); }
uint64_t str_dec_uint64_end(const char* p, const char** end) { return read_decimal<uint64_t>(p, false, end); }
uint32_t strPdec_uint32_end(const char* p, const char** end) { return read_decimal<uint32_t>(p, true, end); }
uint64_t strPdec_uint64_end(const char* p, const char** end) { return read_decimal<uint64_t>(p, true, end); }
int32_t str_dec_int32_end(const char* p, const char** end) { return read_decimal<int32_t>(p, false, end); }
int64_t str_dec_int64_end(const char* p, const char** end) { return read_decimal<int64_t>(p, false, end); }
int32_t strPdec_int32_end(const char* p, const char** end) { return read_decimal<int32_t>(p, true, end); }
int64_t strPdec_int64_end(const char* p, const char** end) { return read_decimal<int64_t>(p, true, end); }

uint32_t str_dec_uint32_end_v(const char* p, const char** end) { return read_decimal_v<uint32_t>(p, false, end, UINT32_NO_NUMBER); }
uint64_t str_dec_uint64_end_v(const char* p, const char** end) { return read_decimal_v<uint64_t>(p, false, end, UINT64_NO_NUMBER); }
uint32_t strPdec_uint32_end_v(const char* p, const char** end) { return read_decimal_v<uint32_t>(p, true, end, UINT32_NO_NUMBER); }
uint64_t strPdec_uint64_end_v(const char* p, const char** end) { return read_decimal_v<uint64_t>(p, true, end, UINT64_NO_NUMBER); }
int32_t str_dec_int32_end_v(const char* p, const char** end) { return read_decimal_v<int32_t>(p, false, end, INT32_NO_NUMBER); }
int64_t str_dec_int64_end_v(const char* p, const char** end) { return read_decimal_v<int64_t>(p, false, end, INT64_NO_NUMBER); }
int32_t strPdec_int32_end_v(const char* p, const char** end) { return read_decimal_v<int32_t>(p, true, end, INT32_NO_NUMBER); }
int64_t strPdec_int64_end_v(const char* p, const char** end) { return read_decimal_v<int64_t>(p, true, end, INT64_NO_NUMBER); }

float str_float_end(const char* p, const char** end) { return read_float<float>(p, end); }
double str_double_end(const char* p, const char** end) { return read_float<double>(p, end); }
float str_float(const char* p) { return read_float<float>(p, nullptr); }
double str_double(const char* p) { return read_float<double>(p, nullptr); }
// clang-format on

bool valid_float(float v, float lo, float hi)
{
	// Any comparison with NaN is false, so a NaN value or bound gives false.
	return lo <= v && v <= hi;
}

bool valid_int32(int v, int lo, int hi)
{
	return lo <= v && v <= hi;
}

bool valid_uint32(unsigned v, unsigned lo, unsigned hi)
{
	return lo <= v && v <= hi;
}

char* uint32_to_a(char* out, unsigned v)
{
	// The range check comes before any write, so a refusal leaves out untouched.
	return v <= 9 ? put_decimal(out, v, 1) : nullptr;
}

char* uint32_to_aa(char* out, unsigned v)
{
	return v <= 99 ? put_decimal(out, v, 2) : nullptr;
}

char* uint32_to_aaaa(char* out, unsigned v)
{
	return v <= 9999 ? put_decimal(out, v, 4) : nullptr;
}

char* uint32_to_x(char* out, unsigned v)
{
	out[0] = hex_digit(v & 15);
	return out + 1;
}

char* uint32_to_xx(char* out, unsigned v)
{
	out[0] = hex_digit(v >> 4 & 15);
	out[1] = hex_digit(v & 15);
	return out + 2;
}

char* mac_to_str(char* dst, const char* mac)
{
	char* p = dst;
	for (int i = 0; i < 6; ++i) {
		if (i > 0)
			*p++ = ':';
		// Six pairs and five colons fill 17 bytes; the terminator takes the 18th.
		p = uint32_to_xx(p, static_cast<unsigned char>(mac[i]));
	}
	*p = 0;
	return dst;
}

void date_to_a(char* out, const tm* t)
{
	// tm_year counts from 1900; a year past 9999 leaves its four positions as they were.
	unsigned year = unsigned(t->tm_year + 1900);
	if (year <= 9999)
		put_decimal(out, year, 4);
	// Offsets 5 and 8 leave positions 4 and 7 for the caller's separators, as in "yyyy-mm-dd".
	put_field(out + 5, unsigned(t->tm_mon + 1));
	put_field(out + 8, unsigned(t->tm_mday));
}

void date_time_to_a(char* out, const tm* t)
{
	date_to_a(out, t);
	// Positions 10 and 11, between the date and the time, belong to the caller's layout.
	put_field(out + 12, unsigned(t->tm_hour));
	put_field(out + 15, unsigned(t->tm_min));
	put_field(out + 18, unsigned(t->tm_sec));
}

void time_to_a(char* out, const tm* t)
{
	put_field(out, unsigned(t->tm_hour));
	put_field(out + 3, unsigned(t->tm_min));
	put_field(out + 6, unsigned(t->tm_sec));
}
