#pragma once

#include <cstddef>

// Writes the data words of `length` bytes at `data` as text at `out`, 400
// words a line, and returns the end of the text; null (and nothing written)
// when it would pass `out_end`. Reads whole groups of 8 bytes: the caller
// zero-pads the last one. Takes the AVX-512 kernel when the CPU has it.
char* data_words_to_text(const unsigned char* data, size_t length, bool big_endian, char* out, char* out_end);
// The same text by the portable path and by the AVX-512 kernel; the latter
// may be called only when data_words_avx512_supported().
char* data_words_to_text_portable(const unsigned char* data, size_t length, bool big_endian, char* out, char* out_end);
char* data_words_to_text_avx512(const unsigned char* data, size_t length, bool big_endian, char* out, char* out_end);
bool data_words_avx512_supported();
