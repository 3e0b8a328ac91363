#pragma once

#include <cstddef>

// Error reports. Each prints the error number (as unsigned) with the system's
// text for it and returns the number unchanged, so a caller can report and
// return in one step. All output is wide.

// On standard output: the message and a line break (when a message is given),
// then "   ^ERROR: <n>, <text>" and an empty line.
int print_format_inline(int error, const wchar_t* message);

// The same two lines on standard error.
int print_format_stderr(int error, const wchar_t* message);

// print_format_inline with the message `format` (whose only conversion is one
// %s) filled with `text`, shown as console_safe shows it and cut to 511
// characters.
int print_failure(int error, const wchar_t* format, const char* text);
// The report of a file that cannot be opened: "open(<path>)".
int print_open_failure(int error, const char* path);

// On standard output, one piece without a line break: "<n> <message><text>".
// `message` must not be null.
int print_format_message(int error, const wchar_t* message);

// A duration in milliseconds, without a line break; hours wrap at 65536.
// "%2d.%03lld s ", "%2d:%02d.%03lld [mm:ss.ms]" or "%2d:%02d:%02d.%03lld
// [hh:mm:ss.ms]". Returns what wprintf returned.
int print_time(unsigned long milliseconds);
// The same with tenths of a second (cut, not rounded), each form ending in a space.
int print_time_short(unsigned long milliseconds);

// Descriptor 1 becomes a copy of standard error's, without flushing first.
// Returns dup2's result: 1, or -1.
int redirect_stdout_to_stderr();

// Wide output in the C locale stops at the first byte it cannot convert, so a
// name with bytes outside printable ASCII would print cut short. These print
// such a name with each of those bytes as \xNN instead (a very long escaped
// name is cut, ending in "..."); a printable ASCII name prints as it is.

// `text`, or its escaped copy in `buffer` (capacity `size`, at least 8).
const char* console_safe(const char* text, char* buffer, size_t size);
// wprintf of `format`, whose only conversion is one %s, filled with `text`.
void print_text(const wchar_t* format, const char* text);
// The same for a format with a %s and then one unsigned number.
void print_text(const wchar_t* format, const char* text, unsigned number);
