#pragma once

// One directory read at once, in one scandir, into a list sorted in byte order
// of the names, handed out one entry at a time. Closed (empty) after the
// default constructor, a failed scan and release: entries null, count 0 or -1.

#include <cstdint>
#include <ctime>
#include <dirent.h>

class ko_dir {
public:
	dirent** entries = nullptr;
	int count = 0; // -1 after a failed scan
	int index = 0; // of the next entry to hand out
	bool is_open = false;
	uint32_t error = 0; // errno of a failed scan; 0 once the entries ran out
	dirent* current = nullptr;

	ko_dir() = default;
	// Scans at once; the outcome shows in is_open and error (ENOTDIR: a file).
	// A null filter keeps every entry, "." and ".." included.
	ko_dir(const char* path, int (*filter)(const dirent*));
	~ko_dir();
	ko_dir(const ko_dir&) = delete;
	ko_dir& operator=(const ko_dir&) = delete;

	// 0, errno of the scan, or -1 when already open.
	int find(const char* path, int (*filter)(const dirent*));
	// 0, or -1 when the entries ran out or the listing is not open.
	int next();
	// The next entry whose name matches `pattern`; the others are passed over.
	int next(const char* pattern);
	// "*" and "?" wildcards, case-sensitive, without backtracking: a "*" skips to
	// the first occurrence of the pattern character after it.
	bool match(const char* pattern);
	const char* get_name();
	// Only DT_DIR counts: a link is not a directory. Entries whose type the
	// file system does not report were asked for it when the listing was made.
	bool is_directory();
	long get_size();
	timespec get_time_modified();
	int close();

	static int filter_is_directory(const dirent* entry);
	static int filter_is_not_directory(const dirent* entry);

	// Writes the working directory into `buffer` (at most `size` bytes with the
	// terminating zero). Returns 0, errno (ERANGE when it does not fit), or -1
	// for a null buffer.
	static int get_working_directory(char* buffer, unsigned long size);
	// Returns 0 or errno.
	static int set_working_directory(const char* path);

	// Fills in the type of every entry of `list` that has none (DT_UNKNOWN, as
	// some file systems give), asking the file system about its name in the
	// open directory `directory`.
	static void settle_types(int directory, dirent** list, int length);

private:
	int scan(const char* path, int (*filter)(const dirent*));
	static void close_descriptor(int directory);
};
