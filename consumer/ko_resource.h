#pragma once

// What a program that compiles ko_resource_builder's output needs from its
// "pch.h": the record type, the comparison that sort_all() uses, ARRAYSIZE,
// and the two enumerations (with their MIME strings and labels) that the
// records name. A "pch.h" includes this header and then the generated header,
// so that every record is declared extern before it is defined.

#include "consumer/http_content_type.h"
#include "consumer/txt_encoding.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifndef ARRAYSIZE
#define ARRAYSIZE(array) (sizeof(array) / sizeof((array)[0]))
#endif

// One embedded file. The members are in the order of the generated
// initialisers; the pointers point into the record's own strings and data.
struct ko_resource {
	const wchar_t* name;            // the file's own name
	const char* path_root_a;        // URL path: "/img/a.png"
	const char* path_a;             // the same without its "/": "img/a.png"
	const char* path_top_a;         // the path below its top-level directory
	const char* name_a;             // the file's own name inside path_a
	HTTP_CONTENT_TYPE content_type; // HTTP_CONTENT_TYPE_ARR holds its MIME string
	TXT_ENCODING encoding;          // from the byte-order mark
	size_t size;                    // bytes of the file, mark included
	size_t content_size;            // bytes after the mark
	size_t content_half;            // content_size / 2: UTF-16 units
	const char* data;               // the file's bytes
	const char* content;            // the bytes after the mark
	const char* date;               // "Thu, 25 Dec 2025 10:00:00 GMT" (Last-Modified)
	const char* date_lower;         // the same in lower case
};

// qsort comparison of two `const ko_resource*` by URL path, in byte order.
inline int ko_res_compare(const void* left, const void* right)
{
	const ko_resource* a = *static_cast<const ko_resource* const*>(left);
	const ko_resource* b = *static_cast<const ko_resource* const*>(right);
	return strcmp(a->path_root_a, b->path_root_a);
}

namespace ko_res {
// Defined in the generated code file (not in appending runs): sorts every
// all[] array by URL path. Call it once before searching the arrays
// (ko_res_find(path) does).
void sort_all();
} // namespace ko_res

// The record whose URL path is `path` in one all[] array that sort_all()
// sorted (binary search), or null.
inline const ko_resource* ko_res_find(const ko_resource* const* all, size_t length, const char* path)
{
	size_t first = 0;
	while (length > 0) {
		size_t half = length / 2;
		int order = strcmp(path, all[first + half]->path_root_a);
		if (order == 0)
			return all[first + half];
		if (order < 0) {
			length = half;
		} else {
			first += half + 1;
			length -= half + 1;
		}
	}
	return nullptr;
}

// One all[] array: the root's, or a top-level directory's with its whole subtree.
struct ko_res_array {
	const ko_resource* const* all;
	const size_t* length;
};

// Every all[] array of the embedded resources, defined by the code file of a
// run with -l (which ko_add_resources() makes).
extern const ko_res_array ko_res_arrays[];
extern const size_t ko_res_arrays_length;

// The record whose URL path is `path` ("/img/a.png"), or null. Sorts the
// arrays on its first call.
inline const ko_resource* ko_res_find(const char* path)
{
	static const bool sorted = (ko_res::sort_all(), true);
	(void)sorted;
	for (size_t i = 0; i < ko_res_arrays_length; ++i)
		if (const ko_resource* found = ko_res_find(ko_res_arrays[i].all, *ko_res_arrays[i].length, path))
			return found;
	return nullptr;
}
