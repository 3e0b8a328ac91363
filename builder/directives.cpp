#include "builder/directives.h"

#include "builder/asset_table.h"

#include "consumer/ko_glob.h"

#include <cstdlib>
#include <cstring>

namespace {

// Grows `list` to hold one more entry; false when memory is out.
bool append_pointer(const char**& list, size_t& count, const char* entry)
{
	if ((count & (count - 1)) == 0) { // at 0, 1, 2, 4, ...: double
		const char** grown = static_cast<const char**>(realloc(list, (count ? count * 2 : 4) * sizeof *list));
		if (!grown)
			return false;
		list = grown;
	}
	list[count++] = entry;
	return true;
}

} // namespace

bool is_excluded_by(const char* const* globs, size_t count, const char* relative)
{
	if (count == 0)
		return false;
	const char* name = strrchr(relative, '/');
	name = name ? name + 1 : relative;
	for (size_t i = 0; i < count; ++i) {
		// A glob with a '/' anywhere, a leading one too ("/docs"), is matched
		// against the whole path below the source, without its leading '/'.
		const char* glob = globs[i];
		bool whole_path = strchr(glob, '/') != nullptr;
		while (*glob == '/')
			++glob;
		if (ko_glob_match(glob, whole_path ? relative : name))
			return true;
	}
	return false;
}

source_directives::~source_directives()
{
	free(excludes);
	free(content_types);
}

bool source_directives::add_exclude(const char* glob)
{
	return append_pointer(excludes, exclude_count, glob);
}

bool source_directives::add_content_type(const char* extension_and_type)
{
	return append_pointer(content_types, content_type_count, extension_and_type);
}

void source_directives::set_url_prefix(const char* prefix)
{
	while (*prefix == '/')
		++prefix;
	url_prefix = prefix;
	url_prefix_length = strlen(prefix);
	while (url_prefix_length > 0 && prefix[url_prefix_length - 1] == '/')
		--url_prefix_length;
}

bool source_directives::is_excluded(const char* relative) const
{
	return is_excluded_by(excludes, exclude_count, relative);
}

const char* source_directives::content_type_of(const char* file_name) const
{
	return content_type_override(content_types, content_type_count, file_name);
}
