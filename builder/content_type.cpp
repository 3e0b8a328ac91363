#include "builder/content_type.h"
#include "builder/ko_resource_builder.h"
#include "lib/text.h"

#include <cwchar>

HTTP_CONTENT_TYPE get_http_content_type(const char* extension)
{
	size_t index = ko_bin_search_string(FILE_EXT_ARR, FILE_EXT_LENGTH, extension);
	return index < FILE_EXT_LENGTH ? FILE_EXT_MAP_ARR[index] : HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM;
}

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
	return extension ? extension : p;
}
