// str_get_line_crlf over a buffer that is not terminated (it ends exactly at
// `end`): the lines it cuts are the CR LF separated lines of a reference
// split, it stops at a CR without LF, and it reads nothing past `end`.

#include "fuzz/check.h"
#include "lib/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	std::string original(reinterpret_cast<const char*>(data), size);
	char* buffer = static_cast<char*>(malloc(size));
	memcpy(buffer, data, size);
	char* end = buffer + size;

	// Reference: lines up to each CR LF, stopping at the first CR not followed by LF.
	std::vector<std::string> expected;
	size_t line = 0;
	bool lone_cr = false;
	for (size_t i = 0; i < size; ++i) {
		if (original[i] != '\r')
			continue;
		if (i + 1 == size)
			break;
		if (original[i + 1] != '\n') {
			lone_cr = true;
			break;
		}
		expected.push_back(original.substr(line, i - line));
		line = i + 2;
		++i;
	}

	char* cursor = buffer;
	char* start = buffer;
	std::vector<std::string> lines;
	for (;;) {
		char* previous = start;
		char* got = str_get_line_crlf(&cursor, &start, end);
		if (!got)
			break;
		check(got == previous);
		lines.push_back(std::string(got, size_t(start - got - 2)));
		check(strlen(got) <= lines.back().size());
	}
	check(lines == expected);
	check(start == buffer + line);
	check(lone_cr ? cursor != nullptr && *cursor == '\r' : cursor == nullptr);
	free(buffer);
	return 0;
}
