// Lists what the sample site embeds: URL path, content type, size and date of
// every resource, read from the generated records alone.

#include "pch.h"

#include <cstdio>

int main()
{
	ko_res::sort_all();
	// The sample's arrays: the root and one per top-level directory.
	struct {
		const ko_resource* const* all;
		size_t length;
	} arrays[] = {
		{ko_res::all, ko_res::all_length},
		{ko_res::css::all, ko_res::css::all_length},
		{ko_res::img::all, ko_res::img::all_length},
	};
	printf("%-18s %-12s %6s  %s\n", "URL path", "type", "bytes", "last modified");
	for (const auto& array : arrays)
		for (size_t i = 0; i < array.length; ++i) {
			const ko_resource* r = array.all[i];
			printf("%-18s %-12s %6zu  %s\n", r->path_root_a, HTTP_CONTENT_TYPE_ARR[r->content_type], r->size, r->date);
		}
	return 0;
}
