#include "builder/content_type.h"
#include "builder/ko_resource_builder.h"
#include "lib/text.h"

#include <cstring>
#include <strings.h>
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

HTTP_CONTENT_TYPE web_content_type(HTTP_CONTENT_TYPE type, const char* extension)
{
	if (strcasecmp(extension, "map") == 0)
		return HTTP_CONTENT_TYPE_APPLICATION_JSON;
	if (strcasecmp(extension, "cjs") == 0)
		return HTTP_CONTENT_TYPE_APPLICATION_JAVASCRIPT;
	return type;
}

bool takes_charset(HTTP_CONTENT_TYPE type)
{
	switch (type) {
	case HTTP_CONTENT_TYPE_APPLICATION_JAVASCRIPT:
	case HTTP_CONTENT_TYPE_APPLICATION_JSON:
	case HTTP_CONTENT_TYPE_APPLICATION_MANIFEST_JSON:
	case HTTP_CONTENT_TYPE_IMAGE_SVG_XML:
		return true;
	default:
		return strncmp(HTTP_CONTENT_TYPE_ARR[type], "text/", 5) == 0;
	}
}

void utf8_check::add(const unsigned char* bytes, size_t length)
{
	for (size_t i = 0; i < length && !failed; ++i) {
		unsigned char byte = bytes[i];
		if (pending) {
			failed = byte < low || byte > high;
			low = 0x80;
			high = 0xBF;
			--pending;
			continue;
		}
		if (byte < 0x80) {
			// Runs of ASCII, eight bytes at a time.
			while (i + 8 < length) {
				uint64_t word;
				memcpy(&word, bytes + i + 1, 8);
				if (word & 0x8080808080808080)
					break;
				i += 8;
			}
			continue;
		}
		// The lead byte tells how many continuation bytes follow and the range
		// of the first.
		size_t sequence = utf8_lead_length(byte, &low, &high);
		failed = sequence == 0;
		pending = sequence == 0 ? 0 : unsigned(sequence - 1);
	}
}
