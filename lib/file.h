#pragma once

#include <cstdint>
#include <ctime>

// Bits of the option word of ko_file::open that belong to the handle and never
// reach open(2); every other bit of the word is passed to the system as is.
constexpr unsigned int FILE_OPTION_TEMPORARY = 0x100;           // marks a temporary file, no effect
constexpr unsigned int FILE_OPTION_DELETE_ON_CLOSE = 0x4000000; // unlink the path right after opening

struct ko_file_info {
	int64_t size;
	timespec time_modified;
	bool directory;
	uint32_t mode;   // st_mode: type and permissions
	uint64_t device; // st_rdev: not 0 for a device special file
	uint64_t volume; // st_dev and st_ino: which file this is
	uint64_t inode;
};

// A handle around one POSIX file descriptor. Closed is fd -1 and is_open false.
// Each operation is one system call (or a short fixed sequence); a failure
// leaves its errno in `error` (read side) or `error_write` (write side).
// Nothing is buffered, nothing is thrown, only a failed open prints.
class ko_file {
public:
	int fd = -1;
	bool is_open = false;
	bool silent = false;   // a failed open prints no report
	bool borrowed = false; // the descriptor belongs to another handle
	uint32_t error = 0;
	uint32_t error_write = 0;
	ko_file_info info = {};

	static bool disallow_stdio; // "-", "con" and "CON" open as ordinary paths
	static bool default_silent; // copied into `silent` by the constructor

	ko_file();
	~ko_file();
	ko_file(const ko_file&) = delete;
	ko_file& operator=(const ko_file&) = delete;

	// mode 0xffff means 0644. Returns 0, errno, or -1 when already open.
	int open(const char* path, unsigned int access, unsigned int creation, unsigned int options,
	         unsigned short mode = 0xffff);
	int open_stdio(const char* name, bool output);
	static bool is_stdio(const char* name);

	// An unnamed read-write file in the directory that holds `beside`, gone
	// when closed: it never has a name that could meet a user's file.
	// Returns 0, errno, or -1 when already open.
	int open_temporary(const char* beside);
	// The fallback of open_temporary for file systems without O_TMPFILE: a
	// freshly and exclusively created name, unlinked at once.
	int open_temporary_by_name(const char* beside);

	long read(char* buffer, unsigned long size);
	long write(const char* data, unsigned long length);
	int seek(long offset, unsigned int whence);
	int set_eof();
	long get_file_pointer();
	long get_size_file();
	timespec get_time_modified();
	timespec get_time_created();
	int close();
	void destroy();

	// Moving and sharing a descriptor. init_move takes source's descriptor and
	// leaves source closed; init_clone shares it (this handle is `borrowed` and
	// never closes it). Both: 0, or -1 when this handle is open or source is not.
	int init_move(ko_file& source);
	int init_clone(ko_file& source);
	// A dup of source's descriptor, whose status flags are then set to
	// access | creation | options (shared with source: they replace source's
	// too). 0, errno of the dup, or -1 when this handle is open.
	int reopen(ko_file* source, unsigned int access, unsigned int creation, unsigned int options);

	// Whole-file record locks (fcntl) and whole-file locks (flock), waiting for
	// the lock and resuming a wait that a signal interrupts. 0 or errno.
	int lock(bool shared);
	int unlock();
	int lock_bsd(bool shared);
	int unlock_bsd();

	int file_flush(); // fsync: 0 or errno, also in error_write
	// Block-device requests: -1 in error_write (and as the result, but for
	// disk_offline, which always returns 0) for a file that is not a device.
	int volume_flush();
	int volume_extended_access(); // refused: -1
	int volume_dismount();        // refused: -1
	int volume_unlock();          // refused: -1
	int set_readonly(bool readonly);
	int disk_offline(bool offline); // re-reads the partition table; the flag is unused

	// Size of a file or a device (asking the device, or seeking); 0 on failure.
	long get_size();
	long get_size_disk_volume();
	bool is_directory();
	// `info` filled afresh; null (and `info` cleared) when fstat fails.
	const ko_file_info* get_info();
	// What get_size_file answers for a file of this status: its size, 0 for an
	// empty file, -1 for a device (whose size the file system does not give).
	static long size_file_of(const ko_file_info& status);

private:
	int fail_open(const char* path, int e);
	// 0 for a device; else error_write (errno of fstat, or -1 for a file that
	// is not a device), returned.
	int refuse_unless_device();
};
