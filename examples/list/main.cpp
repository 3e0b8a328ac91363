// Lists what a program embeds with ko_add_resources(): URL path, content type,
// size and date of every resource, read from the generated records alone.

#include "pch.h"

#include <cstdio>

int main()
{
	ko_res::sort_all();
	printf("%-18s %-22s %6s  %s\n", "URL path", "type", "bytes", "last modified");
	for (size_t a = 0; a < ko_res_arrays_length; ++a)
		for (size_t i = 0; i < *ko_res_arrays[a].length; ++i) {
			const ko_resource* r = ko_res_arrays[a].all[i];
			printf("%-18s %-22s %6zu  %s\n", r->path_root_a, HTTP_CONTENT_TYPE_ARR[r->content_type], r->size, r->date);
		}
	return 0;
}
