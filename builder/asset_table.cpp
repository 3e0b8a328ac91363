#include "builder/asset_table.h"

#include "builder/escape.h"
#include "builder/ko_mem.h"

#include "consumer/ko_http.h"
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

std::string_view directory_of(std::string_view path)
{
	size_t slash = path.rfind('/');
	return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path)
{
	return path.substr(path.rfind('/') + 1);
}

// Byte order with '/' before every other byte: a directory's descendants
// follow it before any sibling whose name continues its own ("a", "a/b", "a-c").
int compare_directories(std::string_view a, std::string_view b)
{
	size_t common = std::min(a.size(), b.size());
	for (size_t i = 0; i < common; ++i) {
		if (a[i] == b[i])
			continue;
		unsigned left = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]) + 1u;
		unsigned right = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]) + 1u;
		return left < right ? -1 : 1;
	}
	return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool is_within(std::string_view directory, std::string_view ancestor)
{
	return ancestor.empty()
		|| (directory.size() > ancestor.size() && directory[ancestor.size()] == '/'
	        && directory.substr(0, ancestor.size()) == ancestor);
}

std::string literal(std::string_view text)
{
	std::string copy(text);
	std::string out(copy.size() * 4 + 1, '\0');
	out.resize(escape_string_literal(out.data(), out.size(), copy.c_str()));
	return out;
}

struct directory {
	std::string_view path;
	uint32_t first_file = 0;
	uint32_t file_end = 0;
	uint32_t subtree_end = 0;
	uint32_t dir_end = 0;
};

// The directories that the (ordered) files' paths make, the root first, in
// the files' order, with their runs of files and of descendants.
std::vector<directory> directories_of(const std::vector<asset_table::file>& files)
{
	std::vector<std::string_view> paths = {std::string_view()};
	for (const asset_table::file& file : files)
		for (std::string_view at = directory_of(file.path); !at.empty(); at = directory_of(at))
			paths.push_back(at);
	std::sort(paths.begin(), paths.end(), [](std::string_view a, std::string_view b) {
		return compare_directories(a, b) < 0;
	});
	paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

	std::vector<directory> dirs(paths.size());
	uint32_t next_file = 0;
	for (size_t i = 0; i < paths.size(); ++i) {
		dirs[i].path = paths[i];
		dirs[i].first_file = next_file;
		while (next_file < files.size() && directory_of(files[next_file].path) == paths[i])
			++next_file;
		dirs[i].file_end = next_file;
	}
	// Each directory ends where the first directory outside it begins.
	std::vector<size_t> open;
	for (size_t i = 0; i <= dirs.size(); ++i) {
		while (!open.empty() && (i == dirs.size() || !is_within(dirs[i].path, dirs[open.back()].path))) {
			directory& closed = dirs[open.back()];
			closed.dir_end = uint32_t(i);
			closed.subtree_end = i < dirs.size() ? dirs[i].first_file : uint32_t(files.size());
			open.pop_back();
		}
		open.push_back(i);
	}
	return dirs;
}

// The keys: the files' paths, then the directories'.
std::vector<std::string_view> keys_of(const std::vector<asset_table::file>& files, const std::vector<directory>& dirs)
{
	std::vector<std::string_view> keys;
	for (const asset_table::file& file : files)
		keys.push_back(file.path);
	for (const directory& dir : dirs)
		keys.push_back(dir.path);
	return keys;
}

// Open addressing over the keys, at most half full: each slot holds the top
// byte of its key's hash and below it the key's index + 1; 0 is free.
std::vector<uint32_t> slots_of(const std::vector<std::string_view>& keys)
{
	size_t size = 2;
	while (size < 2 * keys.size())
		size *= 2;
	std::vector<uint32_t> slots(size, 0);
	for (size_t i = 0; i < keys.size(); ++i) {
		uint64_t hash = ko_path_hash(keys[i].data(), keys[i].size());
		size_t at = hash & (size - 1);
		while (slots[at] != 0)
			at = (at + 1) & (size - 1);
		slots[at] = uint32_t(hash >> 56) << 24 | uint32_t(i + 1);
	}
	return slots;
}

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

std::string variant_text(const asset_table::variant& variant, const std::string& hash, const char* coding)
{
	if (variant.data.empty())
		return "{nullptr, 0, nullptr}";
	return "{(const char *)" + variant.data
		+ format_text(", %llu, \"\\\"%s-%s\\\"\"}", variant.size, hash.c_str(), coding);
}

struct layout {
	std::vector<directory> dirs;
	std::vector<std::string_view> keys;
	std::vector<uint32_t> slots;
};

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
// each record as `names` gives it).
bool write_records(const std::vector<asset_table::file>& files, const std::string& symbol,
                   const std::vector<std::string>& names, table_text& text)
{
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
		if (!text.put("\t\t&" + (names.empty() ? files[i].record : names[i]) + ",\n"))
			return false;
	return text.put("\t};\n\n");
}

bool write_initializers(const std::vector<asset_table::file>& files, const layout& table, table_text& text)
{
	if (!write_records(files, "", {}, text))
		return false;
	if (!files.empty()) {
		text.put("\tconst ko_asset assets[] =\n\t{\n");
		for (size_t i = 0; i < files.size(); ++i) {
			const asset_table::file& entry = files[i];
			std::string line = "\t\t{\"" + literal(entry.path) + "\"" + format_text(", %zu, ", entry.path.size())
				+ entry.data + format_text(", %llu, records + %zu", entry.size, i) + ", \""
				+ literal(entry.content_type) + "\", \"\\\"" + entry.hash + "\\\"\", \"" + http_date(entry.modified)
				+ format_text("\", %" PRId64 ", ", entry.modified)
				+ variant_text(entry.gzip, entry.hash, "gzip") + ", " + variant_text(entry.br, entry.hash, "br") + ", "
				+ variant_text(entry.zstd, entry.hash, "zstd") + "},\n";
			if (!text.put(line))
				return false;
		}
		text.put("\t};\n\n");
	}
	text.put("\tconst ko_asset_dir dirs[] =\n\t{\n");
	for (const directory& dir : table.dirs)
		if (!text.put("\t\t{\"" + literal(dir.path)
		              + format_text("\", %zu, %u, %u, %u, %u},\n", dir.path.size(), dir.first_file, dir.file_end,
		                            dir.subtree_end, dir.dir_end)))
			return false;
	text.put("\t};\n\n\tconst ko_asset_key keys[] =\n\t{\n");
	for (size_t i = 0; i < table.keys.size(); ++i)
		if (!text.put(format_text("\t\t{0x%" PRIx32 ", %zu, \"", key_entry(i, files.size()), table.keys[i].size())
		              + literal(table.keys[i]) + "\", \"" + literal(table.keys[i].substr(0, KO_ASSET_KEY_HEAD))
		              + "\"},\n"))
			return false;
	text.put("\t};\n\n\tconst uint32_t slots[] =\n\t{\n");
	for (size_t i = 0; i < table.slots.size(); ++i)
		if (!text.put(format_text("%s0x%08" PRIx32 ",%s", i % 8 == 0 ? "\t\t" : " ", table.slots[i],
		                          i % 8 == 7 || i + 1 == table.slots.size() ? "\n" : "")))
			return false;
	text.put("\t};\n");
	return true;
}

// The assembler's name of a record that C++ names "ko_res::a::label" (in
// namespace `set_name` where there is one): the Itanium ABI's mangling of a
// variable in nested namespaces, which g++ and clang++ share.
std::string mangled_record(const std::string& record, const char* set_name)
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

// The strings of the table, each once, under local labels.
class string_pool {
public:
	std::string label_of(const std::string& text)
	{
		auto [at, added] = labels.emplace(text, labels.size());
		if (added)
			order.push_back(&at->first);
		return ".Lko_set_s" + std::to_string(at->second);
	}
	bool write(table_text& text)
	{
		text.put("\t__asm__(\"\\t.pushsection .rodata.str1.1,\\\"aMS\\\",@progbits,1\\n\"\n");
		for (size_t i = 0; i < order.size(); ++i)
			if (!text.put(asm_line(".Lko_set_s" + std::to_string(i) + ":\\t.asciz \\\"" + asm_string(*order[i]) + "\\\"")))
				return false;
		return text.put(asm_line("\\t.popsection") + "\t);\n\n");
	}

private:
	std::unordered_map<std::string, size_t> labels;
	std::vector<const std::string*> order;
};

// One array of the table as a hidden symbol of the assembler, in the section
// for data with addresses that are set when the program is loaded.
bool write_symbol(table_text& text, const std::string& symbol, unsigned align, size_t size,
                  const std::vector<std::string>& lines)
{
	text.put("\t__asm__(\"\\t.pushsection .data.rel.ro,\\\"aw\\\"\\n\"\n" + asm_line(format_text("\\t.balign %u", align))
	         + asm_line("\\t.globl " + symbol) + asm_line("\\t.hidden " + symbol)
	         + asm_line("\\t.type " + symbol + ", @object") + asm_line(symbol + ":"));
	for (const std::string& line : lines)
		if (!text.put(asm_line(line)))
			return false;
	return text.put(asm_line(format_text("\\t.size %s, %zu", symbol.c_str(), size)) + asm_line("\\t.popsection")
	                + "\t);\n\n");
}

// The bytes of a ko_asset on a 64-bit target, as the -i form lays it out.
constexpr size_t ASSET_BYTES = 144;

std::string asm_variant(const asset_table::variant& variant, const std::string& hash, const char* coding,
                        string_pool& strings)
{
	if (variant.data.empty())
		return ", 0, 0, 0";
	return ", " + variant.data + format_text(", %llu, ", variant.size)
		+ strings.label_of("\"" + hash + "-" + coding + "\"");
}

// The -i form's table, a unit of its own: the arrays are data for the
// assembler, as the files are, and the compiler reads only their
// declarations and the records' (each by its symbol, so that the unit needs
// none of the generated header).
bool write_assembler(const std::vector<asset_table::file>& files, const layout& table, const char* set_name,
                     table_text& text)
{
	std::string prefix = std::string(set_name ? set_name : "") + (set_name ? "." : "") + "ko_res_set.";
	std::vector<std::string> records;
	for (size_t i = 0; i < files.size(); ++i) {
		records.push_back("record" + std::to_string(i));
		if (!text.put(format_text("\textern const ko_resource record%zu __asm__(\"%s\");\n", i,
		                          mangled_record(files[i].record, set_name).c_str())))
			return false;
	}
	if (!files.empty())
		text.put(format_text("\textern const ko_asset assets[%zu] __asm__(\"%sassets\");\n", files.size(), prefix.c_str()));
	text.put(format_text("\textern const ko_asset_dir dirs[%zu] __asm__(\"%sdirs\");\n", table.dirs.size(), prefix.c_str())
	         + format_text("\textern const ko_asset_key keys[%zu] __asm__(\"%skeys\");\n", table.keys.size(), prefix.c_str())
	         + format_text("\textern const uint32_t slots[%zu] __asm__(\"%sslots\");\n", table.slots.size(), prefix.c_str())
	         + "\tstatic_assert(sizeof(void *) == 8 && sizeof(size_t) == 8\n"
	           "\t              && sizeof(ko_asset) == " + std::to_string(ASSET_BYTES) + "\n"
	           "\t              && sizeof(ko_asset_dir) == 32 && sizeof(ko_asset_key) == 64,\n"
	           "\t              \"the table of the -i form is laid out for 64-bit targets\");\n\n");
	if (!write_records(files, prefix + "records", records, text))
		return false;
	string_pool strings;
	std::vector<std::string> lines;
	for (size_t i = 0; i < files.size(); ++i) {
		const asset_table::file& entry = files[i];
		std::string path = strings.label_of(entry.path);
		lines.push_back("\\t.quad " + path + format_text(", %zu, ", entry.path.size()) + entry.data
		                + format_text(", %llu, %srecords+%zu, ", entry.size, prefix.c_str(), 8 * i)
		                + strings.label_of(entry.content_type) + ", "
		                + strings.label_of("\"" + entry.hash + "\"") + ", " + strings.label_of(http_date(entry.modified))
		                + format_text(", %" PRId64, entry.modified) + asm_variant(entry.gzip, entry.hash, "gzip", strings)
		                + asm_variant(entry.br, entry.hash, "br", strings)
		                + asm_variant(entry.zstd, entry.hash, "zstd", strings));
	}
	if (!files.empty() && !write_symbol(text, prefix + "assets", 8, files.size() * ASSET_BYTES, lines))
		return false;
	lines.clear();
	for (const directory& dir : table.dirs)
		lines.push_back("\\t.quad " + strings.label_of(std::string(dir.path)) + format_text(", %zu", dir.path.size())
		                + format_text("\\n\\t.long %u, %u, %u, %u", dir.first_file, dir.file_end, dir.subtree_end,
		                              dir.dir_end));
	if (!write_symbol(text, prefix + "dirs", 8, table.dirs.size() * 32, lines))
		return false;
	lines.clear();
	for (size_t i = 0; i < table.keys.size(); ++i) {
		std::string_view head = table.keys[i].substr(0, KO_ASSET_KEY_HEAD);
		lines.push_back(format_text("\\t.long 0x%" PRIx32 ", %zu", key_entry(i, files.size()), table.keys[i].size())
		                + "\\n\\t.quad " + strings.label_of(std::string(table.keys[i])) + "\\n\\t.ascii \\\""
		                + asm_string(head) + format_text("\\\"\\n\\t.zero %zu", 48 - head.size()));
	}
	if (!write_symbol(text, prefix + "keys", 64, table.keys.size() * 64, lines))
		return false;
	lines.clear();
	for (size_t i = 0; i < table.slots.size(); i += 8) {
		std::string line = "\\t.long ";
		for (size_t k = i; k < i + 8 && k < table.slots.size(); ++k)
			line += format_text("%s0x%08" PRIx32, k > i ? ", " : "", table.slots[k]);
		lines.push_back(line);
	}
	if (!write_symbol(text, prefix + "slots", 4, table.slots.size() * 4, lines))
		return false;
	return strings.write(text);
}

} // namespace

bool asset_table::write(const char* object, const char* set_name, bool assembler,
                        const std::function<bool(std::string_view)>& write)
{
	std::stable_sort(files.begin(), files.end(), [](const file& a, const file& b) {
		int order = compare_directories(directory_of(a.path), directory_of(b.path));
		return order != 0 ? order < 0 : name_of(a.path) < name_of(b.path);
	});
	auto duplicate = std::unique(files.begin(), files.end(), [](const file& kept, const file& later) {
		if (kept.path != later.path)
			return false;
		char shown[1024];
		wprintf(L"warning: [%s] is the URL path of an earlier file: left out of the table\n",
		        console_safe(later.path.c_str(), shown, sizeof shown));
		return true;
	});
	files.erase(duplicate, files.end());
	layout table;
	table.dirs = directories_of(files);
	table.keys = keys_of(files, table.dirs);
	if (table.keys.size() >= MAX_KEYS) {
		wprintf(L"failed to write the table: %zu files and directories, more than it can index\n", table.keys.size());
		return false;
	}
	table.slots = slots_of(table.keys);

	table_text text(write);
	if (assembler && set_name)
		text.put(std::string("namespace ") + set_name + "\n{\n");
	text.put("\nnamespace ko_res_set\n{\n");
	if (!(assembler ? write_assembler(files, table, set_name, text) : write_initializers(files, table, text)))
		return false;
	// The header declares the object where the code file defines it; the
	// table's own unit declares it itself.
	text.put(std::string("}\n\n") + (assembler ? std::string("extern const ko_asset_set ") + object + ";\n" : ""));
	return text.put(std::string("const ko_asset_set ") + object + " = {"
	                + (files.empty() ? "nullptr" : "ko_res_set::assets")
	                + format_text(", %zu, ko_res_set::dirs, %zu, ko_res_set::keys, ko_res_set::slots, %zu};\n",
	                              files.size(), table.dirs.size(), table.slots.size() - 1)
	                + (assembler && set_name ? "}\n" : ""))
		&& text.flush();
}

const char* content_type_override(const char* const* overrides, size_t count, const char* file_name)
{
	const char* dot = strrchr(file_name, '.');
	if (!dot)
		return nullptr;
	for (size_t i = count; i-- > 0;) {
		const char* entry = overrides[i] + (overrides[i][0] == '.' ? 1 : 0);
		const char* equals = strchr(entry, '=');
		size_t length = size_t(equals - entry);
		if (strlen(dot + 1) == length && strncasecmp(dot + 1, entry, length) == 0)
			return equals + 1;
	}
	return nullptr;
}
