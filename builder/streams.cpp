/*
 * Output is buffered per file in the caller's buffers, and each stream is found by hashing its
 * file's address into an open-addressed index. A stream's offset is kept as base plus bytes
 * buffered, so position needs no system call. Writes fill the buffer, flush it when it overflows
 * and go direct when as large as it; cut shrinks the buffer or truncates, and append copies by the
 * kernel or reads through scratch. Each file is attached, then begun, before any other call.
 */
#include "builder/streams.h"

#include "lib/console.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

output_streams::output_streams(bool& failed, int64_t& written, name_function name_of)
	: failed(failed), written(written), name_of(std::move(name_of))
{
}

void output_streams::attach(ko_file& file, char* buffer, size_t size)
{
	size_t at = index_slot(file);
	// Linear probing from the hashed slot; with at most MAX_STREAMS attached the index is at most
	// half full, so a free slot is reached.
	while (index[at] != 0)
		at = (at + 1) & (INDEX_SLOTS - 1);
	streams[attached++] = {&file, buffer, size, 0, 0};
	index[at] = uint16_t(attached);
}

size_t output_streams::index_slot(const ko_file& file)
{
	// Multiplicative hashing by the 64-bit golden-ratio constant; the bits from 32 up are masked
	// to the slot count.
	return size_t(uint64_t(reinterpret_cast<uintptr_t>(&file)) * 0x9e3779b97f4a7c15u >> 32) & (INDEX_SLOTS - 1);
}

size_t output_streams::index_of(const ko_file& file) const
{
	size_t at = index_slot(file);
	while (streams[index[at] - 1].file != &file)
		at = (at + 1) & (INDEX_SLOTS - 1);
	return index[at] - 1;
}

void output_streams::begin(ko_file& file)
{
	stream& s = streams[index_of(file)];
	long position = file.get_file_pointer();
	s.base = position > 0 ? uint64_t(position) : 0;
	s.used = 0;
}

uint64_t output_streams::position(ko_file& file) const
{
	const stream& s = streams[index_of(file)];
	return s.base + s.used;
}

bool output_streams::flush(ko_file& file)
{
	stream& s = streams[index_of(file)];
	size_t used = s.used;
	// The buffer is emptied and base moved past it before the write, whatever the write returns.
	s.used = 0;
	s.base += used;
	return write_direct(file, s.data, used);
}

// A call that fails (its errno in error_write) or writes nothing ends it.
bool output_streams::write_direct(ko_file& file, const char* data, size_t length)
{
	while (length > 0) {
		written = file.write(data, length);
		if (written <= 0) {
			// The first failure names the file; the fragment's own message follows.
			if (!failed) {
				char shown[PATH_MAX + 16];
				print_failure(file.error_write ? int(file.error_write) : EIO, L"failed to write [%s]",
				              name_of(file, shown, sizeof shown));
			}
			failed = true;
			return false;
		}
		data += written;
		length -= size_t(written);
	}
	return true;
}

bool output_streams::write(ko_file& file, const char* data, size_t length)
{
	stream& s = streams[index_of(file)];
	if (s.used + length > s.size) {
		if (!flush(file))
			return false;
		// For example, with 256 KiB buffers, 10 bytes used and a 256 KiB fragment, the buffer is
		// flushed and the fragment goes direct; base is advanced first so that position counts it.
		if (length >= s.size) {
			s.base += length;
			return write_direct(file, data, length);
		}
	}
	memcpy(s.data + s.used, data, length);
	s.used += length;
	return true;
}

bool output_streams::write_text(ko_file& file, const char* text)
{
	return write(file, text, strlen(text));
}

bool output_streams::cut(ko_file& file, uint64_t offset)
{
	stream& s = streams[index_of(file)];
	// Within the buffer only the count shrinks: base 100 with 20 used, cut to 110, leaves 10 used.
	if (offset >= s.base) {
		s.used = size_t(offset - s.base);
		return true;
	}
	s.used = 0;
	s.base = offset;
	return file.seek(long(offset), SEEK_SET) == 0 && file.set_eof() == 0;
}

void output_streams::append(ko_file& to, ko_file& from, long offset, char* scratch, size_t size)
{
	if (!flush(from)) {
		wprintf(L"r_dst.write()  %i\n", from.error_write);
		return;
	}
	if (copy_within_kernel(to, from, offset))
		return;
	if (from.seek(offset, SEEK_SET) != 0) {
		failed = true;
		wprintf(L"r_src.seek()  %i\n", from.error);
	}
	for (;;) {
		long count = from.read(scratch, size);
		if (count == 0)
			return;
		if (count == -1) {
			failed = true;
			wprintf(L"r_src.read()  %i\n", from.error);
			return;
		}
		if (!write(to, scratch, size_t(count))) {
			wprintf(L"r_dst.write()  %i\n", to.error_write);
			return;
		}
	}
}

// Between two files, the kernel copies without the bytes passing through
// this process.
bool output_streams::copy_within_kernel(ko_file& to, ko_file& from, long offset)
{
	if (!flush(to)) {
		wprintf(L"r_dst.write()  %i\n", to.error_write);
		return true;
	}
	loff_t position = offset;
	ssize_t count;
	// copy_file_range advances `position` in the source and, with a null offset, the destination's
	// file pointer; each chunk is up to 1 GiB, and base follows each.
	while ((count = copy_file_range(from.fd, &position, to.fd, nullptr, 1 << 30, 0)) > 0)
		streams[index_of(to)].base += uint64_t(count);
	if (count == 0)
		return true;
	// Only a copy that moved nothing and failed as unsupported falls back to reading.
	if (position == offset && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
		return false;
	failed = true;
	wprintf(L"r_dst.write()  %i\n", errno);
	return true;
}
