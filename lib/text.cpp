#include "lib/text.h"

#include "lib/number.h"

#include <cstring>
#include <cwchar>

char16_t char16_to_endian(char16_t unit, TXT_ENCODING encoding)
{
	if (encoding == TXT_ENCODING_UTF16LE)
		return unit;
	return char16_t(unit << 8 | unit >> 8);
}

void char16_to_endian(char16_t* text, TXT_ENCODING encoding)
{
	if (encoding == TXT_ENCODING_UTF16LE)
		return;
	for (; *text; ++text)
		*text = char16_to_endian(*text, encoding);
}

namespace {

template <typename Unit>
size_t to_line_feed_in_place(Unit* text)
{
	Unit* out = text;
	for (const Unit* in = text; *in; ++in) {
		if (*in == '\r') {
			*out++ = '\n';
			if (in[1] == '\n')
				++in;
		} else {
			*out++ = *in;
		}
	}
	*out = 0;
	return size_t(out - text);
}

// The search shared by the three overloads; `compare` orders two strings.
template <typename Char, typename Compare>
size_t bin_search(const Char* const* table, size_t count, const Char* key, Compare compare)
{
	if (count == 0)
		return SIZE_MAX;
	size_t first = 0;
	size_t size = count;
	for (;;) {
		size_t probe = first + size / 2;
		int order = compare(key, table[probe]);
		if (order == 0)
			return probe;
		if (probe == first)
			return SIZE_MAX;
		if (order < 0) {
			size /= 2;
		} else {
			first = probe + 1;
			if (first >= count)
				return SIZE_MAX;
			size -= size / 2 + 1;
		}
	}
}

} // namespace

size_t to_line_feed(char* text)
{
	return to_line_feed_in_place(text);
}

size_t to_line_feed(char16_t* text)
{
	return to_line_feed_in_place(text);
}

char* str_get_line_crlf(char** cursor, char** line, char* end)
{
	if (!cursor || !*cursor || !line || !*line)
		return nullptr;
	char* cr = *cursor;
	while (cr < end && *cr != '\r')
		++cr;
	if (cr >= end || cr + 1 >= end) { // no CR, or its LF has not arrived yet
		*cursor = nullptr;
		return nullptr;
	}
	if (cr[1] != '\n') {
		*cursor = cr;
		return nullptr;
	}
	cr[0] = 0;
	cr[1] = 0;
	char* result = *line;
	*line = cr + 2;
	*cursor = cr + 2 < end ? cr + 2 : nullptr;
	return result;
}

long str_cpy_e(char* dst, const char* src, size_t size, char stop, const char** end)
{
	if (!dst || !src || !end)
		return -1;
	if (size == 0)
		return 0;
	size_t copied = 0;
	while (copied + 1 < size && src[copied] != stop && src[copied] != 0) {
		dst[copied] = src[copied];
		++copied;
	}
	dst[copied] = 0;
	*end = src + copied;
	return long(copied);
}

long str_cpy_es(char* dst, const char* src, size_t size, char stop, const char** end)
{
	if (!src)
		return -1;
	if (stop != 0)
		while (*src == stop)
			++src;
	return str_cpy_e(dst, src, size, stop, end);
}

size_t str_to_lower(char* s, size_t size)
{
	size_t i = 0;
	for (; i < size && s[i]; ++i)
		if (s[i] >= 'A' && s[i] <= 'Z')
			s[i] = char(s[i] | 0x20);
	return i;
}

size_t str_to_upper(char* s, size_t size)
{
	size_t i = 0;
	for (; i < size && s[i]; ++i)
		if (s[i] >= 'a' && s[i] <= 'z')
			s[i] = char(s[i] & ~0x20);
	return i;
}

int char16_cmp(const char16_t* left, const char16_t* right)
{
	for (;; ++left, ++right)
		if (*left != *right || *left == 0)
			return int(*left) - int(*right);
}

size_t ko_bin_search_string(const char* const* table, size_t count, const char* key)
{
	return bin_search(table, count, key, strcmp);
}

size_t ko_bin_search_string(const char16_t* const* table, size_t count, const char16_t* key)
{
	return bin_search(table, count, key, char16_cmp);
}

size_t ko_bin_search_string(const wchar_t* const* table, size_t count, const wchar_t* key)
{
	return bin_search(table, count, key, wcscmp);
}

namespace {

constexpr uint32_t END_OF_TEXT = 0;
constexpr uint32_t SKIPPED = 0xFFFFFFFF;

// The next code point of UTF-8 text, advancing `src`: END_OF_TEXT at the
// terminator or a decoded 0, SKIPPED for a byte that starts nothing.
uint32_t decode_utf8(const char*& src)
{
	unsigned char lead = static_cast<unsigned char>(*src);
	if (lead == 0)
		return END_OF_TEXT;
	++src;
	if (lead < 0x80)
		return lead;
	int following;
	uint32_t value;
	if (lead < 0xC0 || lead >= 0xF8)
		return SKIPPED;
	if (lead < 0xE0) {
		following = 1;
		value = uint32_t(lead & 0x1F) << 6;
	} else if (lead < 0xF0) {
		following = 2;
		value = uint32_t(lead & 0x0F) << 12;
	} else {
		following = 3;
		value = uint32_t(lead & 0x07) << 18;
	}
	// A byte that is not a continuation ends the sequence early, unconsumed.
	for (int k = following - 1; k >= 0; --k) {
		unsigned char next = static_cast<unsigned char>(*src);
		if ((next & 0xC0) != 0x80)
			break;
		value |= uint32_t(next & 0x3F) << (6 * k);
		++src;
	}
	return value;
}

// UTF-8 bytes of a code point (four bytes keep bits 0 to 20); returns the count.
size_t encode_utf8(uint32_t c, unsigned char* out)
{
	if (c <= 0x7F) {
		out[0] = static_cast<unsigned char>(c);
		return 1;
	}
	if (c <= 0x7FF) {
		out[0] = static_cast<unsigned char>(0xC0 + (c >> 6));
		out[1] = static_cast<unsigned char>(0x80 + (c & 0x3F));
		return 2;
	}
	if (c <= 0xFFFF) {
		out[0] = static_cast<unsigned char>(0xE0 + (c >> 12));
		out[1] = static_cast<unsigned char>(0x80 + (c >> 6 & 0x3F));
		out[2] = static_cast<unsigned char>(0x80 + (c & 0x3F));
		return 3;
	}
	out[0] = static_cast<unsigned char>(0xF0 + (c >> 18 & 7));
	out[1] = static_cast<unsigned char>(0x80 + (c >> 12 & 0x3F));
	out[2] = static_cast<unsigned char>(0x80 + (c >> 6 & 0x3F));
	out[3] = static_cast<unsigned char>(0x80 + (c & 0x3F));
	return 4;
}

constexpr size_t NOTHING = SIZE_MAX; // input that gives no character

// The loop of every converter: `next` puts the units of the next character
// into its array and returns their count, 0 at the end of the text, or
// NOTHING for input that gives no character. A character is stored only with
// room for the terminator after it; the terminator then takes its place.
template <typename Unit, typename Next>
size_t convert(Unit* dst, size_t capacity, Next next)
{
	size_t length = 0;
	Unit units[4];
	for (size_t count; (count = next(units)) != 0;) {
		if (count == NOTHING)
			continue;
		if (length + count + 1 > capacity) {
			dst[length] = 0;
			return 0;
		}
		for (size_t i = 0; i < count; ++i)
			dst[length++] = units[i];
	}
	dst[length] = 0;
	return length;
}

// The UTF-8 bytes of the next code point, or what stands for it.
size_t utf8_of(uint32_t c, char* units)
{
	unsigned char bytes[4];
	size_t count = encode_utf8(c, bytes);
	memcpy(units, bytes, count);
	return count;
}

} // namespace

size_t utf8_sequence_length(const unsigned char* text, size_t* ill_formed)
{
	unsigned char lead = text[0];
	if (lead < 0x80) {
		*ill_formed = 0;
		return 1;
	}
	unsigned char low, high;
	size_t length = utf8_lead_length(lead, &low, &high);
	if (length == 0) {
		*ill_formed = 1;
		return 0;
	}
	for (size_t i = 1; i < length; ++i) {
		unsigned char c = text[i];
		if (c < low || c > high) {
			*ill_formed = i;
			return 0;
		}
		low = 0x80;
		high = 0xBF;
	}
	*ill_formed = 0;
	return length;
}

size_t char_to_uchar(char16_t* dst, size_t capacity, const char* src)
{
	if (!dst || !src || capacity == 0)
		return 0;
	return convert(dst, capacity, [&src](char16_t* units) -> size_t {
		uint32_t c = decode_utf8(src);
		if (c == END_OF_TEXT)
			return 0;
		if (c == SKIPPED || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
			return NOTHING;
		if (c <= 0xFFFF) {
			units[0] = char16_t(c);
			return 1;
		}
		units[0] = char16_t(0xD800 + ((c - 0x10000) >> 10));
		units[1] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
		return 2;
	});
}

size_t char_to_wchar(wchar_t* dst, size_t capacity, const char* src)
{
	if (!dst || !src || capacity == 0)
		return 0;
	return convert(dst, capacity, [&src](wchar_t* units) -> size_t {
		uint32_t c = decode_utf8(src);
		if (c == END_OF_TEXT)
			return 0;
		if (c == SKIPPED)
			return NOTHING;
		units[0] = wchar_t(c);
		return 1;
	});
}

size_t uchar_to_char(char* dst, size_t capacity, const char16_t* src)
{
	if (!dst || !src || capacity == 0)
		return 0;
	return convert(dst, capacity, [&src](char* units) -> size_t {
		uint32_t c = *src++;
		if (c == 0)
			return 0;
		if (c >= 0xDC00 && c <= 0xDFFF) // a low surrogate without its high one
			return NOTHING;
		if (c >= 0xD800 && c <= 0xDBFF) {
			uint32_t low = *src;
			if (low == 0)
				return 0; // the high surrogate is dropped with the end of the text
			c = 0x10000 + ((c & 0x3FF) << 10);
			if (low >= 0xDC00 && low <= 0xDFFF) {
				c += low & 0x3FF;
				++src;
			}
		}
		return utf8_of(c, units);
	});
}

size_t wchar_to_char(char* dst, size_t capacity, const wchar_t* src)
{
	if (!dst || !src || capacity == 0)
		return 0;
	return convert(dst, capacity, [&src](char* units) -> size_t {
		uint32_t c = uint32_t(*src++);
		return c == 0 ? 0 : utf8_of(c, units);
	});
}

namespace {

// Decodes the escape or byte at src into *out; returns the input consumed.
size_t url_decode_one(const char* src, char* out)
{
	if (src[0] == '%') {
		uint8_t value = str2hex_uint8(src + 1); // 255: not two hex digits, or %FF
		if (value != 255) {
			*out = char(value);
			return 3;
		}
	}
	*out = src[0];
	return 1;
}

} // namespace

size_t ko_url_decode(char* dst, const char* src)
{
	if (!dst || !src)
		return 0;
	size_t length = 0;
	while (*src)
		src += url_decode_one(src, dst + length++); // reads ahead of what it writes
	dst[length] = 0;
	return length;
}

size_t ko_url_decode(char* dst, size_t size, const char* src)
{
	if (!dst || !src || size == 0)
		return 0;
	size_t length = 0;
	while (*src && length + 1 < size)
		src += url_decode_one(src, dst + length++);
	dst[length] = 0;
	return *src ? 0 : length;
}

namespace {

// Appends `length` bytes when they fit before `end`; null otherwise.
char* put_bytes(char* out, char* end, const char* bytes, size_t length)
{
	if (size_t(end - out) < length)
		return nullptr;
	memcpy(out, bytes, length);
	return out + length;
}

char* put_unsigned(char* out, char* end, unsigned long long value)
{
	char digits[20];
	size_t count = sizeof digits;
	do {
		digits[--count] = char('0' + value % 10);
		value /= 10;
	} while (value);
	return put_bytes(out, end, digits + count, sizeof digits - count);
}

} // namespace

long str_vformat(char* out, size_t size, const char* format, va_list args)
{
	if (size == 0)
		return -1;
	char* p = out;
	char* end = out + size - 1; // the last byte is the terminator's
	for (const char* f = format; *f && p; ++f) {
		const char* literal = f;
		while (*f && *f != '%')
			++f;
		p = put_bytes(p, end, literal, size_t(f - literal));
		if (!*f || !p)
			break;
		if (f[1] == 's') {
			const char* text = va_arg(args, const char*);
			p = put_bytes(p, end, text, strlen(text));
			f += 1;
		} else if (f[1] == 'u') {
			p = put_unsigned(p, end, va_arg(args, unsigned));
			f += 1;
		} else if (f[1] == 'l' && f[2] == 'l' && f[3] == 'u') {
			p = put_unsigned(p, end, va_arg(args, unsigned long long));
			f += 3;
		} else if (f[1] == '%') {
			p = put_bytes(p, end, "%", 1);
			f += 1;
		} else {
			p = nullptr;
		}
	}
	if (!p) {
		out[0] = 0;
		return -1;
	}
	*p = 0;
	return long(p - out);
}

long str_format(char* out, size_t size, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	long length = str_vformat(out, size, format, args);
	va_end(args);
	return length;
}
