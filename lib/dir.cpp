/*
 * Lists a directory's entries, sorted by alphasort, through scandirat on a descriptor opened for
 * the scan and closed right after. Entries whose type is unknown get it from fstatat. scan sets
 * count, entries and is_open; next then moves `current` through the list; close frees the entries
 * and resets every field so find can scan again. Failures are kept in `error` as errno values and
 * returned.
 */
#include "lib/dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ko_dir::ko_dir(const char* path, int (*filter)(const dirent*))
{
	scan(path, filter);
}

ko_dir::~ko_dir()
{
	close();
}

int ko_dir::scan(const char* path, int (*filter)(const dirent*))
{
	int directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (directory == -1) {
		// A count of -1 marks the failed open. is_open stays false, so next returns -1.
		count = -1;
		error = uint32_t(errno);
		return int(error);
	}
	// alphasort collates by the locale, which this program never sets: byte order.
	count = scandirat(directory, ".", &entries, filter, alphasort);
	if (count == -1) {
		error = uint32_t(errno);
		// close_descriptor keeps scandirat's errno across the close, so the saved error is not
		// replaced.
		close_descriptor(directory);
		return int(error);
	}
	settle_types(directory, entries, count);
	close_descriptor(directory);
	is_open = true;
	return 0;
}

void ko_dir::settle_types(int directory, dirent** list, int length)
{
	for (int i = 0; i < length; ++i) {
		if (list[i]->d_type != DT_UNKNOWN)
			continue;
		// Not following a link: a link is reported as a link, as file systems
		// that know the types report it.
		struct stat status;
		if (fstatat(directory, list[i]->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
			list[i]->d_type = static_cast<unsigned char>(IFTODT(status.st_mode));
	}
}

void ko_dir::close_descriptor(int directory)
{
	int saved = errno;
	::close(directory);
	errno = saved;
}

int ko_dir::find(const char* path, int (*filter)(const dirent*))
{
	// find refuses while a list is held: call close first.
	if (is_open)
		return -1;
	index = 0;
	return scan(path, filter);
}

int ko_dir::next()
{
	if (!is_open)
		return -1;
	if (index < count) {
		current = entries[index++];
		return 0;
	}
	current = nullptr;
	// -1 comes both from a closed object and from the end of the list. At the end, `current` is
	// set to null and `error` to 0.
	error = 0;
	return -1;
}

int ko_dir::next(const char* pattern)
{
	while (next() == 0)
		if (match(pattern))
			return 0;
	return -1;
}

// '?' matches any one character. A '*' followed by a character skips to that character's first
// occurrence in the name and continues after it, while a '*' at the end matches the rest. For
// example, "*.html" against "index.html" skips to the '.' and then matches "html" literally.
bool ko_dir::match(const char* pattern)
{
	if (!current || !pattern)
		return false;
	const char* p = pattern;
	const char* n = current->d_name;
	for (;;) {
		if (*p == 0)
			return *n == 0;
		if (*p == *n) {
			++p;
			++n;
		} else if (*p == '*') {
			char after = p[1];
			if (after == 0)
				return true;
			if (*n == 0)
				return false;
			n = strchr(n, after);
			if (!n)
				return false;
			++n;
			p += 2;
		} else if (*p == '?' && *n != 0) {
			++p;
			++n;
		} else {
			return false;
		}
	}
}

const char* ko_dir::get_name()
{
	return current ? current->d_name : nullptr;
}

bool ko_dir::is_directory()
{
	return current && current->d_type == DT_DIR;
}

long ko_dir::get_size()
{
	return 0;
}

timespec ko_dir::get_time_modified()
{
	return {0, 0};
}

int ko_dir::close()
{
	if (!is_open)
		return 0;
	// Each entry and then the array were allocated by scandirat and are released with free.
	for (int i = 0; i < count; ++i)
		free(entries[i]);
	if (entries)
		memset(entries, 0, sizeof(dirent*) * size_t(count));
	free(entries);
	entries = nullptr;
	count = 0;
	index = 0;
	is_open = false;
	error = 0;
	current = nullptr;
	return 0;
}

int ko_dir::filter_is_directory(const dirent* entry)
{
	return entry && entry->d_type == DT_DIR ? 1 : 0;
}

int ko_dir::filter_is_not_directory(const dirent* entry)
{
	// A null entry counts as not a directory and is kept.
	return entry && entry->d_type == DT_DIR ? 0 : 1;
}

int ko_dir::get_working_directory(char* buffer, unsigned long size)
{
	if (!buffer)
		return -1;
	// On failure this returns errno, for example ERANGE when the path does not fit in `size`
	// bytes.
	return getcwd(buffer, size) ? 0 : errno;
}

int ko_dir::set_working_directory(const char* path)
{
	return chdir(path) == 0 ? 0 : errno;
}
