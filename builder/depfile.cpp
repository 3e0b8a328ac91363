// The dependency file (-M): a rule for the code file that Make and Ninja read.

#include "builder/depfile.h"

#include "builder/escape.h"
#include "builder/ko_resource_builder.h"

#include "lib/console.h"

#include <cstring>
#include <cwchar>

namespace {

// The next component of a normalized absolute path at `at` (after its '/'):
// its length.
size_t component_length(const char* at)
{
	const char* end = strchr(at, '/');
	return end ? size_t(end - at) : strlen(at);
}

} // namespace

bool relative_path(const char* from, const char* to, char* out, size_t size)
{
	if (from[0] != '/' || to[0] != '/' || strstr(to, "/./") || strstr(to, "/../"))
		return false;
	// The components they share.
	const char* a = from + 1;
	const char* b = to + 1;
	while (*a && *b) {
		size_t length = component_length(a);
		if (length != component_length(b) || memcmp(a, b, length) != 0)
			break;
		a += length + (a[length] == '/');
		b += length + (b[length] == '/');
	}
	size_t written = 0;
	for (; *a; a += component_length(a) + (a[component_length(a)] == '/')) {
		if (written + 3 >= size)
			return false;
		memcpy(out + written, "../", 3);
		written += 3;
	}
	size_t rest = strlen(b);
	if (written + rest + 2 > size)
		return false;
	memcpy(out + written, b, rest + 1);
	written += rest;
	if (written == 0)
		memcpy(out, ".", 2);
	else if (out[written - 1] == '/')
		out[written - 1] = 0;
	return true;
}

size_t dependency_path(char* out, size_t size, const char* path, const char* start, char* scratch)
{
	size_t length = escape_make_path(out, size, path);
	if (length == 0 && relative_path(start, path, scratch, size))
		length = escape_make_path(out, size, scratch);
	return length;
}

int ko_resource_builder::open_dependencies(const char* target)
{
	if (open_place(h_dep, dep_place, depfile, false) != 0) {
		print_text(L"cannot open dependency file [%s]\n", depfile);
		return -1;
	}
	streams.begin(h_dep);
	size_t length = escape_make_path(text, text_size - 1, target);
	memcpy(text + length, ":", 2);
	if (length == 0 || !streams.write(h_dep, text, length + 1)) {
		print_text(L"failed to write dependency [%s]\n", target);
		return -1;
	}
	return 0;
}

// The dependency file lists, after the target, every file embedded and
// every directory listed: a file added or removed changes its directory's
// time.
bool ko_resource_builder::write_dependency(const char* path)
{
	char* absolute = absolute_path(path);
	char* escaped = absolute + PATH_SCRATCH;
	size_t length = dependency_path(escaped, PATH_SCRATCH, absolute, cwd, absolute - PATH_SCRATCH);
	if (length == 0) // a name no rule can hold: its directory stands for it
		return true;
	if (streams.write(h_dep, " \\\n ", 4) && streams.write(h_dep, escaped, length))
		return true;
	print_text(L"failed to write dependency [%s]\n", absolute);
	return false;
}
