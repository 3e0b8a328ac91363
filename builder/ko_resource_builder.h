#pragma once

#include "lib/file.h"

#include <cstddef>
#include <cstdio>
#include <cstdint>

// Fragments of the generated text, as printf formats. Each goes to its stream
// in one write of its bytes.
inline constexpr char FMT_CPP_HEADER[] = "#include \"pch.h\"\n\n\n";
inline constexpr char FMT_DATA_NAMESPACE_OPEN[] = "namespace ko_res_data\n{\n";
inline constexpr char FMT_RES_NAMESPACE_OPEN[] = "namespace ko_res\n{\n";
inline constexpr char FMT_NAMESPACE_END[] = "}\n\n\n";
inline constexpr char FMT_ARRAY_OPEN[] = "\n\t%sconst ko_resource * all[] =\n\t%s{\n";
inline constexpr char FMT_ARRAY_CLOSE[] = "%s\t};\n\n\t%sconst size_t all_length = ARRAYSIZE(all);\n";
inline constexpr char FMT_EXTERN_ARRAY[] =
	"\n\t%sextern const ko_resource * all[];\n\t%sextern const size_t all_length;\n";
inline constexpr char FMT_SORT_OPEN[] = "\n\tvoid sort_all()\n\t{\n";
inline constexpr char FMT_SORT_CALL[] =
	"\t\tqsort(%s%sall, %s%sall_length, sizeof(*%s%sall), ko_res_compare);\n";
inline constexpr char FMT_SORT_CLOSE[] = "\t}\n";

inline constexpr size_t KIB = 1024;
inline constexpr size_t MIB = 1024 * KIB;

// One aligned block of memory, taken once. Holds no block when ram is null.
class KO_MEM {
public:
	bool external = false; // free_ram wipes the block and forgets it without releasing
	bool locked = false;   // mlock succeeded
	bool verbose = false;  // allocate_ram reports on standard error
	size_t page_size;
	size_t granularity;
	size_t count = 0;      // units of `align` bytes
	size_t align = 2 * MIB;
	size_t size = 0;
	unsigned char* ram = nullptr;

	KO_MEM();
	~KO_MEM();
	KO_MEM(const KO_MEM&) = delete;
	KO_MEM& operator=(const KO_MEM&) = delete;

	// `units` blocks of 2 MiB, aligned to 2 MiB, locked and zero-filled when the
	// system allows the lock. Returns 0, or -1 after reporting on standard error.
	int allocate_ram(size_t units);
	// Wipes a locked block before releasing it. Returns 0, or -1 when none is held.
	int free_ram();
};

// The generator: one object per run. Every working buffer is carved out of one
// 12 MiB block (see the constructor); nothing is allocated after that.
class ko_resource_builder {
public:
	KO_MEM mem;
	size_t chunk_size = 0;
	size_t text_size = 0;
	size_t name_size = 0;
	size_t dst_name_size = 0;
	unsigned char* chunk = nullptr;
	char* name = nullptr;
	char* text = nullptr;
	char* text_end = nullptr;
	char* indent = nullptr;
	char* ns_path = nullptr; // null: the all[] arrays are off for the rest of the run
	char* ns_cursor = nullptr;
	char* ns_end = nullptr;
	char* cwd = nullptr;
	char* path = nullptr;
	char* pNAME_DST = nullptr;
	int64_t text_length = 0;
	int64_t written = 0;
	ko_file h_dst_1_res;  // record stream
	ko_file h_dst_2_arr;  // all[] array of the open top-level namespace
	ko_file h_dst_3_root; // root all[] array
	ko_file h_dst_4_sort; // sort_all()
	ko_file h_dst_h;
	ko_file h_dst_cpp;
	ko_file h_src;
	bool ns_has_entries = false;
	bool root_has_entries = false;
	bool blank_owed = true;
	bool after_tag = false;
	size_t depth = 0;
	bool quiet = false;
	bool flat = false;
	bool hierarchy = true;
	bool big_endian = false;

	// Ends the process with status 255 when the memory block cannot be had.
	ko_resource_builder();
	~ko_resource_builder();
	ko_resource_builder(const ko_resource_builder&) = delete;
	ko_resource_builder& operator=(const ko_resource_builder&) = delete;

	// On `console`: the clear-screen sequence (for a terminal) and the banner.
	void print_banner(FILE* console);
	int help();
	int open_dst(const char* target, bool append);
	void close();
	// Appends r_src, from offset `from` to its end, at the position of r_dst.
	void append_file(ko_file& r_dst, ko_file& r_src, long from = 0);
	int search(const char* path, size_t base);

private:
	char* dst_name_point = nullptr; // in pNAME_DST, just after the target's last '.'
	long sort_calls_start = 0;      // sort stream offset after the root array's line

	int open_streams(const char* target, bool append);
	int open_temporary_stream(ko_file& stream, char digit, const char* target);
	void close_output();
	long format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
	bool write_all(ko_file& file, const char* data, size_t length);
	bool write_text(ko_file& file, const char* text);
	bool emit(ko_file& file, const wchar_t* prepare_failed, const char* prepare_subject,
	          const wchar_t* write_failed, const char* fmt, ...) __attribute__((format(printf, 6, 7)));
};

// The command line: options, target, sources and "-d" directives. Returns the
// exit status.
int run_builder(int argc, char* argv[]);
