#pragma once

// Locale-free number readers and digit writers over ASCII text, without
// allocation, errno or library calls.
//
// Readers' names: strNdec_T / strNhex_T read exactly N characters; str_dec_T
// reads a decimal number of any length (wrapping modulo 2^32 or 2^64, never
// checked for overflow). "P" after "str" skips spaces and tabs first; "_end"
// stores the first unconsumed character in *end (when end is not null); "_v"
// returns a sentinel instead of 0 when no digit is found, and then leaves *end
// untouched. The signed readers consume one sign character first: '-', or '+',
// a space or a tab for a positive number.

#include <cstddef>
#include <cstdint>
#include <ctime>

// Fixed width: the value, or the result type with all bits set when any of the
// characters is not a digit of the kind (reading stops there).
uint8_t char_hex_uint8(char c);             // 0-15, else 255
uint8_t str2dec_uint8(const char* p);       // 0-99, else 255
uint8_t str2hex_uint8(const char* p);       // 0-255 ("ff" is 255 too), else 255
uint16_t str2hex_uint16(const char* p);     // 0-255, else 0xFFFF
uint16_t str4hex_uint16(const char* p);     // 0-65535 ("ffff" too), else 0xFFFF
uint32_t str4hex_uint32(const char* p);     // 0-65535, else 0xFFFFFFFF
uint32_t str6dec_uint32(const char* p);     // 0-999999, else 0xFFFFFFFF

// Sentinels of the "_v" readers.
inline constexpr int32_t INT32_NO_NUMBER = INT32_MIN;
inline constexpr int64_t INT64_NO_NUMBER = INT64_MIN;
inline constexpr uint32_t UINT32_NO_NUMBER = UINT32_MAX;
inline constexpr uint64_t UINT64_NO_NUMBER = UINT64_MAX;

uint32_t str_dec_uint32(const char* p);
uint64_t str_dec_uint64(const char* p);
int32_t str_dec_int32(const char* p);
int64_t str_dec_int64(const char* p);

uint32_t str_dec_uint32_v(const char* p);
uint64_t str_dec_uint64_v(const char* p);
int32_t str_dec_int32_v(const char* p);
int64_t str_dec_int64_v(const char* p);

uint32_t str_dec_uint32_end(const char* p, const char** end);
uint64_t str_dec_uint64_end(const char* p, const char** end);
uint32_t strPdec_uint32_end(const char* p, const char** end);
uint64_t strPdec_uint64_end(const char* p, const char** end);
int32_t str_dec_int32_end(const char* p, const char** end);
int64_t str_dec_int64_end(const char* p, const char** end);
int32_t strPdec_int32_end(const char* p, const char** end);
int64_t strPdec_int64_end(const char* p, const char** end);

uint32_t str_dec_uint32_end_v(const char* p, const char** end);
uint64_t str_dec_uint64_end_v(const char* p, const char** end);
uint32_t strPdec_uint32_end_v(const char* p, const char** end);
uint64_t strPdec_uint64_end_v(const char* p, const char** end);
int32_t str_dec_int32_end_v(const char* p, const char** end);
int64_t str_dec_int64_end_v(const char* p, const char** end);
int32_t strPdec_int32_end_v(const char* p, const char** end);
int64_t strPdec_int64_end_v(const char* p, const char** end);

// Plain decimal notation: [sign] digits [. digits] or [sign] . digits, no
// exponent. A quiet NaN (and *end untouched) when no number is there. The sum
// is accumulated digit by digit, so the last bit may differ from strtod's.
float str_float_end(const char* p, const char** end);
double str_double_end(const char* p, const char** end);
float str_float(const char* p);
double str_double(const char* p);

// lo <= v <= hi; false for a NaN anywhere.
bool valid_float(float v, float lo, float hi);
bool valid_int32(int v, int lo, int hi);
bool valid_uint32(unsigned v, unsigned lo, unsigned hi);

// Digit writers: exactly as many digits as the name has letters, with leading
// zeros, no terminator; they return the position after the last digit. The
// decimal ones write nothing and return null when v has too many digits; the
// hex ones (lower case) take the low 4 or 8 bits of v.
char* uint32_to_a(char* out, unsigned v);
char* uint32_to_aa(char* out, unsigned v);
char* uint32_to_aaaa(char* out, unsigned v);
char* uint32_to_x(char* out, unsigned v);
char* uint32_to_xx(char* out, unsigned v);

// "02:1a:b0:ff:0c:7d" and a terminator from the six bytes at mac; dst needs
// 18 bytes. Returns dst.
char* mac_to_str(char* dst, const char* mac);

// Date and time digits into a buffer whose separators the caller has laid
// out; only digit positions are written. `t` is a struct tm as gmtime fills it
// (years since 1900, months from 0): the digits are the calendar year
// (tm_year + 1900) and month (tm_mon + 1). A field whose written value, taken
// as unsigned, has too many digits is skipped and its positions keep what they held.
void date_to_a(char* out, const tm* t);      // yyyy at 0, mm at 5, dd at 8
void date_time_to_a(char* out, const tm* t); // the date, then hh at 12, mm at 15, ss at 18
void time_to_a(char* out, const tm* t);      // hh at 0, mm at 3, ss at 6
