#pragma once

#include <cstddef>

// One ko_resource record of the generated code, as a value. The two data
// forms differ only in where the record finds its URL path and its bytes:
// the words form keeps the path in a literal of the record and the bytes in an
// array; the -i form finds both in the one symbol that the assembler fills.
struct record_text {
	const char* label;        // the record's label
	const char* data_label;   // its data's label in ko_res_data
	const char* escaped_name; // the file's name, escaped for a wide literal
	// The words form: the URL path after its '/', escaped for a literal.
	// Null for the -i form, whose path begins ('/') at `path_offset` of the data.
	const char* escaped_path;
	unsigned long long path_offset;
	unsigned long long top_offset;  // from the path's first byte after '/': the path below the top-level directory
	unsigned long long name_offset; // from the same byte: the file's own name
	const char* content_type;       // the content type's label
	const char* encoding;           // the text encoding's label
	unsigned long long size;
	unsigned long long content_size;
	unsigned long long content_half;
	unsigned long long bom_length;
	const char* date;
	const char* date_lower;
};

// The record's definition, each of its lines after `indent`, at `out`: its
// length, or -1 when it does not fit in `size` bytes (with its terminator).
long write_record(char* out, size_t size, const record_text& record, const char* indent);
