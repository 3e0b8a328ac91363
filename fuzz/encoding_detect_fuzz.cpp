// txt_encoding_detect: the encoding its byte-order mark gives, reading no
// more than the three bytes it may read (the buffer ends right after them).

#include "fuzz/check.h"
#include "lib/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	unsigned char bytes[3] = {0, 0, 0};
	memcpy(bytes, data, size < 3 ? size : 3);
	char* exact = static_cast<char*>(malloc(3));
	memcpy(exact, bytes, 3);
	TXT_ENCODING expected = bytes[0] == 0xFF && bytes[1] == 0xFE                      ? TXT_ENCODING_UTF16LE
		: bytes[0] == 0xFE && bytes[1] == 0xFF                                        ? TXT_ENCODING_UTF16BE
		: bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF                     ? TXT_ENCODING_UTF8
		                                                                               : TXT_ENCODING_ANSI;
	check(txt_encoding_detect(exact) == expected);
	free(exact);
	return 0;
}
