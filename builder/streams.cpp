// The output streams: each writes through a buffer of its own, knows its
// position without asking the system, can be cut back, and is copied into
// another by the kernel where it can be.

#include "builder/ko_resource_builder.h"
#include "builder/record.h"

#include "lib/console.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <unistd.h>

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

// Each output stream has a buffer: a fragment goes to the buffer, which is
// written out when it is full and when the stream is read, cut or finished;
// a fragment as large as the buffer is written directly. `base` is the
// stream's offset of the buffer's first byte, so that the stream's position
// is known without asking the system.
ko_resource_builder::stream_buffer& ko_resource_builder::buffer_of(ko_file& file)
{
	if (&file >= part_files && &file < part_files + MAX_PARTS)
		return part_buffers[&file - part_files];
	ko_file* streams[STREAM_COUNT] = {&h_dst_cpp,   &h_dst_h,      &h_dst_1_res, &h_dst_2_arr,
	                                  &h_dst_3_root, &h_dst_4_sort, &h_dep};
	size_t i = 0;
	while (streams[i] != &file)
		++i;
	return buffers[i];
}

// The stream's position (after open_place and the seek that appending makes).
void ko_resource_builder::begin_stream(ko_file& file)
{
	long position = file.get_file_pointer();
	buffer_of(file) = {buffer_of(file).data, position > 0 ? uint64_t(position) : 0, 0};
}

uint64_t ko_resource_builder::stream_position(ko_file& file)
{
	stream_buffer& buffer = buffer_of(file);
	return buffer.base + buffer.used;
}

bool ko_resource_builder::flush(ko_file& file)
{
	stream_buffer& buffer = buffer_of(file);
	size_t used = buffer.used;
	buffer.used = 0;
	buffer.base += used;
	return write_direct(file, buffer.data, used);
}

// A short count is followed up with the rest; a call that fails (its errno in
// error_write) or writes nothing ends it, and with it the output.
bool ko_resource_builder::write_direct(ko_file& file, const char* data, size_t length)
{
	while (length > 0) {
		written = file.write(data, length);
		if (written <= 0) {
			// The first failure names the file; the fragment's own message follows.
			if (!output_failed) {
				char shown[PATH_MAX + 16];
				print_failure(file.error_write ? int(file.error_write) : EIO, L"failed to write [%s]",
				              stream_name(file, shown, sizeof shown));
			}
			output_failed = true;
			return false;
		}
		data += written;
		length -= size_t(written);
	}
	return true;
}

bool ko_resource_builder::write_all(ko_file& file, const char* data, size_t length)
{
	stream_buffer& buffer = buffer_of(file);
	if (buffer.used + length > STREAM_BUFFER_SIZE) {
		if (!flush(file))
			return false;
		if (length >= STREAM_BUFFER_SIZE) {
			buffer.base += length;
			return write_direct(file, data, length);
		}
	}
	memcpy(buffer.data + buffer.used, data, length);
	buffer.used += length;
	return true;
}

// Cuts the stream back to `offset`: within the buffer without a system call.
bool ko_resource_builder::cut_stream(ko_file& file, uint64_t offset)
{
	stream_buffer& buffer = buffer_of(file);
	if (offset >= buffer.base) {
		buffer.used = size_t(offset - buffer.base);
		return true;
	}
	buffer.used = 0;
	buffer.base = offset;
	return file.seek(long(offset), SEEK_SET) == 0 && file.set_eof() == 0;
}

bool ko_resource_builder::write_text(ko_file& file, const char* fragment)
{
	return write_all(file, fragment, strlen(fragment));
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
	if (!write_all(file, text, size_t(text_length))) {
		print_text(write_failed, text);
		return false;
	}
	return true;
}

void ko_resource_builder::append_file(ko_file& r_dst, ko_file& r_src, long from)
{
	if (!flush(r_src)) {
		wprintf(L"r_dst.write()  %i\n", r_src.error_write);
		return;
	}
	if (copy_within_kernel(r_dst, r_src, from))
		return;
	if (r_src.seek(from, SEEK_SET) != 0) {
		output_failed = true;
		wprintf(L"r_src.seek()  %i\n", r_src.error);
	}
	for (;;) {
		long count = r_src.read(text, text_size);
		if (count == 0)
			return;
		if (count == -1) {
			output_failed = true;
			wprintf(L"r_src.read()  %i\n", r_src.error);
			return;
		}
		if (!write_all(r_dst, text, size_t(count))) {
			wprintf(L"r_dst.write()  %i\n", r_dst.error_write);
			return;
		}
	}
}

// Between two files, the kernel copies without the bytes passing through
// this process. False when it cannot (standard output is a pipe, say) and
// nothing was copied; true when the copy is done or failed (reported).
bool ko_resource_builder::copy_within_kernel(ko_file& r_dst, ko_file& r_src, long from)
{
	if (!flush(r_dst)) {
		wprintf(L"r_dst.write()  %i\n", r_dst.error_write);
		return true;
	}
	loff_t offset = from;
	ssize_t count;
	while ((count = copy_file_range(r_src.fd, &offset, r_dst.fd, nullptr, 1 << 30, 0)) > 0)
		buffer_of(r_dst).base += uint64_t(count);
	if (count == 0)
		return true;
	if (offset == from && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
		return false;
	output_failed = true;
	wprintf(L"r_dst.write()  %i\n", errno);
	return true;
}
