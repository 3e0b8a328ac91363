#pragma once

// The generator, one run of it. run_builder() (entry.cpp) reads the command
// line into a ko_resource_builder, the run's object, which
//   opens the output: the code file, the header and what the options add,
//     each staged beside its target (output_place) and written through a
//     buffered stream (output_streams);
//   walks each source (walk.cpp), leaving out what the directives say
//     (source_directives), opening a namespace of records for each directory;
//   embeds each file (embed.cpp): its labels (label_scopes), its data as words
//     (data_words) or for the assembler (-i), its record (write_record), its
//     line in the dependency file (depfile.cpp) and its entry in the table
//     (table_entries.cpp, asset_table);
//   closes the arrays, the table and the index, and puts every file in place
//     at once (output.cpp).

#include "builder/asset_table.h"
#include "builder/content_hash.h"
#include "builder/content_type.h"
#include "builder/data_words.h"
#include "builder/directives.h"
#include "builder/escape.h"
#include "builder/formats.h"
#include "builder/ko_mem.h"
#include "builder/labels.h"
#include "builder/output_place.h"
#include "builder/streams.h"
#include "lib/file.h"
#include "lib/text.h"

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

struct record_text;

// Moments in the reading of a source, for the test seam of the builder.
enum class source_step { opening, read };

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
	char* flat_label = nullptr; // record label made from the file's own name (-f), in its own buffer
	char* base_name = nullptr;  // the file's own name inside its path
	size_t top_offset = 0;      // name length + 1 of the open top-level directory
	size_t bom_length = 0;
	size_t content_size = 0;
	size_t content_half = 0;
	int64_t remaining = 0;
	size_t file_size = 0;
	int64_t chunk_length = 0;
	int64_t text_length = 0;
	int64_t written = 0;
	TXT_ENCODING encoding = TXT_ENCODING_ANSI;
	HTTP_CONTENT_TYPE content_type = HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM;
	ko_file h_dst_1_res;  // record stream
	ko_file h_dst_2_arr;  // all[] array of the open top-level namespace
	ko_file h_dst_3_root; // root all[] array
	ko_file h_dst_4_sort; // sort_all()
	ko_file h_dst_h;
	ko_file h_dst_cpp;
	ko_file h_dep; // the dependency file (-M)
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
	// Option -i: each data array is the file itself, included by the assembler,
	// and every record is initialised at compile time.
	bool incbin = false;
	// Option -iN: the data go into N part files beside the code file, each a
	// unit of its own, so that no compile holds all of them; 0: they stay in
	// the code file.
	unsigned data_parts = 0;
	// Enough for a part to keep FILES_PER_PART files of a set of six
	// million. Each part holds two descriptors open while the run lasts (its
	// staged file and its directory): the run raises its limit of open
	// files to what its parts need, as far as the system's hard limit allows.
	static constexpr unsigned MAX_DATA_PARTS = 4096;
	// Option -r (with -iN): each file's record goes into its data part, with
	// the declaration of its data, so that no unit compiles all the records;
	// the code file keeps the all[] arrays.
	bool records_in_parts = false;
	// Option -s (with -iN -r -t): for a set that grows. The table's files go
	// into the data parts too, and the run writes into this file (only when
	// it changes) the number of data parts that the set asks for: the build
	// that chose N reads it, and gives the next run that many.
	const char* parts_file = nullptr;
	// The number of data parts that a set of `files` files asks for: one per
	// FILES_PER_PART, at least MIN_SPLIT_PARTS, at most MAX_DATA_PARTS.
	// ko_add_resources() counts the same way before the first run.
	static constexpr unsigned FILES_PER_PART = 1500;
	static constexpr unsigned MIN_SPLIT_PARTS = 8;
	static unsigned parts_for(size_t files);
	// Option -u: a header (and a data part) whose content did not change is
	// left as it was.
	bool keep_unchanged_header = false;
	// Option -M: the Make dependency file to write, or null.
	const char* depfile = nullptr;
	// Option -n: the set's name, a namespace around all its code, so that a
	// program can hold several sets; null for none.
	const char* set_name = nullptr;
	// Option -t: the set's table (ko_assets), for lookup, listing and validators.
	bool with_table = false;
	// Option -z: the directory of compressed variants, "<path>.gz",
	// "<path>.br" and "<path>.zst" for each file's path below its source,
	// written with the file's own modification time (any other is out of
	// date); null for none.
	const char* variant_dir = nullptr;
	// Options -P: how a server answers for the set beyond its files, in the table.
	serving_policy policy;
	// Option -l: the code file also defines ko_res_arrays, the index of the
	// all[] arrays that ko_res_find() searches.
	bool with_array_index = false;
	// What went wrong so far: a source that was not walked or a file it holds
	// that was not embedded; output that could not be written, after which
	// nothing is put in place.
	bool source_failed = false;
	bool output_failed = false;
	// Test seam, null in the tool: called right before a source is opened and
	// after each read of it, so that a test can change the file under the reader.
	void (*source_seam)(source_step step, const char* path) = nullptr;

	// Ends the process with status 255 when the memory block cannot be had.
	ko_resource_builder();
	~ko_resource_builder();
	ko_resource_builder(const ko_resource_builder&) = delete;
	ko_resource_builder& operator=(const ko_resource_builder&) = delete;

	// On `console`: the clear-screen sequence (for a terminal) and the banner.
	void print_banner(FILE* console);
	int help();
	// The working directory for the next sources ("-d"): 0 or errno.
	int change_directory(const char* directory);
	// Directives for the sources after them. "-x": a name (a glob without '/',
	// matched against each name) or a path (a glob with '/', matched against
	// the path below the source; "**" crosses directories) to leave out. "-p":
	// the URL prefix ("/static"). "-m": a content type for an extension,
	// "ext=type", for the set's table.
	void add_exclude(const char* glob);
	void set_url_prefix(const char* prefix);
	void add_content_type(const char* extension_and_type);
	// Whether `path` (below its source; a directory's without its final
	// '/') is left out by a -x glob.
	bool is_excluded(const char* path) const;
	// 0; -1 after a failure (reported); OPEN_REFUSED when the target or its
	// header exists and is not this tool's output (reported; nothing written).
	int open_dst(const char* target, bool append);
	static constexpr int OPEN_REFUSED = 1;
	void close();
	// Puts the staged code file and header in place of their targets: 0, or
	// -1 (reported; the targets stay as they were).
	int commit();
	// 255 after output_failed, 2 after source_failed, else 0.
	int exit_status() const;
	// The length of `target` before the extension of its last path component
	// (from its last '.', unless that '.' begins the component); its whole
	// length when it has none. The header is this stem and ".h".
	static size_t stem_length(const char* target);
	// Whether `status` is of the code file or the header, as they were or as
	// they are being written: those are never embedded.
	bool is_own_file(const ko_file_info& status) const;
	// Appends r_src, from offset `from` to its end, at the position of r_dst.
	void append_file(ko_file& r_dst, ko_file& r_src, long from = 0);

	// Walks a source argument (base 0) or a directory entered by the walk
	// (base: the length of its path, where its entries are written).
	int search(const char* path, size_t base);
	// In place: drops the "." components and repeated '/' of a source path
	// ("./www/." is "www/"). Returns its new length, 0 for the working directory.
	static size_t normalize_source(char* source);
	void nest_open(const char* name);
	void nest_close();
	// Embeds one file: 0, or -1 when it was left out or something failed.
	int add(const char* path);
	// In place: every byte but an ASCII letter or digit becomes '_', and a first
	// byte below 'A' too. Returns the start of the label of the last path
	// component, never at a digit.
	static char* fix_label(char* text);

	// Lower-cases `name` in place and maps the text after its last '.' (the
	// whole name without one) to a content type.
	static HTTP_CONTENT_TYPE detect_content_type(char* name);
	// The text after the last '.', or the empty string at the end; null for null.
	static char* get_file_extension(char* name);

	// Hex digits packed into an integer, first character in the lowest byte,
	// lower case, made arithmetically without a table.
	static uint32_t byte_to_hex_str(unsigned char b);        // \xNN
	static uint32_t byte_to_hex(unsigned char b);            // 0xNN
	static uint64_t char4_to_hex(const unsigned char* p);    // p[3] p[2] p[1] p[0]
	static uint64_t char4_to_hex_be(const unsigned char* p); // p[0] p[1] p[2] p[3]

private:
	struct file_id {
		uint64_t volume;
		uint64_t inode;
	};
	output_place cpp_place;
	output_place h_place;
	output_place dep_place;
	char* here = nullptr; // the working directory now, for the paths the build reads
	source_directives directives;
	size_t source_root = 0; // where, in `path`, the path below the source begins
	// The data parts, and the -i form's table after them.
	static constexpr unsigned MAX_PARTS = MAX_DATA_PARTS + 1;
	unsigned part_count() const { return data_parts + (incbin && with_table ? 1 : 0); }
	file_id own_files[4 + 2 * MAX_PARTS] = {};
	size_t own_file_count = 0;
	const char* target_name = nullptr;
	size_t dst_name_point = 0; // in pNAME_DST, just after the '.' of the derived names
	// The data parts of -iN; their streams' buffers are taken from the text
	// buffer, which that form does not fill with words.
	ko_file part_files[MAX_PARTS];
	output_place part_places[MAX_PARTS];
	// The stream of every output file, reporting the first failed write
	// under stream_name() and recording it in output_failed and `written`.
	output_streams streams;

	label_scopes labels;
	label_keys file_label_keys[2] = {}; // of the file being embedded: its data array's and record's
	asset_table table;
	char content_digest[33] = {}; // of the file embedded last, with -t
	HTTP_CONTENT_TYPE web_type = HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM; // of the file being embedded, with -t
	bool check_utf8 = false; // whether its bytes go through content_utf8
	utf8_check content_utf8;
	std::string array_index;       // with -l: a line for each top-level all[] array written
	size_t index_line_start = 0;    // in array_index: the open top-level namespace's line
	long sort_calls_start = 0;      // sort stream offset after the root array's line
	// With -s the code file reads nothing of each file: the all[] arrays are
	// storage that sort_all() fills from the data parts, each of which lists
	// its files' records with the number of their array. The arrays by
	// number (their names in ko_res), the open top-level array's name and
	// number and the root's, the lengths, and each part's number of records.
	std::vector<std::string> array_names;
	std::string top_array_name;
	size_t top_array_id = 0, root_array_id = 0;
	size_t top_array_length = 0, root_array_length = 0;
	size_t part_records[MAX_PARTS] = {};
	uint64_t sort_line_start = 0;   // sort stream offset of the open top-level namespace's line
	// With -s the record stream holds nothing of a directory below the top
	// level but a record that could not go into its part: the open tags of
	// such directories wait here (each from its offset) until a record is
	// written in them, and a directory that got none leaves no tag in the
	// code file, where an empty namespace costs the compiler about 4.5 KiB.
	std::string pending_tags;
	std::vector<size_t> pending_tag_starts;

	// Where the walk is, as the labels see it.
	label_place label_place_now() const { return {depth, ns_path, variant_dir != nullptr}; }
	int take_source(const char* source);
	size_t source_entries_base();
	void end_file_list();
	void write_namespace_open(const char* directory, size_t name_length);
	void close_top_level_array();
	// With -s: an entry of an all[] array, the record of `label` (in the
	// namespace the walk is in), into the part of `file_path`; the array's
	// storage; each part's list of its records; and what sort_all() fills
	// the arrays with before it sorts them.
	bool write_array_entry(bool at_root, const char* file_path, const char* label);
	bool write_array_storage(ko_file& stream, const char* indent);
	bool write_part_records();
	std::string array_filling() const;
	int embed_open_source(const char* path, const ko_file_info* status);
	void make_file_labels(const char* path, size_t path_length);
	void drop_data_array(uint64_t array_start);
	// The file's words, and their content hash into `hash` unless null.
	int embed_data(const char* path, content_hash* hash);
	// The file's content hash alone, read to its end.
	int hash_content(const char* path, content_hash& hash);
	template <typename Use>
	int for_each_chunk(const char* path, Use use);
	int embed_words(const char* path, const char* data_label, const char* label, const char* date,
	                const char* date_lower);
	int embed_incbin(const char* path, const char* label, const char* record_label, const char* date,
	                 const char* date_lower);
	// With -r: the declaration of the file's data and its record, into its data part.
	bool emit_part_record(ko_file& part, const record_text& record, unsigned long long total, const char* symbol);
	// The scratch at the end of the text buffer, in three pieces of this size:
	// absolute_path() writes the second from the end, url_of() the third (where
	// the dependency file's relative path goes too), and the dependency
	// file's escaped path goes in the last.
	static constexpr size_t PATH_SCRATCH = 64 * KIB;
	char* absolute_path(const char* path);
	// Where the -i form's assembler code of a file goes: its data part, by a
	// hash of its path, or the code file.
	ko_file& data_part_of(const char* path);
	// The file just embedded, modified at `exact` (its variants' time) and
	// dated `seconds`, into the table, after its variants.
	void add_to_table(const char* file_path, const char* label, timespec exact, int64_t seconds);
	asset_table::variant embed_variant(const std::string& variant_base, const char* file_path,
	                                   const std::string& data_label, const char* extension, const char* space,
	                                   const timespec& modified, bool content_current);
	// The assembler's symbol of `label` in namespace `space`: "space.label",
	// after the set's name and a '.' where the set has one.
	std::string set_symbol(const char* space, const std::string& label) const;
	// The table's type of the file being embedded: a -m type for its
	// extension, else its web type with the charset that its bytes allow.
	std::string table_content_type(const char* file_name) const;
	bool write_table();
	// With -s: the number of data parts the set asks for, into parts_file.
	bool write_part_count();
	bool write_array_index();
	// The URL path of `path` without its leading '/': the prefix, then the path.
	const char* url_of(const char* path);
	// What the URL prefix adds before a path: its length and a '/'; 0 without one.
	size_t prefix_offset() const { return directives.prefix_offset(); }
	bool write_dependency(const char* path);
	int64_t read_chunk();
	int open_streams(const char* target, bool append);
	bool is_own_header(const char* target) const;
	bool open_set_namespace(ko_file& file);
	int open_dependencies(const char* target);
	int open_data_parts();
	// The name of part `k`: the target's stem, ".data", k, ".cpp"; the
	// table's, after the data parts: the stem and ".table.cpp".
	const char* data_part_name(unsigned k, char* out, size_t size) const;
	// The name the console gives an output stream: its file's, or for a
	// working stream the name it stands for ("<stem>.1.tmp").
	const char* stream_name(ko_file& file, char* out, size_t size) const;
	int open_temporary_stream(ko_file& stream, char digit, const char* target);
	int open_place(ko_file& handle, output_place& place, const char* target, bool append);
	int copy_into(ko_file& handle, const char* file);
	void remember_own_file(const struct stat& status);
	void remember_own_files();
	void close_places();
	void close_output();
	long format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
	bool emit(ko_file& file, const wchar_t* prepare_failed, const char* prepare_subject,
	          const wchar_t* write_failed, const char* fmt, ...) __attribute__((format(printf, 6, 7)));
	// The record of the file being embedded, into the record stream.
	bool emit_record(const record_text& record);
	// The record of the file being embedded, but for where its form finds
	// the name, the path and the bytes.
	record_text record_of(const char* file_path, const char* label, const char* data_label, const char* date,
	                      const char* date_lower) const;
	// What emit() does once `text` holds text_length bytes (or the failure of
	// preparing them, a negative length).
	bool emit_text(ko_file& file, const wchar_t* prepare_failed, const char* prepare_subject,
	               const wchar_t* write_failed);
};

// The command line: options, target, sources and "-d" directives. Returns the
// exit status.
int run_builder(int argc, char* argv[]);
