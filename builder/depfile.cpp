// The dependency file (-M): a rule for the code file that Make and Ninja read.

#include "builder/ko_resource_builder.h"

#include "lib/console.h"

#include <cstring>
#include <cwchar>

int ko_resource_builder::open_dependencies(const char* target)
{
	if (open_place(h_dep, dep_place, depfile, false) != 0) {
		print_text(L"cannot open dependency file [%s]\n", depfile);
		return -1;
	}
	begin_stream(h_dep);
	size_t length = escape_make_path(text, text_size - 1, target);
	memcpy(text + length, ":", 2);
	if (length == 0 || !write_all(h_dep, text, length + 1)) {
		print_text(L"failed to write dependency [%s]\n", target);
		return -1;
	}
	return 0;
}

// The dependency file lists, after the target, every file embedded and
// every directory listed, by its absolute path: a file added or removed
// changes its directory's time.
bool ko_resource_builder::write_dependency(const char* path)
{
	char* absolute = absolute_path(path);
	char* escaped = absolute + PATH_SCRATCH;
	size_t length = escape_make_path(escaped, PATH_SCRATCH, absolute);
	if (length == 0) // a name no rule can hold: its directory stands for it
		return true;
	if (write_all(h_dep, " \\\n ", 4) && write_all(h_dep, escaped, length))
		return true;
	print_text(L"failed to write dependency [%s]\n", absolute);
	return false;
}
