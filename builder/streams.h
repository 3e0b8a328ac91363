#pragma once

// The output streams of a run: each file written through a buffer of its own,
// its position known without asking the system, cut back, and copied into
// another by the kernel where it can be.

#include "builder/ko_mem.h"
#include "lib/file.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// A fragment goes to its file's buffer, which is written out when it is full
// and when the stream is flushed, cut before it or copied; a fragment as
// large as the buffer is written directly. The buffers are the caller's: the
// streams allocate nothing.
//
// A failed write ends the output: the first one (while `failed` is false) is
// reported, naming its file as `name_of` gives it, and `failed` is set.
// `written` holds the result of the last write call.
class output_streams {
public:
	static constexpr size_t BUFFER_SIZE = 256 * KIB;
	static constexpr size_t MAX_STREAMS = 4 * KIB + 16;
	// The name that the report of a failed write gives `file`, made in `out`
	// of `size` bytes or elsewhere.
	using name_function = std::function<const char*(ko_file& file, char* out, size_t size)>;

	output_streams(bool& failed, int64_t& written, name_function name_of);
	output_streams(const output_streams&) = delete;
	output_streams& operator=(const output_streams&) = delete;

	// Gives `file` the `size` bytes at `buffer`, once, for at most
	// MAX_STREAMS files. Every other call is about a file attached.
	void attach(ko_file& file, char* buffer, size_t size = BUFFER_SIZE);
	// The stream begins at the file's position now (after it was opened and
	// after the seek that appending makes), with nothing buffered.
	void begin(ko_file& file);
	// Where the next fragment goes in the file, known without asking the system.
	uint64_t position(ko_file& file) const;
	// Buffered: the fragment is in the stream once it returns true.
	bool write(ko_file& file, const char* data, size_t length);
	bool write_text(ko_file& file, const char* text);
	bool flush(ko_file& file);
	// Cuts the stream back to `offset`: within the buffer without a system
	// call, before it by truncating the file.
	bool cut(ko_file& file, uint64_t offset);
	// Straight to the file, past the buffer and without moving the stream: a
	// short count is followed up with the rest.
	bool write_direct(ko_file& file, const char* data, size_t length);
	// Appends the stream `from`, from offset `offset` to its end, to the
	// stream `to`: by the kernel where it can, else read through `scratch`
	// of `size` bytes. A failure is reported and sets `failed`.
	void append(ko_file& to, ko_file& from, long offset, char* scratch, size_t size);

private:
	struct stream {
		ko_file* file;
		char* data;
		size_t size;
		uint64_t base; // the stream's offset of data[0]
		size_t used;
	};
	stream streams[MAX_STREAMS] = {};
	size_t attached = 0;
	// Each stream's index + 1 by a hash of its file's address, at most half
	// full (0 is free): a stream is found in one probe or a few, however
	// many there are.
	static constexpr size_t INDEX_SLOTS = 16 * KIB;
	static_assert(INDEX_SLOTS >= 2 * MAX_STREAMS && (INDEX_SLOTS & (INDEX_SLOTS - 1)) == 0);
	uint16_t index[INDEX_SLOTS] = {};
	bool& failed;
	int64_t& written;
	name_function name_of;

	size_t index_of(const ko_file& file) const;
	static size_t index_slot(const ko_file& file);
	// False when the kernel cannot copy (standard output is a pipe, say) and
	// nothing was copied; true when the copy is done or failed (reported).
	bool copy_within_kernel(ko_file& to, ko_file& from, long offset);
};
