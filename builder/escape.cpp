#include "builder/escape.h"

#include "lib/text.h"

#include <cstring>

namespace {

// Writes `c` as a three-digit octal escape: always three digits, so that a
// digit after it stays a digit.
char* put_octal(char* out, unsigned char c)
{
	out[0] = '\\';
	out[1] = char('0' + (c >> 6));
	out[2] = char('0' + (c >> 3 & 7));
	out[3] = char('0' + (c & 7));
	return out + 4;
}

// The body of a string literal for `text`: printable ASCII as it is ('\\'
// and '"' with a backslash), control bytes as octal escapes, well-formed
// UTF-8 as it is, and each maximal ill-formed part as `ill_formed` writes it,
// in `per_byte` characters for each of its bytes and `per_part` more.
template <typename Write>
size_t escape_literal(char* out, size_t size, const char* text, size_t per_byte, size_t per_part, Write ill_formed)
{
	const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
	size_t length = 0;
	while (*p) {
		size_t invalid = 0;
		size_t sequence = utf8_sequence_length(p, &invalid);
		bool control = *p < 0x20 || *p == 0x7F;
		bool quoted = *p == '\\' || *p == '"';
		size_t room = control ? 4 : quoted ? 2 : sequence ? sequence : per_byte * invalid + per_part;
		if (length + room >= size) {
			if (size > 0)
				out[0] = 0;
			return 0;
		}
		char* at = out + length;
		if (control) {
			at = put_octal(at, *p++);
		} else if (sequence) {
			if (quoted)
				*at++ = '\\';
			memcpy(at, p, sequence);
			at += sequence;
			p += sequence;
		} else {
			at = ill_formed(at, p, invalid);
			p += invalid;
		}
		length = size_t(at - out);
	}
	if (size > 0)
		out[length] = 0;
	return length;
}

} // namespace

size_t escape_string_literal(char* out, size_t size, const char* text)
{
	// Each byte as an octal escape: the literal holds exactly the name's bytes.
	return escape_literal(out, size, text, 4, 0, [](char* at, const unsigned char* bytes, size_t count) {
		for (size_t i = 0; i < count; ++i)
			at = put_octal(at, bytes[i]);
		return at;
	});
}

size_t escape_wide_string_literal(char* out, size_t size, const char* text)
{
	// A wide literal holds characters, not bytes: a part that is no UTF-8
	// becomes one replacement character, as a browser shows it.
	return escape_literal(out, size, text, 0, 6, [](char* at, const unsigned char*, size_t) {
		memcpy(at, "\\uFFFD", 6);
		return at + 6;
	});
}

size_t escape_asm_string_literal(char* out, size_t size, const char* text)
{
	size_t length = 0;
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
		bool plain = *p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\';
		bool quoted = *p == '"' || *p == '\\';
		size_t room = plain ? 1 : quoted ? 4 : 5;
		if (length + room >= size) {
			if (size > 0)
				out[0] = 0;
			return 0;
		}
		char* at = out + length;
		if (plain) {
			*at = char(*p);
		} else if (quoted) { // \" or \\ for the assembler, each character escaped for C++
			memcpy(at, *p == '"' ? "\\\\\\\"" : "\\\\\\\\", 4);
		} else {
			at[0] = '\\';
			put_octal(at + 1, *p);
		}
		length += room;
	}
	if (size > 0)
		out[length] = 0;
	return length;
}

size_t escape_make_path(char* out, size_t size, const char* path)
{
	size_t length = 0;
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
		// Make drops the space that ends a name, escaped or not.
		bool unwritable = *p < 0x20 || *p == 0x7F || strchr("\"&'()*:;<>?\\^`|", *p) || (*p == ' ' && !p[1]);
		size_t room = *p == ' ' || *p == '#' || *p == '$' ? 2 : 1;
		if (unwritable || length + room >= size) {
			if (size > 0)
				out[0] = 0;
			return 0;
		}
		if (room == 2)
			out[length++] = *p == '$' ? '$' : '\\';
		out[length++] = char(*p);
	}
	if (size > 0)
		out[length] = 0;
	return length;
}

std::string escaped_literal(std::string_view text)
{
	std::string copy(text);
	std::string out(copy.size() * 4 + 1, '\0');
	out.resize(escape_string_literal(out.data(), out.size(), copy.c_str()));
	return out;
}
