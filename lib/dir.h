#pragma once

// Directory listing and the process's working directory.
class ko_dir {
public:
	// Writes the working directory into `buffer` (at most `size` bytes with the
	// terminating zero). Returns 0, errno (ERANGE when it does not fit), or -1
	// for a null buffer.
	static int get_working_directory(char* buffer, unsigned long size);
	// Returns 0 or errno.
	static int set_working_directory(const char* path);
};
