/*
 * Decides which existing files the tool may overwrite, and stages each output so that it replaces
 * its target in one step. check() reads the start of a target and accepts it only when it opens
 * the way the tool's output of the given kind does. open() resolves links, keeps the target's
 * directory open and opens a temporary file through the handle, recording the mode to give it; an
 * appending run first copies the old content in. At commit, same_as_existing() may let an
 * unchanged file be kept, name() gives the staged file a temporary name in that directory, and
 * rename_into_place() or discard() finishes it.
 */
#include "builder/output_place.h"

#include "builder/formats.h"
#include "lib/console.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t LINK_LEVELS = 40; // as the kernel follows them

// Compares only the first `length` bytes of `text`, which need no terminator, since it is a raw
// read buffer.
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
	// When `rest` does not follow the prefix directly, one named namespace may come between: an
	// identifier of letters, digits or underscores, then a brace on its own line; an empty name,
	// as in "namespace \n{", is refused.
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

// Standard streams are written directly unless ko_file disallows them; such a target is neither
// checked nor staged.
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
	// The first line must end in ':' or ': \'; for "out.cpp:\n" the line holds 8 characters and
	// the last is ':'.
	size_t line = size_t(end - text);
	return (line >= 1 && text[line - 1] == ':') || (line >= 3 && memcmp(end - 3, ": \\", 3) == 0);
}

mode_t new_file_mode()
{
	// umask can only be read by setting it, so it is set to 0 and restored at once; a mask of 022
	// gives 0644 & ~022 = 0644, a mask of 077 gives 0600.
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
	// Each pass replaces `out` with one link's text, up to LINK_LEVELS times, stopping with true
	// at the first path that lstat cannot find or that is not a link, which is where the file
	// would be made.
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
		// For out "dir/a" linking to "b", directory is 4 and out becomes "dir/b"; an absolute
		// link, or a path with no slash, replaces out whole.
		size_t directory = link[0] == '/' || !slash ? 0 : size_t(slash - out) + 1;
		if (directory + size_t(link_length) >= size)
			return false;
		memcpy(out + directory, link, size_t(link_length) + 1);
	}
	// A chain still unresolved after LINK_LEVELS links counts as endless, and open() then reports
	// ELOOP.
	return false;
}

} // namespace

// A file this tool wrote begins with the opening text of its kind: a code
// file with the include line and the data namespace (or, appended to when it
// was new, the data namespace alone), a header with the res namespace (each
// inside a named set's namespace where it has one), a dependency file with a
// rule's first line, a data part or a table with their comment lines.
int output_place::check(const char* target, kind of_kind)
{
	struct stat status;
	// Standard streams, absent paths and anything that is not a regular file are accepted without
	// being read.
	if (is_written_as_it_goes(target) || stat(target, &status) != 0 || !S_ISREG(status.st_mode))
		return 0;
	int fd = ::open(target, O_RDONLY | O_CLOEXEC);
	char start[PATH_MAX];
	// Only the first PATH_MAX bytes are read, so the opening text is matched within them.
	ssize_t length = fd == -1 ? -1 : pread(fd, start, sizeof start, 0);
	if (fd != -1)
		::close(fd);
	// An empty file may be overwritten whoever wrote it.
	if (length == 0)
		return 0;
	if (length > 0) {
		size_t n = size_t(length);
		bool ours = of_kind == kind::header     ? starts_with_set(start, n, "", FMT_RES_NAMESPACE_OPEN)
			: of_kind == kind::dependencies ? is_rule_line(start, n)
			: of_kind == kind::data_part    ? starts_with(start, n, FMT_DATA_PART_OPEN)
			: of_kind == kind::table        ? starts_with(start, n, FMT_TABLE_PART_OPEN)
			                                : starts_with_set(start, n, FMT_CPP_HEADER, FMT_DATA_NAMESPACE_OPEN)
			                                      || starts_with_set(start, n, "", FMT_DATA_NAMESPACE_OPEN);
		if (ours)
			return 0;
	} else {
		// A file that could not be opened or read is reported and then refused like one the tool
		// did not write.
		print_open_failure(errno, target);
	}
	print_text(L"not overwriting [%s]: ko_resource_builder did not write it\n", target);
	return -1;
}

int output_place::open(ko_file& handle, const char* target, bool append, struct stat* replaced,
                       const std::function<int(const char* file)>& copy_existing)
{
	replaced->st_ino = 0;
	struct stat status;
	bool exists = ::stat(target, &status) == 0;
	// Standard streams and existing non-regular files such as devices or pipes are opened where
	// they are; O_TRUNC is added only when the run does not append.
	if (is_written_as_it_goes(target) || (exists && !S_ISREG(status.st_mode))) {
		handle.open(target, O_WRONLY, append ? O_CREAT : O_CREAT | O_TRUNC, 0, 0xffff);
		return handle.is_open ? 0 : -1;
	}

	char resolved[PATH_MAX];
	const char* file = target;
	struct stat link_status;
	// Only a target that is itself a link is resolved: with realpath when the named file exists,
	// otherwise by following the dangling chain, so the file is made where the link points and the
	// link stays.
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
	const char* own_name = slash ? slash + 1 : file;
	size_t name_length = strlen(own_name);
	// The last component is kept for the final rename; an empty one means the target ends in '/',
	// and file_name holds at most 255 characters.
	if (name_length == 0 || name_length >= sizeof file_name)
		return report_open_failure(name_length ? ENAMETOOLONG : EISDIR, target);
	memcpy(file_name, own_name, name_length + 1);

	char directory_path[PATH_MAX];
	// For "gen/out.cpp", directory_path becomes "gen/." and file_name "out.cpp"; a bare name opens
	// ".".
	size_t directory_length = slash ? size_t(slash - file) + 1 : 0;
	if (directory_length + 2 > sizeof directory_path)
		return report_open_failure(ENAMETOOLONG, target);
	memcpy(directory_path, file, directory_length);
	memcpy(directory_path + directory_length, ".", 2);
	directory = ::open(directory_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (directory == -1)
		return report_open_failure(errno, target);

	// The handle is silenced during open_temporary and restored after it, and a failure is
	// reported here under the target's name.
	bool was_silent = handle.silent;
	handle.silent = true;
	int e = handle.open_temporary(file);
	handle.silent = was_silent;
	if (e != 0)
		return report_open_failure(e, target);
	staged = true;
	// An existing file's permission bits, including setuid, setgid and sticky, pass to its
	// replacement; a new file takes 0644 less the umask.
	mode = exists ? uint32_t(status.st_mode & 07777) : uint32_t(new_file_mode());
	// Only a file that is replaced passes its status back, so a new file leaves st_ino at 0.
	if (exists)
		*replaced = status;
	// copy_existing receives the resolved path, so through a link it is the linked file's content
	// that is copied.
	if (append && exists && copy_existing(file) != 0)
		return -1;
	return 0;
}

bool output_place::same_as_existing(ko_file& handle, char* scratch, size_t size) const
{
	// The existing file is opened by name inside the held directory, so a later change of working
	// directory does not matter.
	int existing = openat(directory, file_name, O_RDONLY | O_CLOEXEC);
	struct stat staged_status, existing_status;
	bool same = existing != -1 && fstat(existing, &existing_status) == 0 && fstat(handle.fd, &staged_status) == 0
		&& existing_status.st_size == staged_status.st_size;
	// The scratch space is split in two: each round reads up to half of it from the staged file,
	// then the same count from the existing one, and compares; with 64 bytes a 100-byte file takes
	// rounds of 32, 32, 32 and 4, and a read that returns nothing early makes them differ.
	size_t half = size / 2;
	for (off_t offset = 0; same && offset < staged_status.st_size;) {
		ssize_t count = pread(handle.fd, scratch, half, offset);
		same = count > 0 && pread(existing, scratch + half, size_t(count), offset) == count
			&& memcmp(scratch, scratch + half, size_t(count)) == 0;
		offset += count;
	}
	if (existing != -1)
		::close(existing);
	return same;
}

bool output_place::name(ko_file& handle, const char* shown, char* scratch, size_t size)
{
	// The recorded mode is set before naming so that the named file carries it; a hard link is
	// tried first and a byte copy is the fallback. On failure temp_name is cleared, so is_named()
	// turns false and commit skips this place.
	if (fchmod(handle.fd, mode) == 0 && (link_to(handle) || copy_to_temporary(handle, scratch, size)))
		return true;
	*temp_name = 0;
	print_failure(errno, L"failed to put [%s] in place", shown);
	return false;
}

bool output_place::link_to(ko_file& handle)
{
	char descriptor_path[64];
	// The /proc path of the open descriptor lets linkat with AT_SYMLINK_FOLLOW give the open file
	// a name in the target's directory.
	snprintf(descriptor_path, sizeof descriptor_path, "/proc/self/fd/%d", handle.fd);
	// Each attempt takes a fresh name; only EEXIST leads to another try, up to 100.
	for (int attempt = 0; attempt < 100; ++attempt) {
		next_temp_name();
		if (linkat(AT_FDCWD, descriptor_path, directory, temp_name, AT_SYMLINK_FOLLOW) == 0)
			return true;
		if (errno != EEXIST)
			return false;
	}
	return false;
}

bool output_place::copy_to_temporary(ko_file& handle, char* scratch, size_t size)
{
	int fd = -1;
	for (int attempt = 0; attempt < 100 && fd == -1; ++attempt) {
		next_temp_name();
		// O_EXCL makes the name this run's own, and 0600 holds until fchmod gives the copy the
		// recorded mode.
		fd = openat(directory, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (fd == -1 && errno != EEXIST)
			return false;
	}
	if (fd == -1)
		return false;
	bool copied = true;
	off_t offset = 0;
	ssize_t count;
	// The staged file is read by offset, which leaves its own position untouched, and each chunk
	// is written until all of it is out.
	while (copied && (count = pread(handle.fd, scratch, size, offset)) > 0) {
		offset += count;
		for (char* p = scratch; count > 0 && copied;) {
			ssize_t done = ::write(fd, p, size_t(count));
			copied = done > 0;
			p += done;
			count -= done;
		}
	}
	// count is 0 only when the read loop reached end of file; close runs even after a failure, and
	// its error counts too.
	copied = copied && count == 0 && fchmod(fd, mode) == 0;
	copied = ::close(fd) == 0 && copied;
	if (!copied) {
		// errno is saved across unlinkat so that the caller reports the copy's failure and not
		// that of the removal.
		int e = errno;
		unlinkat(directory, temp_name, 0);
		errno = e;
	}
	return copied;
}

void output_place::next_temp_name()
{
	static unsigned serial = 0;
	// The serial is static and shared by every place in the process, so two places in one
	// directory get different names.
	snprintf(temp_name, sizeof temp_name, ".ko_tmp.%d.%u", int(getpid()), serial++);
}

bool output_place::rename_into_place()
{
	// Both names are relative to the held directory, so the rename stays within one directory and
	// replaces the target in a single step.
	return renameat(directory, temp_name, directory, file_name) == 0;
}

void output_place::discard()
{
	unlinkat(directory, temp_name, 0);
}

void output_place::close()
{
	// Resetting directory to -1 lets close() run again, as the destructor does after an explicit
	// call.
	if (directory != -1) {
		::close(directory);
		directory = -1;
	}
}
