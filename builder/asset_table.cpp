#include "builder/asset_table.h"

#include "builder/escape.h"
#include "builder/ko_mem.h"

#include "consumer/ko_http.h"
#include "consumer/ko_asset_layout.h"
#include "consumer/ko_assets.h"
#include "lib/console.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <unordered_map>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

// Slots hold a key's index + 1 below the top byte of its hash.
constexpr size_t MAX_KEYS = 0xffffff;
constexpr size_t PIECE = 256 * KIB;

using entry = asset_table::entry;
using ko_asset_layout::directory;

// The ordered files and what the table makes of them. The keys are the
// files' paths, then the directories'.
struct layout {
	std::vector<const entry*> files;
	const asset_table::text_set& spaces;
	const asset_table::text_set& types;
	const std::deque<asset_table::file_variants>& variants;
	std::vector<directory> dirs;
	std::vector<uint32_t> slots;

	size_t key_count() const { return files.size() + dirs.size(); }
	std::string_view key(size_t i) const { return i < files.size() ? files[i]->path() : dirs[i - files.size()].path; }
	asset_table::file_variants variants_of(const entry& file) const
	{
		return file.variants == asset_table::NO_VARIANTS ? asset_table::file_variants() : variants[file.variants];
	}
	std::string record(const entry& file) const
	{
		return "ko_res::" + std::string(spaces[file.space]) + std::string(file.record_label());
	}
};

// The whole text, however long: paths run to the system's limit.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* format, ...)
{
	// Formatted once where it fits the usual line, twice where it is longer.
	char line[256];
	va_list args, again;
	va_start(args, format);
	va_copy(again, args);
	int length = vsnprintf(line, sizeof line, format, args);
	va_end(args);
	std::string text;
	if (length > 0 && size_t(length) < sizeof line) {
		text.assign(line, size_t(length));
	} else if (length > 0) {
		text.resize(size_t(length));
		vsnprintf(text.data(), text.size() + 1, format, again);
	}
	va_end(again);
	return text;
}

// The content hash as 32 lower-case hex digits.
std::string hex_of(const unsigned char* hash)
{
	static const char digits[] = "0123456789abcdef";
	std::string hex(32, '0');
	for (size_t i = 0; i < 16; ++i) {
		hex[2 * i] = digits[hash[i] >> 4];
		hex[2 * i + 1] = digits[hash[i] & 15];
	}
	return hex;
}

unsigned hex_digit(char c)
{
	return c <= '9' ? unsigned(c - '0') : unsigned(c - 'a' + 10);
}

// The C++ name of a file's variant in `space` of ko_res_data.
std::string variant_text(const asset_table::variant& variant, const entry& file, const std::string& hash,
                         const char* space, const char* coding)
{
	if (!variant.embedded)
		return "{nullptr, 0, nullptr}";
	return std::string("{(const char *)ko_res_data::") + space + "::" + std::string(file.data_label())
		+ format_text(", %llu, \"\\\"%s-%s\\\"\"}", variant.size, hash.c_str(), coding);
}

// The table's text, handed on in pieces. Once a piece could not be handed
// on, nothing more is, and every later call answers false.
class table_text {
public:
	explicit table_text(const std::function<bool(std::string_view)>& write) : write(write) {}
	bool put(const std::string& text)
	{
		out += text;
		return out.size() < PIECE ? !failed : flush();
	}
	bool flush()
	{
		failed = failed || !write(out);
		out.clear();
		return !failed;
	}

private:
	const std::function<bool(std::string_view)>& write;
	std::string out;
	bool failed = false;
};

std::string http_date(int64_t seconds)
{
	char date[KO_HTTP_DATE_SIZE];
	ko_http_date_format(seconds, date);
	return date;
}

uint32_t key_entry(size_t key, size_t file_count)
{
	return key < file_count ? uint32_t(key) : KO_ASSET_DIRECTORY | uint32_t(key - file_count);
}

// The array of the records' addresses, which the files' entries point into
// (in the -i form, for the assembler's entries, by its symbol, and naming
// the records record0, record1, ... as the unit declares them).
bool write_records(const layout& table, const std::string& symbol, table_text& text)
{
	const std::vector<const entry*>& files = table.files;
	if (files.empty())
		return true;
	if (!symbol.empty())
		text.put(format_text("\textern const ko_resource * const records[%zu] __asm__(\"%s\")\n", files.size(),
		                     symbol.c_str())
		         + "\t\t__attribute__((visibility(\"hidden\")));\n"
		           "\t// Named by the assembler alone: kept whatever the compiler sees of it.\n"
		           "\t__attribute__((used)) ");
	else
		text.put("\t");
	text.put(format_text("const ko_resource * const records[%zu] =\n\t{\n", files.size()));
	for (size_t i = 0; i < files.size(); ++i)
		if (!text.put("\t\t&" + (symbol.empty() ? table.record(*files[i]) : "record" + std::to_string(i)) + ",\n"))
			return false;
	return text.put("\t};\n\n");
}

bool write_initializers(const layout& table, table_text& text)
{
	const std::vector<const entry*>& files = table.files;
	if (!write_records(table, "", text))
		return false;
	if (!files.empty()) {
		text.put("\tconst ko_asset assets[] =\n\t{\n");
		for (size_t i = 0; i < files.size(); ++i) {
			const entry& file = *files[i];
			std::string hash = hex_of(file.hash);
			asset_table::file_variants variants = table.variants_of(file);
			std::string line = "\t\t{\"" + escaped_literal(file.path()) + "\"" + format_text(", %u, ", file.path_length)
				+ "(const char *)ko_res_data::" + std::string(file.data_label())
				+ format_text(", %llu, records + %zu", file.size, i) + ", \"" + escaped_literal(table.types[file.content_type])
				+ "\", \"\\\"" + hash + "\\\"\", \"" + http_date(file.modified)
				+ format_text("\", %" PRId64 ", ", file.modified)
				+ variant_text(variants.gzip, file, hash, "ko_res_gzip", "gzip") + ", "
				+ variant_text(variants.br, file, hash, "ko_res_br", "br") + ", "
				+ variant_text(variants.zstd, file, hash, "ko_res_zstd", "zstd") + "},\n";
			if (!text.put(line))
				return false;
		}
		text.put("\t};\n\n");
	}
	text.put("\tconst ko_asset_dir dirs[] =\n\t{\n");
	for (const directory& dir : table.dirs)
		if (!text.put("\t\t{\"" + escaped_literal(dir.path)
		              + format_text("\", %zu, %u, %u, %u, %u},\n", dir.path.size(), dir.first_file, dir.file_end,
		                            dir.subtree_end, dir.dir_end)))
			return false;
	text.put("\t};\n\n\tconst ko_asset_key keys[] =\n\t{\n");
	for (size_t i = 0; i < table.key_count(); ++i) {
		std::string_view key = table.key(i);
		if (!text.put(format_text("\t\t{0x%" PRIx32 ", %zu, \"", key_entry(i, files.size()), key.size())
		              + escaped_literal(key) + "\", \"" + escaped_literal(key.substr(0, KO_ASSET_KEY_HEAD)) + "\"},\n"))
			return false;
	}
	text.put("\t};\n\n\tconst uint32_t slots[] =\n\t{\n");
	for (size_t i = 0; i < table.slots.size(); ++i)
		if (!text.put(format_text("%s0x%08" PRIx32 ",%s", i % 8 == 0 ? "\t\t" : " ", table.slots[i],
		                          i % 8 == 7 || i + 1 == table.slots.size() ? "\n" : "")))
			return false;
	text.put("\t};\n");
	return true;
}

} // namespace

std::string mangled_variable(const std::string& record, const char* set_name)
{
	std::string out = "_ZN";
	if (set_name)
		out += std::to_string(strlen(set_name)) + set_name;
	for (size_t start = 0; start <= record.size();) {
		size_t end = record.find("::", start);
		end = end == std::string::npos ? record.size() : end;
		out += std::to_string(end - start) + record.substr(start, end - start);
		start = end + 2;
	}
	return out + "E";
}

namespace {

// An assembler line inside a C++ string literal.
std::string asm_line(const std::string& line)
{
	return "\t        \"" + line + "\\n\"\n";
}

std::string asm_string(std::string_view text)
{
	std::string copy(text);
	std::string out(copy.size() * 5 + 1, '\0');
	out.resize(escape_asm_string_literal(out.data(), out.size(), copy.c_str()));
	return out;
}

// The strings of the table, each once, under local labels numbered in the
// order they were first named. A string is known by what it is (a file's
// path, its tag, ...), and its text is made again from the table when it is
// compared or written: the pool holds 4 bytes a string and its index 8 at most.
class string_pool {
public:
	enum kind : uint32_t { FILE_PATH, DIRECTORY_PATH, TAG, GZIP_TAG, BR_TAG, ZSTD_TAG, DATE, CONTENT_TYPE };

	explicit string_pool(const layout& table) : table(table) {}
	std::string label_of(kind what, size_t index)
	{
		uint32_t string = uint32_t(what) << INDEX_BITS | uint32_t(index);
		std::string text = text_of(string);
		if (4 * (strings.size() + 1) > 3 * slots.size())
			grow();
		size_t at = std::hash<std::string>()(text) & (slots.size() - 1);
		for (; slots[at] != 0; at = (at + 1) & (slots.size() - 1))
			if (text_of(strings[slots[at] - 1]) == text)
				return ".Lko_set_s" + std::to_string(slots[at] - 1);
		strings.push_back(string);
		slots[at] = uint32_t(strings.size());
		return ".Lko_set_s" + std::to_string(strings.size() - 1);
	}
	bool write(table_text& text)
	{
		text.put("\t__asm__(\"\\t.pushsection .rodata.str1.1,\\\"aMS\\\",@progbits,1\\n\"\n");
		for (size_t i = 0; i < strings.size(); ++i)
			if (!text.put(asm_line(".Lko_set_s" + std::to_string(i) + ":\\t.asciz \\\"" + asm_string(text_of(strings[i]))
			                       + "\\\"")))
				return false;
		return text.put(asm_line("\\t.popsection") + "\t);\n\n");
	}

private:
	static constexpr unsigned INDEX_BITS = 29;
	const layout& table;
	std::vector<uint32_t> strings; // each string's kind and index
	std::vector<uint32_t> slots;   // a string's number + 1; 0 is free

	std::string text_of(uint32_t string) const
	{
		size_t index = string & ((1u << INDEX_BITS) - 1);
		switch (kind(string >> INDEX_BITS)) {
		case FILE_PATH:
			return std::string(table.files[index]->path());
		case DIRECTORY_PATH:
			return std::string(table.dirs[index].path);
		case TAG:
			return "\"" + hex_of(table.files[index]->hash) + "\"";
		case GZIP_TAG:
			return "\"" + hex_of(table.files[index]->hash) + "-gzip\"";
		case BR_TAG:
			return "\"" + hex_of(table.files[index]->hash) + "-br\"";
		case ZSTD_TAG:
			return "\"" + hex_of(table.files[index]->hash) + "-zstd\"";
		case DATE:
			return http_date(table.files[index]->modified);
		case CONTENT_TYPE:
			break;
		}
		return std::string(table.types[uint32_t(index)]);
	}
	void grow()
	{
		std::vector<uint32_t> old = std::move(slots);
		slots.assign(old.empty() ? 1024 : 2 * old.size(), 0);
		for (uint32_t number : old) {
			if (number == 0)
				continue;
			size_t at = std::hash<std::string>()(text_of(strings[number - 1])) & (slots.size() - 1);
			while (slots[at] != 0)
				at = (at + 1) & (slots.size() - 1);
			slots[at] = number;
		}
	}
};

// One array of the table as a hidden symbol of the assembler, in the section
// for data with addresses that are set when the program is loaded: its
// opening, then its lines (asm_line), then its closing.
bool open_symbol(table_text& text, const std::string& symbol, unsigned align)
{
	return text.put("\t__asm__(\"\\t.pushsection .data.rel.ro,\\\"aw\\\"\\n\"\n"
	                + asm_line(format_text("\\t.balign %u", align)) + asm_line("\\t.globl " + symbol)
	                + asm_line("\\t.hidden " + symbol) + asm_line("\\t.type " + symbol + ", @object")
	                + asm_line(symbol + ":"));
}

bool close_symbol(table_text& text, const std::string& symbol, size_t size)
{
	return text.put(asm_line(format_text("\\t.size %s, %zu", symbol.c_str(), size)) + asm_line("\\t.popsection")
	                + "\t);\n\n");
}

// The bytes of a ko_asset on a 64-bit target, as the -i form lays it out.
constexpr size_t ASSET_BYTES = 144;

// A file's variant: its symbol (in `space`), size and tag, or zeros.
std::string asm_variant(const asset_table::variant& variant, const std::string& space, const std::string& label,
                        string_pool::kind tag, size_t file, string_pool& strings)
{
	if (!variant.embedded)
		return ", 0, 0, 0";
	return ", " + space + label + format_text(", %llu, ", variant.size) + strings.label_of(tag, file);
}

// The records' addresses as data for the assembler, each record by its
// symbol: the files [first, last).
bool write_assembler_records(const layout& table, const char* set_name, const std::string& symbol, size_t first,
                             size_t last, table_text& text)
{
	if (first == last)
		return true;
	if (!open_symbol(text, symbol, 8))
		return false;
	for (size_t i = first; i < last; ++i)
		if (!text.put(asm_line("\\t.quad " + mangled_variable(table.record(*table.files[i]), set_name))))
			return false;
	return close_symbol(text, symbol, (last - first) * 8);
}

// The assembler's names of a set's symbols.
struct asm_names {
	std::string set;    // the set's name and a '.', or nothing
	std::string prefix; // of the table's arrays
	std::string data_space, gzip_space, br_space, zstd_space;

	explicit asm_names(const char* set_name)
		: set(std::string(set_name ? set_name : "") + (set_name ? "." : "")), prefix(set + "ko_res_set."),
		  data_space(set + "ko_res_data."), gzip_space(set + "ko_res_gzip."), br_space(set + "ko_res_br."),
		  zstd_space(set + "ko_res_zstd.")
	{
	}
};

// The ko_asset of file i, its record's address `offset` bytes into the
// array `records`.
std::string asm_asset(const layout& table, size_t i, const asm_names& names, const std::string& records,
                      size_t offset, string_pool& strings)
{
	const entry& file = *table.files[i];
	std::string label(file.data_label());
	asset_table::file_variants variants = table.variants_of(file);
	// The strings are numbered in the order that they were named before.
	std::string path = strings.label_of(string_pool::FILE_PATH, i);
	std::string zstd = asm_variant(variants.zstd, names.zstd_space, label, string_pool::ZSTD_TAG, i, strings);
	std::string br = asm_variant(variants.br, names.br_space, label, string_pool::BR_TAG, i, strings);
	std::string gzip = asm_variant(variants.gzip, names.gzip_space, label, string_pool::GZIP_TAG, i, strings);
	std::string date = strings.label_of(string_pool::DATE, i);
	std::string tag = strings.label_of(string_pool::TAG, i);
	std::string type = strings.label_of(string_pool::CONTENT_TYPE, file.content_type);
	return asm_line("\\t.quad " + path + format_text(", %u, ", file.path_length) + names.data_space + label
	                + format_text(", %llu, %s+%zu, ", file.size, records.c_str(), offset) + type + ", " + tag + ", "
	                + date + format_text(", %" PRId64, file.modified) + gzip + br + zstd);
}

// The ko_asset_key of key i.
std::string asm_key(const layout& table, size_t i, string_pool& strings)
{
	std::string_view key = table.key(i);
	std::string_view head = key.substr(0, KO_ASSET_KEY_HEAD);
	size_t files = table.files.size();
	std::string label = i < files ? strings.label_of(string_pool::FILE_PATH, i)
	                              : strings.label_of(string_pool::DIRECTORY_PATH, i - files);
	return asm_line(format_text("\\t.long 0x%" PRIx32 ", %zu", key_entry(i, files), key.size()) + "\\n\\t.quad "
	                + label + "\\n\\t.ascii \\\"" + asm_string(head) + format_text("\\\"\\n\\t.zero %zu", 48 - head.size()));
}

// The keys [first, last) as the array `symbol`.
bool write_assembler_keys(const layout& table, const std::string& symbol, size_t first, size_t last,
                          string_pool& strings, table_text& text)
{
	if (!open_symbol(text, symbol, 64))
		return false;
	for (size_t i = first; i < last; ++i)
		if (!text.put(asm_key(table, i, strings)))
			return false;
	return close_symbol(text, symbol, (last - first) * 64);
}

bool write_assembler_dirs(const layout& table, const std::string& symbol, string_pool& strings, table_text& text)
{
	if (!open_symbol(text, symbol, 8))
		return false;
	for (size_t i = 0; i < table.dirs.size(); ++i) {
		const directory& dir = table.dirs[i];
		if (!text.put(asm_line("\\t.quad " + strings.label_of(string_pool::DIRECTORY_PATH, i)
		                       + format_text(", %zu", dir.path.size())
		                       + format_text("\\n\\t.long %u, %u, %u, %u", dir.first_file, dir.file_end,
		                                     dir.subtree_end, dir.dir_end))))
			return false;
	}
	return close_symbol(text, symbol, table.dirs.size() * 32);
}

// The slots [first, last) as the array `symbol`.
bool write_assembler_slots(const layout& table, const std::string& symbol, size_t first, size_t last, table_text& text)
{
	if (!open_symbol(text, symbol, 4))
		return false;
	for (size_t i = first; i < last; i += 8) {
		std::string line = "\\t.long ";
		for (size_t k = i; k < i + 8 && k < last; ++k)
			line += format_text("%s0x%08" PRIx32, k > i ? ", " : "", table.slots[k]);
		if (!text.put(asm_line(line)))
			return false;
	}
	return close_symbol(text, symbol, (last - first) * 4);
}

std::string static_layout_check()
{
	return "\tstatic_assert(sizeof(void *) == 8 && sizeof(size_t) == 8\n"
	       "\t              && sizeof(ko_asset) == " + std::to_string(ASSET_BYTES) + "\n"
	       "\t              && sizeof(ko_asset_dir) == 32 && sizeof(ko_asset_key) == 64,\n"
	       "\t              \"the table of the -i form is laid out for 64-bit targets\");\n\n";
}

// The -i form's table, a unit of its own: the arrays are data for the
// assembler, as the files are, and the compiler reads only their
// declarations and the records' (each by its symbol, so that the unit needs
// none of the generated header); with `records_too`, the array of the
// records' addresses is data for the assembler too, and the compiler reads
// nothing of each file.
bool write_assembler(const layout& table, const char* set_name, bool records_too, table_text& text)
{
	const std::vector<const entry*>& files = table.files;
	asm_names names(set_name);
	const std::string& prefix = names.prefix;
	for (size_t i = 0; i < files.size() && !records_too; ++i)
		if (!text.put(format_text("\textern const ko_resource record%zu __asm__(\"%s\");\n", i,
		                          mangled_variable(table.record(*files[i]), set_name).c_str())))
			return false;
	if (!files.empty())
		text.put(format_text("\textern const ko_asset assets[%zu] __asm__(\"%sassets\");\n", files.size(), prefix.c_str()));
	text.put(format_text("\textern const ko_asset_dir dirs[%zu] __asm__(\"%sdirs\");\n", table.dirs.size(), prefix.c_str())
	         + format_text("\textern const ko_asset_key keys[%zu] __asm__(\"%skeys\");\n", table.key_count(), prefix.c_str())
	         + format_text("\textern const uint32_t slots[%zu] __asm__(\"%sslots\");\n", table.slots.size(), prefix.c_str())
	         + static_layout_check());
	if (!(records_too ? write_assembler_records(table, set_name, prefix + "records", 0, files.size(), text)
	                  : write_records(table, prefix + "records", text)))
		return false;
	string_pool strings(table);
	if (!files.empty() && !open_symbol(text, prefix + "assets", 8))
		return false;
	std::string records = prefix + "records";
	for (size_t i = 0; i < files.size(); ++i)
		if (!text.put(asm_asset(table, i, names, records, 8 * i, strings)))
			return false;
	if (!files.empty() && !close_symbol(text, prefix + "assets", files.size() * ASSET_BYTES))
		return false;
	return write_assembler_dirs(table, prefix + "dirs", strings, text)
		&& write_assembler_keys(table, prefix + "keys", 0, table.key_count(), strings, text)
		&& write_assembler_slots(table, prefix + "slots", 0, table.slots.size(), text) && strings.write(text);
}

// A slice of the split table (-s), for the unit of data part `k`: the files
// [first, last) with their records' addresses and their keys, each array
// under its slice's symbol.
bool write_slice(const layout& table, const char* set_name, unsigned k, size_t first, size_t last, table_text& text)
{
	asm_names names(set_name);
	std::string slice = format_text(".%u", k);
	text.put(format_text("\n// The set's files %zu to %zu, a slice of its table.\n", first, last - 1));
	if (!write_assembler_records(table, set_name, names.prefix + "records" + slice, first, last, text))
		return false;
	string_pool strings(table);
	if (!open_symbol(text, names.prefix + "assets" + slice, 8))
		return false;
	std::string records = names.prefix + "records" + slice;
	for (size_t i = first; i < last; ++i)
		if (!text.put(asm_asset(table, i, names, records, 8 * (i - first), strings)))
			return false;
	return close_symbol(text, names.prefix + "assets" + slice, (last - first) * ASSET_BYTES)
		&& write_assembler_keys(table, names.prefix + "keys" + slice, first, last, strings, text) && strings.write(text);
}

// A slice of the split table's slots, for the unit of data part `k`: the
// slots [first, last).
bool write_slot_slice(const layout& table, const char* set_name, unsigned k, size_t first, size_t last,
                      table_text& text)
{
	text.put(format_text("\n// The set's slots %zu to %zu, a slice of its table.\n", first, last - 1));
	return write_assembler_slots(table, asm_names(set_name).prefix + format_text("slots.%u", k), first, last, text);
}

// The split table's own unit: the directories with their keys, and where
// each slice of the files and of the slots is.
bool write_split_unit(const layout& table, const char* set_name, size_t slices, size_t slot_slices, table_text& text)
{
	asm_names names(set_name);
	const std::string& prefix = names.prefix;
	size_t files = table.files.size();
	if (slices)
		text.put(format_text("\textern const ko_asset_slice slices[%zu] __asm__(\"%sslices\");\n", slices, prefix.c_str()));
	text.put(format_text("\textern const ko_asset_dir dirs[%zu] __asm__(\"%sdirs\");\n", table.dirs.size(), prefix.c_str())
	         + format_text("\textern const ko_asset_key keys[%zu] __asm__(\"%skeys\");\n", table.dirs.size(), prefix.c_str())
	         + format_text("\textern const uint32_t * const slot_slices[%zu] __asm__(\"%sslot_slices\");\n", slot_slices,
	                       prefix.c_str())
	         + static_layout_check());
	if (slices) {
		if (!open_symbol(text, prefix + "slices", 8))
			return false;
		for (size_t k = 0; k < slices; ++k)
			if (!text.put(asm_line(format_text("\\t.quad %sassets.%zu, %skeys.%zu", prefix.c_str(), k, prefix.c_str(), k))))
				return false;
		if (!close_symbol(text, prefix + "slices", slices * 16))
			return false;
	}
	if (!open_symbol(text, prefix + "slot_slices", 8))
		return false;
	for (size_t k = 0; k < slot_slices; ++k)
		if (!text.put(asm_line(format_text("\\t.quad %sslots.%zu", prefix.c_str(), k))))
			return false;
	if (!close_symbol(text, prefix + "slot_slices", slot_slices * 8))
		return false;
	string_pool strings(table);
	return write_assembler_dirs(table, prefix + "dirs", strings, text)
		&& write_assembler_keys(table, prefix + "keys", files, table.key_count(), strings, text) && strings.write(text);
}

} // namespace

asset_table::text_arena::~text_arena()
{
	for (char* block : blocks)
		delete[] block;
}

char* asset_table::text_arena::take(size_t size)
{
	constexpr size_t BLOCK = 1 << 20;
	if (size > left) {
		size_t block = std::max(size, BLOCK);
		blocks.push_back(new char[block]);
		at = blocks.back();
		left = block;
	}
	char* taken = at;
	at += size;
	left -= size;
	return taken;
}

uint32_t asset_table::text_set::index_of(std::string_view text)
{
	auto found = indexes.find(text);
	if (found != indexes.end())
		return found->second;
	texts.emplace_back(text);
	return indexes.emplace(texts.back(), uint32_t(texts.size() - 1)).first->second;
}

void asset_table::add(const file& added)
{
	bool own_record = added.record_label != added.data_label;
	size_t length = added.path.size() + added.data_label.size() + 2 + (own_record ? added.record_label.size() + 1 : 0);
	char* copy = text.take(length);
	entry kept = {};
	kept.text = copy;
	auto keep = [&copy](std::string_view part) {
		memcpy(copy, part.data(), part.size());
		copy[part.size()] = 0;
		copy += part.size() + 1;
	};
	keep(added.path);
	keep(added.data_label);
	if (own_record)
		keep(added.record_label);
	kept.path_length = uint32_t(added.path.size());
	kept.data_length = uint32_t(added.data_label.size());
	kept.record_length = own_record ? uint32_t(added.record_label.size()) : 0;
	kept.space = spaces.index_of(added.record_space);
	kept.content_type = types.index_of(added.content_type);
	kept.variants = NO_VARIANTS;
	if (added.gzip.embedded || added.br.embedded || added.zstd.embedded) {
		kept.variants = uint32_t(variants.size());
		variants.push_back({added.gzip, added.br, added.zstd});
	}
	for (size_t i = 0; i < 16; ++i)
		kept.hash[i] = static_cast<unsigned char>(hex_digit(added.hash[2 * i]) << 4 | hex_digit(added.hash[2 * i + 1]));
	kept.size = added.size;
	kept.modified = added.modified;
	files.push_back(kept);
}

namespace {

// The files ordered, those of a URL path taken before left out (with a
// warning), their directories and the slots: false when there are more
// than the slots can index (reported).
bool lay_out(const std::deque<entry>& files, layout& table)
{
	table.files.reserve(files.size());
	for (const entry& file : files)
		table.files.push_back(&file);
	std::stable_sort(table.files.begin(), table.files.end(), [](const entry* a, const entry* b) {
		return ko_asset_layout::file_before(a->path(), b->path());
	});
	auto duplicate = std::unique(table.files.begin(), table.files.end(), [](const entry* kept, const entry* later) {
		if (kept->path() != later->path())
			return false;
		char shown[1024];
		wprintf(L"warning: [%s] is the URL path of an earlier file: left out of the table\n",
		        console_safe(later->text, shown, sizeof shown));
		return true;
	});
	table.files.erase(duplicate, table.files.end());
	std::vector<std::string_view> paths;
	paths.reserve(table.files.size());
	for (const entry* file : table.files)
		paths.push_back(file->path());
	table.dirs = ko_asset_layout::directories_of(paths);
	if (table.key_count() >= MAX_KEYS) {
		wprintf(L"failed to write the table: %zu files and directories, more than it can index\n", table.key_count());
		return false;
	}
	table.slots = ko_asset_layout::slots_of(table.key_count(), [&table](size_t i) { return table.key(i); });
	return true;
}

// Whether every document that the policy names is a file of the table
// (else reported).
bool names_files(const layout& table, const serving_policy& policy)
{
	for (std::string_view document : policy.documents()) {
		if (std::any_of(table.files.begin(), table.files.end(), [&](const entry* file) { return file->path() == document; }))
			continue;
		char shown[1024];
		wprintf(L"failed to write the table: the serving rules name [%s], which is no file of the set\n",
		        console_safe(std::string(document).c_str(), shown, sizeof shown));
		return false;
	}
	return true;
}

} // namespace

bool asset_table::write(const char* object, const char* set_name, form as, const serving_policy& policy,
                        const std::function<bool(std::string_view)>& write)
{
	bool assembler = as != form::initializers;
	layout table{{}, spaces, types, variants, {}, {}};
	if (!lay_out(files, table) || !names_files(table, policy))
		return false;

	size_t file_count = table.files.size();
	table_text text(write);
	if (assembler && set_name)
		text.put(std::string("namespace ") + set_name + "\n{\n");
	text.put("\nnamespace ko_res_set\n{\n");
	if (!(assembler ? write_assembler(table, set_name, as == form::assembler_only, text)
	                : write_initializers(table, text)))
		return false;
	if (!policy.empty())
		text.put(policy.definition());
	// The header declares the object where the code file defines it; the
	// table's own unit declares it itself.
	text.put(std::string("}\n\n") + (assembler ? std::string("extern const ko_asset_set ") + object + ";\n" : ""));
	return text.put(std::string("const ko_asset_set ") + object + " = {"
	                + (file_count == 0 ? "nullptr" : "ko_res_set::assets")
	                + format_text(", %zu, ko_res_set::dirs, %zu, ko_res_set::keys, ko_res_set::slots, %zu%s};\n",
	                              file_count, table.dirs.size(), table.slots.size() - 1,
	                              policy.empty() ? "" : ", &ko_res_set::policy")
	                + (assembler && set_name ? "}\n" : ""))
		&& text.flush();
}

bool asset_table::write_split(const char* object, const char* set_name, unsigned parts, const serving_policy& policy,
                              const std::function<bool(unsigned part, std::string_view)>& write)
{
	layout table{{}, spaces, types, variants, {}, {}};
	if (!lay_out(files, table) || !names_files(table, policy))
		return false;
	size_t file_count = table.files.size();
	// Slices of a power of two files, as few as fit in the parts; the
	// slots (a power of two of them) likewise.
	unsigned shift = 0;
	while ((size_t(1) << shift) * parts < file_count)
		++shift;
	size_t slice_size = size_t(1) << shift;
	size_t slices = (file_count + slice_size - 1) / slice_size;
	unsigned slot_shift = 0;
	while ((size_t(1) << slot_shift) * parts < table.slots.size())
		++slot_shift;
	size_t slot_slice_size = size_t(1) << slot_shift;
	size_t slot_slices = table.slots.size() / slot_slice_size;
	for (size_t k = 0; k < std::max(slices, slot_slices); ++k) {
		std::function<bool(std::string_view)> to_part = [&](std::string_view piece) { return write(unsigned(k), piece); };
		table_text text(to_part);
		if ((k < slices
		     && !write_slice(table, set_name, unsigned(k), k * slice_size, std::min(file_count, (k + 1) * slice_size), text))
		    || (k < slot_slices
		        && !write_slot_slice(table, set_name, unsigned(k), k * slot_slice_size, (k + 1) * slot_slice_size, text))
		    || !text.flush())
			return false;
	}

	std::function<bool(std::string_view)> to_table = [&](std::string_view piece) { return write(parts, piece); };
	table_text text(to_table);
	if (set_name)
		text.put(std::string("namespace ") + set_name + "\n{\n");
	text.put("\nnamespace ko_res_set\n{\n");
	if (!write_split_unit(table, set_name, slices, slot_slices, text))
		return false;
	if (!policy.empty())
		text.put(policy.definition());
	text.put(std::string("}\n\nextern const ko_asset_set ") + object + ";\n");
	return text.put(std::string("const ko_asset_set ") + object + " = {nullptr"
	                + format_text(", %zu, ko_res_set::dirs, %zu, ko_res_set::keys, nullptr, %zu, %s, ", file_count,
	                              table.dirs.size(), table.slots.size() - 1,
	                              policy.empty() ? "nullptr" : "&ko_res_set::policy")
	                + (slices ? format_text("ko_res_set::slices, %u", shift) : std::string("nullptr, 0"))
	                + format_text(", ko_res_set::slot_slices, %u};\n", slot_shift) + (set_name ? "}\n" : ""))
		&& text.flush();
}
