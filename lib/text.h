#pragma once

// Text encodings, string helpers and the binary search over sorted string
// tables. Everything works in buffers the caller owns: nothing allocates,
// uses the locale or prints.

#include "consumer/txt_encoding.h"
#include "consumer/ko_utf8.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// txt_encoding_detect() (consumer/txt_encoding.h) reads a byte-order mark.

// Swaps the bytes of every unit unless the encoding is TXT_ENCODING_UTF16LE.
void char16_to_endian(char16_t* text, TXT_ENCODING encoding);
char16_t char16_to_endian(char16_t unit, TXT_ENCODING encoding);

// In place: CR LF and a lone CR become LF. Returns the new length.
size_t to_line_feed(char* text);
size_t to_line_feed(char16_t* text);

// Cuts the next CR LF terminated line out of [*line, end): returns it with its
// CR LF zeroed, or null when no complete line is there (*cursor null), or when
// a CR without LF stands at *cursor.
char* str_get_line_crlf(char** cursor, char** line, char* end);

// Copies src into dst (capacity `size`, always terminated) up to `stop`, the
// terminator or a full buffer; *end receives the first byte not copied.
// Returns the bytes copied, or -1 for a null argument.
long str_cpy_e(char* dst, const char* src, size_t size, char stop, const char** end);
// As str_cpy_e, after skipping the leading run of `stop` bytes.
long str_cpy_es(char* dst, const char* src, size_t size, char stop, const char** end);

// ASCII case in place, up to the first zero byte or `size` bytes: returns the
// bytes looked at.
size_t str_to_lower(char* s, size_t size);
size_t str_to_upper(char* s, size_t size);

// 0 when equal, else the difference of the first differing 16-bit units.
int char16_cmp(const char16_t* left, const char16_t* right);

// Index of `key` in a table sorted in increasing order (strcmp, char16_cmp,
// wcscmp), or SIZE_MAX when it is not there.
size_t ko_bin_search_string(const char* const* table, size_t count, const char* key);
size_t ko_bin_search_string(const char16_t* const* table, size_t count, const char16_t* key);
size_t ko_bin_search_string(const wchar_t* const* table, size_t count, const wchar_t* key);

// UTF conversions into a buffer of `capacity` units, the terminator included.
// Each returns the units written before the terminator when the whole text
// fitted, else 0; nothing is written for a null argument or a capacity of 0.
// A character is stored only when all its units fit with one more unit after
// them; otherwise the terminator takes the place of its first unit, so the
// buffer always ends in whole characters, and a text of n units converts
// exactly when the capacity is at least n + 1.
// UTF-8 is decoded leniently: a stray continuation byte and the bytes F8-FF
// are skipped, a sequence cut short keeps the bits it has, overlong forms are
// accepted, and a decoded 0 ends the text.

// The length (1 to 4) of the well-formed UTF-8 sequence that begins at `text`,
// as Unicode defines well-formed (no overlong form, surrogate or value above
// 10FFFF); 0 when none begins there, and then *ill_formed receives the length
// of the maximal part of one that does (1 to 3), which a decoder replaces by
// one U+FFFD. A zero byte ends the text: it is never part of a sequence.
size_t utf8_sequence_length(const unsigned char* text, size_t* ill_formed);
// utf8_lead_length() (consumer/ko_utf8.h) tells the lengths of the sequences.

// UTF-8 to UTF-16; surrogate code points and values above 10FFFF are dropped.
size_t char_to_uchar(char16_t* dst, size_t capacity, const char* src);
// UTF-16 to UTF-8; a lone low surrogate is dropped, a lone high one stands
// for the code point with its low half zero.
size_t uchar_to_char(char* dst, size_t capacity, const char16_t* src);
// UTF-8 to one code point per unit, surrogates and values up to 1FFFFF kept.
size_t char_to_wchar(wchar_t* dst, size_t capacity, const char* src);
// Code points to UTF-8; above FFFF in four bytes, bits above 20 lost.
size_t wchar_to_char(char* dst, size_t capacity, const wchar_t* src);

// Decodes %XX escapes (XX two hex digits; %FF is kept as text) and copies
// everything else, '+' included. May decode in place (dst == src). Returns
// the decoded length; 0 for a null argument.
size_t ko_url_decode(char* dst, const char* src);
// The same into `size` bytes: the decoded length when all of src fitted,
// else 0 with as much as fitted written, terminated.
size_t ko_url_decode(char* dst, size_t size, const char* src);

// A small printf for generated text: only %s, %u (unsigned int), %llu
// (unsigned long long) and %%. Writes the text and a terminator into `size`
// bytes and returns its length, or -1 (with an empty text when size > 0) when
// it does not fit or the format holds another conversion.
long str_format(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
long str_vformat(char* out, size_t size, const char* format, va_list args);
