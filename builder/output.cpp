// The output's files, opened in their places and put in place together when
// the run is complete, and the fragments made in the text buffer for their
// streams.

#include "builder/ko_resource_builder.h"
#include "builder/record.h"

#include "lib/console.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int ko_resource_builder::open_place(ko_file& handle, output_place& place, const char* target, bool append)
{
	struct stat replaced;
	int opened = place.open(handle, target, append, &replaced, [&](const char* file) { return copy_into(handle, file); });
	if (replaced.st_ino != 0)
		remember_own_file(replaced);
	return opened;
}

// The existing content of the file an appending run adds to.
int ko_resource_builder::copy_into(ko_file& handle, const char* file)
{
	int fd = ::open(file, O_RDONLY | O_CLOEXEC);
	if (fd == -1) {
		print_open_failure(errno, file);
		return -1;
	}
	ssize_t count;
	// Written past the stream's buffer: the stream begins after it.
	while ((count = ::read(fd, text, text_size)) > 0)
		if (!streams.write_direct(handle, text, size_t(count)))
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

int ko_resource_builder::commit()
{
	// Only a SIGKILL can come between the two files now; and a concurrent run
	// on the same target, which takes the same lock, puts its pair in place
	// before or after this one, never between.
	sigset_t blocked, previous;
	sigfillset(&blocked);
	sigprocmask(SIG_BLOCK, &blocked, &previous);
	if (cpp_place.is_staged())
		flock(cpp_place.directory_fd(), LOCK_EX);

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
		if (keep_unchanged_header && items[i].handle != &h_dst_cpp && items[i].place->is_staged()
		    && items[i].place->same_as_existing(*items[i].handle, text, text_size))
			items[i].place->keep_existing();
	bool done = true;
	for (size_t i = 0; i < count && done; ++i) {
		const char* shown = items[i].shown;
		if (items[i].handle >= part_files && items[i].handle < part_files + MAX_PARTS)
			shown = data_part_name(unsigned(items[i].handle - part_files), part_name, sizeof part_name);
		done = !items[i].place->is_staged() || items[i].place->name(*items[i].handle, shown, text, text_size);
	}
	for (size_t i = 0; i < count; ++i) {
		output_place* place = items[i].place;
		if (!place->is_named())
			continue;
		if (done && place->rename_into_place())
			continue;
		if (done)
			print_failure(errno, L"failed to put [%s] in place", items[i].shown);
		done = false;
		place->discard();
	}
	if (cpp_place.is_staged())
		flock(cpp_place.directory_fd(), LOCK_UN);
	sigprocmask(SIG_SETMASK, &previous, nullptr);
	if (done && parts_file)
		done = write_part_count();
	if (!done)
		output_failed = true;
	return done ? 0 : -1;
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
	size_t url_prefix_length = directives.prefix_length();
	if (url_prefix_length == 0)
		return path;
	char* out = text_end - 3 * PATH_SCRATCH;
	memcpy(out, directives.prefix(), url_prefix_length);
	out[url_prefix_length] = '/';
	str_format(out + url_prefix_length + 1, PATH_SCRATCH - url_prefix_length - 1, "%s", path);
	return out;
}

void ko_resource_builder::close_places()
{
	cpp_place.close();
	h_place.close();
	dep_place.close();
	for (output_place& place : part_places)
		place.close();
}

long ko_resource_builder::format(const char* fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	text_length = str_vformat(text, text_size, fmt, args);
	va_end(args);
	if (text_length < 0)
		output_failed = true;
	return long(text_length);
}

bool ko_resource_builder::emit(ko_file& file, const wchar_t* prepare_failed, const char* prepare_subject,
                               const wchar_t* write_failed, const char* fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	text_length = str_vformat(text, text_size, fmt, args);
	va_end(args);
	return emit_text(file, prepare_failed, prepare_subject, write_failed);
}

bool ko_resource_builder::emit_record(const record_text& record)
{
	if (!pending_tags.empty()) {
		bool written = streams.write(h_dst_1_res, pending_tags.data(), pending_tags.size());
		pending_tags.clear();
		pending_tag_starts.clear();
		if (!written)
			return false;
	}
	text_length = write_record(text, text_size, record, indent);
	return emit_text(h_dst_1_res, L"failed to prepare label [%s]\n", record.data_label, L"failed to write label [%s]\n");
}

bool ko_resource_builder::emit_text(ko_file& file, const wchar_t* prepare_failed, const char* prepare_subject,
                                    const wchar_t* write_failed)
{
	if (text_length < 0) {
		output_failed = true;
		print_text(prepare_failed, prepare_subject);
		return false;
	}
	if (!streams.write(file, text, size_t(text_length))) {
		print_text(write_failed, text);
		return false;
	}
	return true;
}

void ko_resource_builder::append_file(ko_file& r_dst, ko_file& r_src, long from)
{
	streams.append(r_dst, r_src, from, text, text_size);
}
