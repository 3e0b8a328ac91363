// Where the code file and the header go. A target that is a regular file, or
// none yet, is staged: written into an unnamed file in its directory and put
// in place by one rename when the run is complete, so that a failure or a
// kill leaves the previous file as it was and nothing beside it. Standard
// output, devices and pipes are written as the run goes.

#include "builder/ko_resource_builder.h"

#include "lib/console.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t LINK_LEVELS = 40; // as the kernel follows them
constexpr size_t PATH_SCRATCH = 64 * KIB;

bool starts_with(const char* text, size_t length, const char* prefix)
{
	size_t prefix_length = strlen(prefix);
	return length >= prefix_length && memcmp(text, prefix, prefix_length) == 0;
}

// Whether `text` begins with `prefix`, then, where a named set opens its
// namespace, "namespace <name>\n{\n", then `rest`.
bool starts_with_set(const char* text, size_t length, const char* prefix, const char* rest)
{
	if (!starts_with(text, length, prefix))
		return false;
	size_t at = strlen(prefix);
	if (starts_with(text + at, length - at, rest))
		return true;
	constexpr char OPEN[] = "namespace ";
	if (!starts_with(text + at, length - at, OPEN))
		return false;
	at += sizeof OPEN - 1;
	size_t identifier = at;
	while (at < length && (isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_'))
		++at;
	if (at == identifier || !starts_with(text + at, length - at, "\n{\n"))
		return false;
	at += 3;
	return starts_with(text + at, length - at, rest);
}

int report_open_failure(int error, const char* path)
{
	print_open_failure(error, path);
	return -1;
}

bool is_written_as_it_goes(const char* path)
{
	return !ko_file::disallow_stdio && ko_file::is_stdio(path);
}

// "target:" or "target: \\" and a line break, as a dependency file begins.
bool is_rule_line(const char* text, size_t length)
{
	const char* end = static_cast<const char*>(memchr(text, '\n', length));
	if (!end)
		return false;
	size_t line = size_t(end - text);
	return (line >= 1 && text[line - 1] == ':') || (line >= 3 && memcmp(end - 3, ": \\", 3) == 0);
}

mode_t new_file_mode()
{
	mode_t mask = umask(0);
	umask(mask);
	return 0644 & ~mask;
}

// Where a link that names no file yet would have it: `out` holds the path at
// the end of its chain of links. False when the chain does not end.
bool follow_dangling_link(const char* target, char* out, size_t size)
{
	size_t length = strlen(target);
	if (length >= size)
		return false;
	memcpy(out, target, length + 1);
	struct stat status;
	for (size_t level = 0; level < LINK_LEVELS; ++level) {
		if (lstat(out, &status) != 0 || !S_ISLNK(status.st_mode))
			return true;
		char link[PATH_MAX];
		ssize_t link_length = readlink(out, link, sizeof link - 1);
		if (link_length < 0)
			return false;
		link[link_length] = 0;
		// A relative link is read from the directory that holds it.
		const char* slash = strrchr(out, '/');
		size_t directory = link[0] == '/' || !slash ? 0 : size_t(slash - out) + 1;
		if (directory + size_t(link_length) >= size)
			return false;
		memcpy(out + directory, link, size_t(link_length) + 1);
	}
	return false;
}

} // namespace

// A file this tool wrote begins with the opening text of its kind: a code
// file with the include line and the data namespace (or, appended to when it
// was new, the data namespace alone), a header with the res namespace (each
// inside a named set's namespace where it has one), a dependency file with a
// rule's first line, a data part or a table with their comment lines.
int ko_resource_builder::check_place(const char* place, output_kind kind)
{
	struct stat status;
	if (is_written_as_it_goes(place) || stat(place, &status) != 0 || !S_ISREG(status.st_mode))
		return 0;
	int fd = ::open(place, O_RDONLY | O_CLOEXEC);
	char start[PATH_MAX];
	ssize_t length = fd == -1 ? -1 : pread(fd, start, sizeof start, 0);
	if (fd != -1)
		::close(fd);
	if (length == 0)
		return 0;
	if (length > 0) {
		size_t n = size_t(length);
		bool ours = kind == output_kind::header ? starts_with_set(start, n, "", FMT_RES_NAMESPACE_OPEN)
			: kind == output_kind::dependencies ? is_rule_line(start, n)
			: kind == output_kind::data_part    ? starts_with(start, n, FMT_DATA_PART_OPEN)
			: kind == output_kind::table        ? starts_with(start, n, FMT_TABLE_PART_OPEN)
			                                    : starts_with_set(start, n, FMT_CPP_HEADER, FMT_DATA_NAMESPACE_OPEN)
			                                          || starts_with_set(start, n, "", FMT_DATA_NAMESPACE_OPEN);
		if (ours)
			return 0;
	} else {
		print_open_failure(errno, place);
	}
	print_text(L"not overwriting [%s]: ko_resource_builder did not write it\n", place);
	return -1;
}


int ko_resource_builder::open_place(ko_file& handle, output_place& place, const char* target, bool append)
{
	struct stat status;
	bool exists = stat(target, &status) == 0;
	if (is_written_as_it_goes(target) || (exists && !S_ISREG(status.st_mode))) {
		handle.open(target, O_WRONLY, append ? O_CREAT : O_CREAT | O_TRUNC, 0, 0xffff);
		return handle.is_open ? 0 : -1;
	}

	// A link is followed: the file it names is replaced (or made), the link stays.
	char resolved[PATH_MAX];
	const char* file = target;
	struct stat link_status;
	if (lstat(target, &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
		bool followed = exists ? realpath(target, resolved) != nullptr
		                       : follow_dangling_link(target, resolved, sizeof resolved);
		if (!followed)
			return report_open_failure(exists ? errno : ELOOP, target);
		file = resolved;
	}
	// A file that may not be written is not replaced either.
	if (exists && access(file, W_OK) != 0)
		return report_open_failure(errno, target);
	const char* slash = strrchr(file, '/');
	const char* file_name = slash ? slash + 1 : file;
	size_t name_length = strlen(file_name);
	if (name_length == 0 || name_length >= sizeof place.file_name)
		return report_open_failure(name_length ? ENAMETOOLONG : EISDIR, target);
	memcpy(place.file_name, file_name, name_length + 1);

	char directory[PATH_MAX];
	size_t directory_length = slash ? size_t(slash - file) + 1 : 0;
	if (directory_length + 2 > sizeof directory)
		return report_open_failure(ENAMETOOLONG, target);
	memcpy(directory, file, directory_length);
	memcpy(directory + directory_length, ".", 2);
	place.directory = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (place.directory == -1)
		return report_open_failure(errno, target);

	bool was_silent = handle.silent;
	handle.silent = true;
	int e = handle.open_temporary(file);
	handle.silent = was_silent;
	if (e != 0)
		return report_open_failure(e, target);
	place.staged = true;
	place.mode = exists ? uint32_t(status.st_mode & 07777) : uint32_t(new_file_mode());
	if (exists)
		remember_own_file(status);
	if (append && exists && copy_into(handle, file) != 0)
		return -1;
	return 0;
}

// The existing content of the file an appending run adds to.
int ko_resource_builder::copy_into(ko_file& handle, const char* file)
{
	int fd = ::open(file, O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return report_open_failure(errno, file);
	ssize_t count;
	// Written past the stream's buffer: the stream begins after it.
	while ((count = ::read(fd, text, text_size)) > 0)
		if (!write_direct(handle, text, size_t(count)))
			break;
	int e = errno;
	::close(fd);
	if (count == 0)
		return 0;
	print_failure(count < 0 ? e : int(handle.error_write), L"read(%s)", file);
	return -1;
}

void ko_resource_builder::remember_own_file(const struct stat& status)
{
	if (own_file_count < sizeof own_files / sizeof *own_files)
		own_files[own_file_count++] = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

void ko_resource_builder::remember_own_files()
{
	auto remember = [&](ko_file& handle) {
		struct stat status;
		if (handle.is_open && fstat(handle.fd, &status) == 0)
			remember_own_file(status);
	};
	remember(h_dst_cpp);
	remember(h_dst_h);
	for (unsigned k = 0; k < part_count(); ++k)
		remember(part_files[k]);
}

bool ko_resource_builder::is_own_file(const ko_file_info& status) const
{
	for (size_t i = 0; i < own_file_count; ++i)
		if (own_files[i].volume == status.volume && own_files[i].inode == status.inode)
			return true;
	return false;
}

// Gives the staged file a temporary name beside its target: a link to the
// unnamed file, or a copy where the file system cannot link one.
bool ko_resource_builder::name_place(ko_file& handle, output_place& place, const char* shown)
{
	if (fchmod(handle.fd, place.mode) == 0 && (link_place(handle, place) || copy_place(handle, place)))
		return true;
	*place.temp_name = 0;
	print_failure(errno, L"failed to put [%s] in place", shown);
	return false;
}

bool ko_resource_builder::link_place(ko_file& handle, output_place& place)
{
	char descriptor_path[64];
	snprintf(descriptor_path, sizeof descriptor_path, "/proc/self/fd/%d", handle.fd);
	for (int attempt = 0; attempt < 100; ++attempt) {
		next_temp_name(place);
		if (linkat(AT_FDCWD, descriptor_path, place.directory, place.temp_name, AT_SYMLINK_FOLLOW) == 0)
			return true;
		if (errno != EEXIST)
			return false;
	}
	return false;
}

bool ko_resource_builder::copy_place(ko_file& handle, output_place& place)
{
	int fd = -1;
	for (int attempt = 0; attempt < 100 && fd == -1; ++attempt) {
		next_temp_name(place);
		fd = openat(place.directory, place.temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (fd == -1 && errno != EEXIST)
			return false;
	}
	if (fd == -1)
		return false;
	bool copied = true;
	off_t offset = 0;
	ssize_t count;
	while (copied && (count = pread(handle.fd, text, text_size, offset)) > 0) {
		offset += count;
		for (char* p = text; count > 0 && copied;) {
			ssize_t done = ::write(fd, p, size_t(count));
			copied = done > 0;
			p += done;
			count -= done;
		}
	}
	copied = copied && count == 0 && fchmod(fd, place.mode) == 0;
	copied = ::close(fd) == 0 && copied;
	if (!copied) {
		int e = errno;
		unlinkat(place.directory, place.temp_name, 0);
		errno = e;
	}
	return copied;
}

void ko_resource_builder::next_temp_name(output_place& place)
{
	static unsigned serial = 0;
	snprintf(place.temp_name, sizeof place.temp_name, ".ko_tmp.%d.%u", int(getpid()), serial++);
}

int ko_resource_builder::commit()
{
	// Only a SIGKILL can come between the two files now; and a concurrent run
	// on the same target, which takes the same lock, puts its pair in place
	// before or after this one, never between.
	sigset_t blocked, previous;
	sigfillset(&blocked);
	sigprocmask(SIG_BLOCK, &blocked, &previous);
	if (cpp_place.staged)
		flock(cpp_place.directory, LOCK_EX);

	// A header or a data part that did not change is left as it was (-u),
	// so that what includes or compiles it is not compiled again.
	struct commit_item {
		ko_file* handle;
		output_place* place;
		const char* shown;
	};
	char part_name[PATH_MAX];
	commit_item items[3 + MAX_PARTS] = {{&h_dst_h, &h_place, pNAME_DST},
	                                         {&h_dst_cpp, &cpp_place, target_name},
	                                         {&h_dep, &dep_place, depfile}};
	size_t count = 3;
	for (unsigned k = 0; k < part_count(); ++k)
		items[count++] = {&part_files[k], &part_places[k], "data part"};
	for (size_t i = 0; i < count; ++i)
		if (keep_unchanged_header && items[i].handle != &h_dst_cpp && items[i].place->staged
		    && same_as_existing(*items[i].handle, *items[i].place))
			items[i].place->staged = false;
	bool done = true;
	for (size_t i = 0; i < count && done; ++i) {
		const char* shown = items[i].shown;
		if (items[i].handle >= part_files && items[i].handle < part_files + MAX_PARTS)
			shown = data_part_name(unsigned(items[i].handle - part_files), part_name, sizeof part_name);
		done = !items[i].place->staged || name_place(*items[i].handle, *items[i].place, shown);
	}
	for (size_t i = 0; i < count; ++i) {
		output_place* place = items[i].place;
		if (!place->staged || !*place->temp_name)
			continue;
		if (done && renameat(place->directory, place->temp_name, place->directory, place->file_name) == 0)
			continue;
		if (done)
			print_failure(errno, L"failed to put [%s] in place", items[i].shown);
		done = false;
		unlinkat(place->directory, place->temp_name, 0);
	}
	if (cpp_place.staged)
		flock(cpp_place.directory, LOCK_UN);
	sigprocmask(SIG_SETMASK, &previous, nullptr);
	if (!done)
		output_failed = true;
	return done ? 0 : -1;
}

// Whether the staged file holds what the file it would replace holds.
bool ko_resource_builder::same_as_existing(ko_file& handle, const output_place& place)
{
	int existing = openat(place.directory, place.file_name, O_RDONLY | O_CLOEXEC);
	struct stat staged_status, existing_status;
	bool same = existing != -1 && fstat(existing, &existing_status) == 0 && fstat(handle.fd, &staged_status) == 0
		&& existing_status.st_size == staged_status.st_size;
	size_t half = text_size / 2;
	for (off_t offset = 0; same && offset < staged_status.st_size;) {
		ssize_t count = pread(handle.fd, text, half, offset);
		same = count > 0 && pread(existing, text + half, size_t(count), offset) == count
			&& memcmp(text, text + half, size_t(count)) == 0;
		offset += count;
	}
	if (existing != -1)
		::close(existing);
	return same;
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

// `path`, relative to the working directory now, as an absolute path without
// a final '/', in the scratch space at the end of the text buffer.
char* ko_resource_builder::absolute_path(const char* path)
{
	char* out = text_end - 2 * PATH_SCRATCH;
	bool relative = path[0] != '/';
	str_format(out, PATH_SCRATCH, "%s%s%s", relative ? here : "", relative && strcmp(path, ".") != 0 ? "/" : "",
	           relative && strcmp(path, ".") == 0 ? "" : path);
	for (size_t length = strlen(out); length > 1 && out[length - 1] == '/';)
		out[--length] = 0;
	return out;
}

const char* ko_resource_builder::url_of(const char* path)
{
	if (url_prefix_length == 0)
		return path;
	char* out = text_end - 3 * PATH_SCRATCH;
	memcpy(out, url_prefix, url_prefix_length);
	out[url_prefix_length] = '/';
	str_format(out + url_prefix_length + 1, PATH_SCRATCH - url_prefix_length - 1, "%s", path);
	return out;
}

void ko_resource_builder::close_places()
{
	auto close_place = [](output_place& place) {
		if (place.directory != -1) {
			::close(place.directory);
			place.directory = -1;
		}
	};
	close_place(cpp_place);
	close_place(h_place);
	close_place(dep_place);
	for (output_place& place : part_places)
		close_place(place);
}
