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
