#pragma once

// Text encodings, as the byte-order mark at a file's start tells them. The
// generator writes the labels into the records; the program that compiles
// them names the enumerators. Each table has one final entry, "", that its
// length leaves out.

#include <stddef.h>
#include <stdint.h>

enum TXT_ENCODING : int32_t {
	TXT_ENCODING_ANSI,    // no byte-order mark
	TXT_ENCODING_UTF8,    // EF BB BF
	TXT_ENCODING_UTF16LE, // FF FE
	TXT_ENCODING_UTF16BE, // FE FF
};

inline constexpr size_t TXT_ENCODING_LENGTH = 4;
// Charset names; TXT_ENCODING_ANSI has none (a null entry).
inline constexpr const char* TXT_ENCODING_ARR[TXT_ENCODING_LENGTH + 1] = {nullptr, "utf-8", "utf-16", "utf-16be", ""};
inline constexpr const char* TXT_ENCODING_LABELS[TXT_ENCODING_LENGTH + 1] = {
	"TXT_ENCODING_ANSI", "TXT_ENCODING_UTF8", "TXT_ENCODING_UTF16LE", "TXT_ENCODING_UTF16BE", ""};

// The encoding that the byte-order mark at `text` announces; ANSI without one.
// Reads two bytes, and a third only after EF BB.
inline TXT_ENCODING txt_encoding_detect(const char* text)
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

// The bytes of the mark of `encoding`.
inline size_t byte_order_mark_length(TXT_ENCODING encoding)
{
	switch (encoding) {
	case TXT_ENCODING_UTF8:
		return 3;
	case TXT_ENCODING_UTF16LE:
	case TXT_ENCODING_UTF16BE:
		return 2;
	default:
		return 0;
	}
}
