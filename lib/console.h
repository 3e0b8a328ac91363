#pragma once

// Error reports. Each prints the error number (as unsigned) with the system's
// text for it and returns the number unchanged, so a caller can report and
// return in one step. All output is wide.

// On standard output: the message and a line break (when a message is given),
// then "   ^ERROR: <n>, <text>" and an empty line.
int print_format_inline(int error, const wchar_t* message);

// The same two lines on standard error.
int print_format_stderr(int error, const wchar_t* message);
