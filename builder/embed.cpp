#include "builder/ko_resource_builder.h"
#include "builder/record.h"

#include "lib/console.h"
#include "lib/date.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr size_t DATE_SIZE = 30;
// Most of the words of a chunk that could not be written are left out of its
// report: a screenful says as much as megabytes.
constexpr size_t DATA_SHOWN = 200;
// The dates that the record's text can show: years 0 to 9999. A time beyond
// them is dated at the nearer end.
constexpr time_t EARLIEST_DATE = -62167219200; // Sat, 1 Jan 0000 0:00:00 GMT
constexpr time_t LATEST_DATE = 253402300799;   // Fri, 31 Dec 9999 23:59:59 GMT
constexpr char ZERO_WORD[] = "0x0000000000000000";

bool is_ascii_alnum(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Files that belong to a Windows resource build, and Finder's litter.
bool is_left_out(const char* name)
{
	if (strcmp(name, ".DS_Store") == 0)
		return true;
	const char* dot = strrchr(name, '.');
	const char* extension = dot ? dot + 1 : "";
	if (strcmp(extension, "aps") == 0 || strcmp(extension, "rc") == 0)
		return true;
	return strcmp(extension, "h") == 0 && strncmp(name, "resource", 8) == 0;
}

size_t byte_order_mark_length(TXT_ENCODING encoding)
{
	switch (encoding) {
	case TXT_ENCODING_UTF8:
		return 3;
	case TXT_ENCODING_UTF16LE:
	case TXT_ENCODING_UTF16BE:
		return 2;
	default:
		return 0;
	}
}

} // namespace

char* ko_resource_builder::fix_label(char* text)
{
	if (!*text)
		return text - 1;
	if (static_cast<signed char>(text[0]) < 'A')
		text[0] = '_';
	char* start = text;
	for (char* p = text; *p; ++p) {
		if (*p == '/') {
			*p = '_';
			start = p + 1;
		} else if (!is_ascii_alnum(*p)) {
			*p = '_';
		}
	}
	// A digit, or the end after a final '/': start at the '_' before it.
	if (static_cast<signed char>(*start) < 'A')
		--start;
	return start;
}

int64_t ko_resource_builder::read_chunk()
{
	// A short read before the end of the file would shift every later word,
	// so the chunk is filled until it is full or holds the rest of the file.
	// (The read that finds the end of the file, or more bytes after a file
	// grew, is the next call's.)
	size_t expected = size_t(remaining) < chunk_size ? size_t(remaining) : chunk_size;
	size_t filled = 0;
	do {
		long count = h_src.read(reinterpret_cast<char*>(chunk) + filled, chunk_size - filled);
		if (count == -1)
			return filled > 0 ? int64_t(filled) : -1;
		if (count == 0)
			break;
		filled += size_t(count);
	} while (filled < expected);
	return int64_t(filled);
}

int ko_resource_builder::add(const char* file_path)
{
	if (source_seam)
		source_seam(source_step::opening, file_path);
	// A source is always a file: "-", "con" and "CON" name files here, not
	// the standard streams that the file handle takes them for.
	char local_path[8];
	const char* open_path = file_path;
	if (ko_file::is_stdio(file_path)) {
		str_format(local_path, sizeof local_path, "./%s", file_path);
		open_path = local_path;
	}
	// Without O_NONBLOCK a named pipe would block the run until a writer came.
	h_src.open(open_path, O_RDONLY, 0, O_NONBLOCK, 0xffff);
	if (!h_src.is_open) {
		source_failed = true;
		print_text(L"cannot open SRC [%s]\n", file_path);
		return -1;
	}
	// The one status query: type, date and size.
	const ko_file_info* status = h_src.get_info();
	int result = -1;
	if (status && (S_ISFIFO(status->mode) || S_ISSOCK(status->mode))) {
		// Reported as open() reports a socket: there is no file to read to its end.
		source_failed = true;
		print_open_failure(ENXIO, file_path);
		print_text(L"cannot open SRC [%s]\n", file_path);
	} else if (!status || !is_own_file(*status)) {
		result = embed_open_source(file_path, status);
	}
	h_src.close();
	return result;
}

int ko_resource_builder::embed_open_source(const char* file_path, const ko_file_info* status)
{
	const char* slash = strrchr(file_path, '/');
	base_name = const_cast<char*>(slash ? slash + 1 : file_path);

	timespec modified = status ? status->time_modified : timespec{0, 0};
	modified.tv_sec = std::clamp(modified.tv_sec, EARLIEST_DATE, LATEST_DATE);
	ko_date_gmt gmt(&modified);
	if (!gmt.valid) // beyond what gmtime can break down: the file has no usable date
		gmt = ko_date_gmt(0L);
	char date[DATE_SIZE];
	char date_lower[DATE_SIZE];
	size_t date_length = gmt.to_string(date, sizeof date);
	memcpy(date_lower, date, date_length + 1);
	str_to_lower(date_lower, date_length);

	if (is_left_out(base_name))
		return -1;
	if (!quiet)
		print_text(L" %s\n", file_path);

	long size = status ? ko_file::size_file_of(*status) : -1;
	if (size == -1) {
		source_failed = true;
		wprintf(L"failed to get file size of h_src\n");
		return -1;
	}
	file_size = size_t(size);
	remaining = size;

	// The file's bytes are read to its size, and not once more to find its
	// end: a file that grows meanwhile keeps the size it had.
	memset(chunk, 0, 8);
	chunk_length = file_size ? read_chunk() : 0;
	if (source_seam)
		source_seam(source_step::read, file_path);
	if (chunk_length == -1) {
		source_failed = true;
		wprintf(L"cannot read h_src\n");
		return -1;
	}

	// Only a mark that lies within the bytes to be embedded counts.
	encoding = txt_encoding_detect(reinterpret_cast<const char*>(chunk));
	bom_length = byte_order_mark_length(encoding);
	if (bom_length > std::min(file_size, size_t(chunk_length))) {
		encoding = TXT_ENCODING_ANSI;
		bom_length = 0;
	}

	size_t path_length = strlen(file_path);
	memcpy(name, file_path, path_length + 1);
	content_type = detect_content_type(name);
	if (with_table) {
		web_type = web_content_type(content_type, get_file_extension(base_name));
		check_utf8 = takes_charset(web_type);
		content_utf8 = {};
	}
	make_file_labels(file_path, path_length);
	const char* label = flat ? flat_label : name;

	if (incbin ? embed_incbin(file_path, name, label, date, date_lower) != 0
	           : embed_words(file_path, name, label, date, date_lower) != 0)
		return -1;

	if (ns_path) {
		bool at_root = depth == 0;
		if (parts_file ? !write_array_entry(at_root, file_path, label)
		               : !emit(at_root ? h_dst_3_root : h_dst_2_arr, L"failed to prepare entry in root resources [%s]\n",
		                       name, L"failed to write entry in all resources [%s]\n", FMT_ARRAY_ENTRY,
		                       at_root ? "" : "\t", ns_path, label))
			return -1;
		(at_root ? root_has_entries : ns_has_entries) = true;
	}
	if (!emit(h_dst_h, L"failed to prepare header label [%s]\n", name, L"failed to write header label [%s]\n",
	          FMT_EXTERN_RECORD, indent, label))
		return -1;
	if (depfile && !write_dependency(file_path))
		return -1;
	if (with_table)
		add_to_table(file_path, label, status->time_modified, modified.tv_sec);
	uint32_t kept = labels.keep_path(file_path);
	for (const label_keys& keys : file_label_keys)
		labels.remember(keys, kept);
	return 0;
}

// The file as data words, and its record.
int ko_resource_builder::embed_words(const char* file_path, const char* data_label, const char* label,
                                     const char* date, const char* date_lower)
{
	// An empty file has one word of zeros: an array of no words is not C++.
	uint64_t array_start = streams.position(h_dst_cpp);
	unsigned long long words = file_size ? (file_size + 7) / 8 : 1;
	if (!emit(h_dst_cpp, L"failed to prepare data opening tag [%s]\n", data_label, L"failed to write data opening tag [%s]\n",
	          FMT_DATA_ARRAY_OPEN, data_label, words))
		return -1;
	content_hash hash;
	if (embed_data(file_path, with_table ? &hash : nullptr) != 0) {
		drop_data_array(array_start);
		return -1;
	}
	if (with_table)
		hash.finish(content_digest);
	content_size = file_size - bom_length;
	content_half = content_size / 2;
	if (!emit(h_dst_cpp, L"failed to prepare data closing tag [%s]\n", data_label, L"failed to write data closing tag [%s]\n",
	          "%s", FMT_DATA_ARRAY_CLOSE))
		return -1;

	// The chunk buffer is free now: it holds the name and the path escaped for
	// their string literals.
	char* escaped_path = reinterpret_cast<char*>(chunk);
	const char* url = url_of(file_path);
	size_t escaped_length = escape_string_literal(escaped_path, chunk_size / 2, url);
	char* escaped_base = escaped_path + escaped_length + 1;
	escape_wide_string_literal(escaped_base, chunk_size / 2, base_name);

	record_text record = record_of(file_path, label, data_label, date, date_lower);
	record.escaped_name = escaped_base;
	record.escaped_path = escaped_path;
	if (!emit_record(record))
		return -1;

	return 0;
}

// The data array takes the label of the whole path, in `name`; the record
// takes it too, or with -f the label of the file's name alone, in flat_label.
// They are remembered once the file is embedded: one that could not be read
// takes no label from another.
void ko_resource_builder::make_file_labels(const char* file_path, size_t path_length)
{
	memcpy(name, file_path, path_length + 1);
	const char* last = fix_label(name);
	if (!flat) {
		file_label_keys[0] = labels.settle(name, label_scopes::IN_DATA | label_scopes::IN_RECORDS, false, file_path,
		                                   label_place_now());
		file_label_keys[1] = {};
		return;
	}
	memcpy(flat_label, last, strlen(last) + 1);
	file_label_keys[0] = labels.settle(name, label_scopes::IN_DATA, false, file_path, label_place_now());
	file_label_keys[1] = labels.settle(flat_label, label_scopes::IN_RECORDS, false, file_path, label_place_now());
}

// A file that could not be read to its end leaves no part of its array
// behind; where the code cannot be cut back (standard output), the output is lost.
void ko_resource_builder::drop_data_array(uint64_t array_start)
{
	if (!output_failed && !streams.cut(h_dst_cpp, array_start))
		output_failed = true;
}

// Hands every chunk of the file to `use`, from the one already read to the
// file's size (or its end, if it shrank meanwhile): 0, or -1 when a read
// failed (reported) or `use` did. Leaves in file_size the bytes handed over.
template <typename Use>
int ko_resource_builder::for_each_chunk(const char* file_path, Use use)
{
	size_t embedded = 0;
	while (remaining > 0 && chunk_length > 0) {
		size_t length = size_t(chunk_length);
		if (remaining < chunk_length) { // the file grew after its size was taken
			length = size_t(remaining);
			remaining = 0;
		} else {
			remaining -= chunk_length;
		}
		if (check_utf8)
			content_utf8.add(chunk, length);
		if (!use(length, embedded))
			return -1;
		embedded += length;
		if (remaining == 0)
			break;

		chunk_length = read_chunk();
		if (source_seam)
			source_seam(source_step::read, file_path);
		if (chunk_length == -1) {
			source_failed = true;
			wprintf(L"failed to read data %llu bytes remaining\n", static_cast<unsigned long long>(remaining));
			return -1;
		}
	}
	// A file that shrank while it was read: the record tells what was embedded.
	file_size = embedded;
	return 0;
}

int ko_resource_builder::embed_data(const char* file_path, content_hash* hash)
{
	int result = for_each_chunk(file_path, [&](size_t length, size_t embedded) {
		if (hash)
			hash->add(chunk, length);
		memset(chunk + length, 0, (8 - length % 8) % 8);
		char* out = text;
		if (embedded > 0) { // the words of all chunks form one list
			memcpy(out, ", ", 2);
			out += 2;
		}
		char* end = data_words_to_text(chunk, length, big_endian, out, text_end - 1);
		if (!end) {
			output_failed = true;
			wprintf(L"failed to prepare data [%s]\n", "");
			return false;
		}
		if (!streams.write(h_dst_cpp, text, size_t(end - text))) {
			if (size_t(end - text) > DATA_SHOWN)
				memcpy(text + DATA_SHOWN, "...", 4);
			else
				*end = 0;
			wprintf(L"failed to write data [%s]\n", text);
			return false;
		}
		return true;
	});
	if (result == 0 && file_size == 0 && !streams.write_text(h_dst_cpp, ZERO_WORD)) {
		wprintf(L"failed to write data [%s]\n", ZERO_WORD);
		return -1;
	}
	return result;
}

int ko_resource_builder::hash_content(const char* file_path, content_hash& hash)
{
	return for_each_chunk(file_path, [&](size_t length, size_t) {
		hash.add(chunk, length);
		return true;
	});
}

record_text ko_resource_builder::record_of(const char* file_path, const char* label, const char* data_label,
                                           const char* date, const char* date_lower) const
{
	record_text record = {};
	record.label = label;
	record.data_label = data_label;
	record.top_offset = prefix_offset() + top_offset;
	record.name_offset = prefix_offset() + size_t(base_name - file_path);
	record.content_type = HTTP_CONTENT_TYPE_LABELS[content_type];
	record.encoding = TXT_ENCODING_LABELS[encoding];
	record.size = file_size;
	record.content_size = content_size;
	record.content_half = content_half;
	record.bom_length = bom_length;
	record.date = date;
	record.date_lower = date_lower;
	return record;
}
