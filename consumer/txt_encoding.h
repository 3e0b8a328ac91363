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
