#pragma once

#include "lib/file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/stat.h>

// Where an output file goes. A target that is a regular file, or none yet, is
// staged: written into an unnamed file in its directory (kept open, since
// "-d" changes the working directory) and put in place by one rename when the
// run is complete, so that a failure or a kill leaves the previous file as it
// was and nothing beside it. Standard output, devices and pipes are written as
// the run goes. A staged place holds its directory open (not -1) until close().
class output_place {
public:
	// The kinds of file the tool writes, each known by how it begins.
	enum class kind { code, header, dependencies, data_part, table };

	output_place() = default;
	~output_place() { close(); }
	output_place(const output_place&) = delete;
	output_place& operator=(const output_place&) = delete;

	// 0 when `target` may be written: absent, not a regular file, empty, or
	// this tool's output of `of_kind`; else reported, -1.
	static int check(const char* target, kind of_kind);

	// Opens `handle` for `target`, staged where it can be: 0, or -1 (reported).
	// A link is followed: the file it names is replaced (or made), the link
	// stays. The status of the file that a staged place will replace goes to
	// `*replaced`, whose st_ino is 0 when there is none; an appending run
	// hands its path to `copy_existing` (0, or -1 after reporting), which
	// puts its content first in the staged file.
	int open(ko_file& handle, const char* target, bool append, struct stat* replaced,
	         const std::function<int(const char* file)>& copy_existing);
	bool is_staged() const { return staged; }
	int directory_fd() const { return directory; }
	// Leaves the file that is there as it is: the place is put nowhere.
	void keep_existing() { staged = false; }
	// Whether the staged file holds what the file it would replace holds;
	// `scratch` of `size` bytes is where they are compared.
	bool same_as_existing(ko_file& handle, char* scratch, size_t size) const;
	// Gives the staged file a temporary name beside its target: a link to the
	// unnamed file, or a copy through `scratch` where the file system cannot
	// link one. False after reporting, naming the file `shown`.
	bool name(ko_file& handle, const char* shown, char* scratch, size_t size);
	bool is_named() const { return staged && *temp_name; }
	// Renames the named file onto its target: false (errno set) when it fails.
	bool rename_into_place();
	// Removes the named file.
	void discard();
	void close();

private:
	int directory = -1;
	char file_name[256] = {};
	char temp_name[32] = {};
	bool staged = false;
	uint32_t mode = 0;

	bool link_to(ko_file& handle);
	bool copy_to_temporary(ko_file& handle, char* scratch, size_t size);
	void next_temp_name();
};
