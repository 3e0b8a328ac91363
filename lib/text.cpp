#include "lib/text.h"

#include <cstring>
#include <cwchar>

TXT_ENCODING txt_encoding_detect(const char* text)
{
	const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
	if (p[0] == 0xFF && p[1] == 0xFE)
		return TXT_ENCODING_UTF16LE;
	if (p[0] == 0xFE && p[1] == 0xFF)
		return TXT_ENCODING_UTF16BE;
	if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
		return TXT_ENCODING_UTF8;
	return TXT_ENCODING_ANSI;
}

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
