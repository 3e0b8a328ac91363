#pragma once

#include <cstddef>

// Whether `relative` (a path below a source; a directory's without its final
// '/') is left out by one of `globs`: a glob without '/' is matched against
// each name, one with '/' against the whole path. '*' matches any run of
// characters but '/', '?' any one but '/', and "**" any run at all.
bool is_excluded_by(const char* const* globs, size_t count, const char* relative);

// What the directives among the sources say of the sources after them: the
// names and paths to leave out (-x), the URL prefix (-p) and the table's
// content types by extension (-m). The texts are the command line's; the
// lists of them grow on the heap.
class source_directives {
public:
	source_directives() = default;
	~source_directives();
	source_directives(const source_directives&) = delete;
	source_directives& operator=(const source_directives&) = delete;

	// Each false when memory is out.
	bool add_exclude(const char* glob);
	bool add_content_type(const char* extension_and_type); // "ext=type"
	// The prefix without '/' at either end ("/static/" is "static").
	void set_url_prefix(const char* prefix);

	bool is_excluded(const char* relative) const;
	// The type that the latest -m naming the extension of `file_name` gives; null for none.
	const char* content_type_of(const char* file_name) const;
	const char* prefix() const { return url_prefix; }
	size_t prefix_length() const { return url_prefix_length; }
	// What the URL prefix adds before a path: its length and a '/'; 0 without one.
	size_t prefix_offset() const { return url_prefix_length ? url_prefix_length + 1 : 0; }

private:
	const char** excludes = nullptr;
	size_t exclude_count = 0;
	const char** content_types = nullptr;
	size_t content_type_count = 0;
	const char* url_prefix = "";
	size_t url_prefix_length = 0;
};
