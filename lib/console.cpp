#include "lib/console.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

int print_format_inline(int error, const wchar_t* message)
{
	if (message)
		wprintf(L"%ls\n", message);
	wprintf(L"   ^ERROR: %u, %s\n\n", (unsigned)error, strerror(error));
	return error;
}

int print_format_stderr(int error, const wchar_t* message)
{
	if (message)
		fwprintf(stderr, L"%ls\n", message);
	fwprintf(stderr, L"   ^ERROR: %u, %s\n\n", (unsigned)error, strerror(error));
	return error;
}

namespace {

constexpr size_t ESCAPED_SIZE = 4096;

bool is_printable(unsigned char c)
{
	return c >= 0x20 && c < 0x7F;
}

} // namespace

const char* console_safe(const char* text, char* buffer, size_t size)
{
	const char* p = text;
	while (is_printable(static_cast<unsigned char>(*p)))
		++p;
	if (*p == 0)
		return text;

	static const char digits[] = "0123456789abcdef";
	size_t length = 0;
	for (p = text; *p; ++p) {
		unsigned char c = static_cast<unsigned char>(*p);
		size_t room = is_printable(c) ? 1 : 4;
		if (length + room + 4 > size) { // keep room for "..." and the terminator
			memcpy(buffer + length, "...", 3);
			length += 3;
			break;
		}
		if (room == 1) {
			buffer[length++] = char(c);
		} else {
			buffer[length++] = '\\';
			buffer[length++] = 'x';
			buffer[length++] = digits[c >> 4];
			buffer[length++] = digits[c & 15];
		}
	}
	buffer[length] = 0;
	return buffer;
}

void print_text(const wchar_t* format, const char* text)
{
	char escaped[ESCAPED_SIZE];
	wprintf(format, console_safe(text, escaped, sizeof escaped));
}

void print_text(const wchar_t* format, const char* text, unsigned number)
{
	char escaped[ESCAPED_SIZE];
	wprintf(format, console_safe(text, escaped, sizeof escaped), number);
}
