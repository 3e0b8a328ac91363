/*
 * Writes wide error reports, durations and names to the console. Each error report prints the
 * system's text for an error number and returns that number. print_failure and print_text first
 * pass a name through console_safe, which escapes bytes outside printable ASCII into a buffer the
 * caller owns. print_time and print_time_short share split_duration and pick one of three layouts
 * by the largest nonzero unit.
 */
#include "lib/console.h"

#include <cstdio>
#include <cstring>
#include <cstdint>
#include <cwchar>
#include <unistd.h>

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

int print_failure(int error, const wchar_t* format, const char* text)
{
	// On overflow swprintf fills all but the last unit and fails; the zero fill
	// keeps the cut text terminated.
	char escaped[1024];
	wchar_t report[512] = {};
	swprintf(report, 512, format, console_safe(text, escaped, sizeof escaped));
	return print_format_inline(error, report);
}

int print_open_failure(int error, const char* path)
{
	return print_failure(error, L"open(%s)", path);
}

int print_format_message(int error, const wchar_t* message)
{
	// No separator follows `message`, so a caller ends it with its own, as in "opening: ", and no
	// line break is printed.
	wprintf(L"%u %ls%s", (unsigned)error, message, strerror(error));
	return error;
}

namespace {

struct duration {
	int hours; // wraps at 65536
	unsigned long rest;
	int minutes;
	int seconds;
	long long thousandths;
};

duration split_duration(unsigned long milliseconds)
{
	duration d;
	// The uint16_t cast keeps the hour count modulo 65536. For example, 235929600000 ms is 65536
	// hours and gives 0.
	d.hours = uint16_t(milliseconds / 3600000);
	// `rest` is the time within the hour. For example, 3723004 ms gives hours 1, rest 123004,
	// minutes 2, seconds 3 and thousandths 4.
	d.rest = milliseconds % 3600000;
	d.minutes = int(d.rest / 60000);
	d.seconds = int(d.rest % 60000 / 1000);
	d.thousandths = (long long)(d.rest % 1000);
	return d;
}

} // namespace

int print_time(unsigned long milliseconds)
{
	duration d = split_duration(milliseconds);
	// Nonzero hours choose the hh:mm:ss layout. A wrapped hour count of 0 falls through to the
	// shorter forms, which look only at `rest`.
	if (d.hours)
		return wprintf(L"%2d:%02d:%02d.%03lld [hh:mm:ss.ms]", d.hours, d.minutes, d.seconds, d.thousandths);
	if (d.rest >= 60000)
		return wprintf(L"%2d:%02d.%03lld [mm:ss.ms]", d.minutes, d.seconds, d.thousandths);
	return wprintf(L"%2d.%03lld s ", d.seconds, d.thousandths);
}

int print_time_short(unsigned long milliseconds)
{
	duration d = split_duration(milliseconds);
	// Tenths are cut, not rounded: 299 thousandths give 2.
	long long tenths = d.thousandths / 100;
	if (d.hours)
		return wprintf(L"%2d:%02d:%02d.%lld ", d.hours, d.minutes, d.seconds, tenths);
	if (d.rest >= 60000)
		return wprintf(L"%2d:%02d.%lld ", d.minutes, d.seconds, tenths);
	return wprintf(L"%2d.%lld ", d.seconds, tenths);
}

int redirect_stdout_to_stderr()
{
	return dup2(fileno(stderr), STDOUT_FILENO);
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
	// This fast path stops at the first byte that is not printable. If that byte is the
	// terminator, the text is returned unchanged and `buffer` is not touched.
	while (is_printable(static_cast<unsigned char>(*p)))
		++p;
	if (*p == 0)
		return text;

	static const char digits[] = "0123456789abcdef";
	size_t length = 0;
	for (p = text; *p; ++p) {
		unsigned char c = static_cast<unsigned char>(*p);
		// An escaped byte takes four characters, "\xNN".
		size_t room = is_printable(c) ? 1 : 4;
		// For example, with size 16 and eight 0xFF bytes, three escapes reach length 12. The
		// fourth would need 12 + 4 + 4 = 20 > 16, so "..." ends the text at 15 characters plus the
		// terminator.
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
			// The high nibble comes first, then the low one, in lowercase hex.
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
