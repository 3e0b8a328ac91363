/*
 * Finds a name's content type by looking up the text after its last '.', after lowering A to Z in
 * place, so the caller's buffer changes. get_file_extension returns a pointer into the same
 * buffer.
 */
#include "builder/content_type.h"
#include "builder/ko_resource_builder.h"
#include "lib/text.h"

#include <cstring>
#include <strings.h>
#include <cwchar>

HTTP_CONTENT_TYPE ko_resource_builder::detect_content_type(char* name)
{
	if (!name || !*name) {
		wprintf(L"cannot detect content type: invalid file name\n");
		return HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM;
	}
	char* extension = name; // the whole name when it holds no '.'
	for (char* p = name; *p; ++p) {
		if (*p >= 'A' && *p <= 'Z')
			*p = char(*p | 0x20);
		else if (*p == '.')
			extension = p + 1;
	}
	return get_http_content_type(extension);
}

char* ko_resource_builder::get_file_extension(char* name)
{
	if (!name)
		return nullptr;
	char* extension = nullptr;
	char* p = name;
	for (; *p; ++p)
		if (*p == '.')
			extension = p + 1;
	// Without a dot this returns the terminator, an empty string, not null; only a null name gives
	// null.
	return extension ? extension : p;
}
