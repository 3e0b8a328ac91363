#pragma once

// Texts made safe for where the generated files put them.

#include <cstddef>
#include <string>
#include <string_view>

// Escape `text` for the body of a C++ string literal that compiles with g++
// and clang++ whatever its bytes: '\\' and '"' get a backslash, bytes below
// 0x20 and 0x7F become three-digit octal escapes, well-formed UTF-8 stays as
// it is. What is not UTF-8 becomes octal escapes of its bytes in a narrow
// literal, whose value is then exactly `text`, and one \uFFFD (the
// replacement character) per maximal ill-formed part in a wide literal.
// Return the length written before the terminator, or 0 when `size` is too small.
size_t escape_string_literal(char* out, size_t size, const char* text);
size_t escape_wide_string_literal(char* out, size_t size, const char* text);
// The same body of a narrow literal, for `text` up to its first zero byte.
std::string escaped_literal(std::string_view text);
// The body of a C++ string literal whose value is an assembler string (in
// double quotes) for `text`: printable ASCII as it is, '"' and '\\'
// escaped, every other byte as a three-digit octal escape of the assembler.
// Returns the length, or 0 when `size` is too small.
size_t escape_asm_string_literal(char* out, size_t size, const char* text);
// `path` as a file name in a dependency file that Make (through CMake) and
// Ninja both read: a space and a '#' get a backslash, a '$' is written "$$".
// Returns the length; 0 when `size` is too small or the path holds a byte
// that one of them cannot read in a file name: a control character or one of
// " & ' ( ) * : ; < > ? \ ^ ` |; or that ends in a space, which Make drops.
size_t escape_make_path(char* out, size_t size, const char* path);
