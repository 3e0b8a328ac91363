#include "builder/ko_resource_builder.h"

#include "consumer/ko_http.h"
#include "consumer/ko_assets.h"
#include "lib/console.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <strings.h>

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

std::string variant_text(const asset_table::variant& variant, const std::string& hash, const char* coding)
{
	if (variant.data.empty())
		return "{nullptr, 0, nullptr}";
	char text[64];
	snprintf(text, sizeof text, ", %llu, \"\\\"%s-%s\\\"\"}", variant.size, hash.c_str(), coding);
	return "{(const char *)" + variant.data + text;
}

} // namespace

bool asset_table::write(const char* object, const std::function<bool(std::string_view)>& write)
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
	std::vector<directory> dirs = directories_of(files);
	std::vector<std::string_view> keys = keys_of(files, dirs);
	if (keys.size() >= MAX_KEYS) {
		wprintf(L"failed to write the table: %zu files and directories, more than it can index\n", keys.size());
		return false;
	}
	std::vector<uint32_t> slots = slots_of(keys);

	std::string out = "\nnamespace ko_res_set\n{\n";
	auto put = [&](const std::string& text) {
		out += text;
		if (out.size() < PIECE)
			return true;
		bool written = write(out);
		out.clear();
		return written;
	};
	char number[96];
	if (!files.empty()) {
		out += "\tconst ko_asset assets[] =\n\t{\n";
		for (const file& entry : files) {
			snprintf(number, sizeof number, ", %zu, &", entry.path.size());
			std::string line = "\t\t{\"" + literal(entry.path) + "\"" + number + entry.record + ", \""
				+ literal(entry.content_type) + "\", \"\\\"" + entry.hash + "\\\"\", \"";
			char date[KO_HTTP_DATE_SIZE];
			ko_http_date_format(entry.modified, date);
			snprintf(number, sizeof number, "%s\", %" PRId64 ", ", date, entry.modified);
			line += number + variant_text(entry.gzip, entry.hash, "gzip") + ", "
				+ variant_text(entry.br, entry.hash, "br") + "},\n";
			if (!put(line))
				return false;
		}
		out += "\t};\n\n";
	}
	out += "\tconst ko_asset_dir dirs[] =\n\t{\n";
	for (const directory& dir : dirs) {
		snprintf(number, sizeof number, "\", %zu, %u, %u, %u, %u},\n", dir.path.size(), dir.first_file,
		         dir.file_end, dir.subtree_end, dir.dir_end);
		if (!put("\t\t{\"" + literal(dir.path) + number))
			return false;
	}
	out += "\t};\n\n\tconst ko_asset_key keys[] =\n\t{\n";
	for (size_t i = 0; i < keys.size(); ++i) {
		uint32_t entry = i < files.size() ? uint32_t(i) : KO_ASSET_DIRECTORY | uint32_t(i - files.size());
		std::string_view head = keys[i].substr(0, KO_ASSET_KEY_HEAD);
		snprintf(number, sizeof number, "\t\t{0x%" PRIx32 ", %zu, \"", entry, keys[i].size());
		if (!put(number + literal(keys[i]) + "\", \"" + literal(head) + "\"},\n"))
			return false;
	}
	out += "\t};\n\n\tconst uint32_t slots[] =\n\t{\n";
	for (size_t i = 0; i < slots.size(); ++i) {
		snprintf(number, sizeof number, "%s0x%08" PRIx32 ",%s", i % 8 == 0 ? "\t\t" : " ", slots[i],
		         i % 8 == 7 || i + 1 == slots.size() ? "\n" : "");
		if (!put(number))
			return false;
	}
	snprintf(number, sizeof number, ", %zu, ko_res_set::dirs, %zu, ko_res_set::keys, ko_res_set::slots, %zu};\n", files.size(),
	         dirs.size(), slots.size() - 1);
	out += std::string("\t};\n}\n\nconst ko_asset_set ") + object + " = {"
		+ (files.empty() ? "nullptr" : "ko_res_set::assets") + number;
	return write(out);
}

// The type the table gives a file: the set's own for its extension (the
// latest -m that names it, in any case), else the type its record has.
const char* ko_resource_builder::table_content_type(const char* file_name) const
{
	const char* dot = strrchr(file_name, '.');
	if (dot) {
		for (size_t i = content_type_count; i-- > 0;) {
			const char* entry = content_types[i];
			if (*entry == '.')
				++entry;
			const char* equals = strchr(entry, '=');
			size_t length = size_t(equals - entry);
			if (strlen(dot + 1) == length && strncasecmp(dot + 1, entry, length) == 0)
				return equals + 1;
		}
	}
	return HTTP_CONTENT_TYPE_ARR[content_type];
}

void ko_resource_builder::add_to_table(const char* file_path, const char* label, timespec exact, int64_t seconds)
{
	if (!ns_path) // the records can no longer be named (reported)
		return;
	asset_table::file entry;
	entry.path = url_of(file_path);
	entry.record = std::string("ko_res::") + ns_path + label;
	entry.content_type = table_content_type(base_name);
	entry.hash = content_digest;
	entry.modified = seconds;
	if (variant_dir) {
		std::string data_label = name;
		entry.gzip = embed_variant(file_path, data_label.c_str(), "gz", "ko_res_gzip", exact);
		entry.br = embed_variant(file_path, data_label.c_str(), "br", "ko_res_br", exact);
	}
	table.add(std::move(entry));
}

// The variant of the file in its "<path>.<extension>" below variant_dir,
// embedded in namespace `space` of ko_res_data. None when there is no such
// file, when it is empty (the file does not compress) or when its time is
// not the file's own (it is out of date).
asset_table::variant ko_resource_builder::embed_variant(const char* file_path, const char* data_label,
                                                        const char* extension, const char* space,
                                                        const timespec& modified)
{
	// The directory is named from where the run began, before any -d.
	std::string variant_path = variant_dir[0] == '/' ? variant_dir : std::string(cwd) + "/" + variant_dir;
	variant_path += std::string("/") + (file_path + source_root) + "." + extension;
	h_src.close();
	h_src.silent = true;
	h_src.open(variant_path.c_str(), O_RDONLY, 0, O_NONBLOCK, 0xffff);
	h_src.silent = false;
	if (!h_src.is_open) {
		if (h_src.error != ENOENT && h_src.error != ENOTDIR) {
			source_failed = true;
			print_text(L"cannot open SRC [%s]\n", variant_path.c_str());
		}
		return {};
	}
	const ko_file_info* status = h_src.get_info();
	if (!status || !S_ISREG(status->mode) || status->size == 0)
		return {};
	if (status->time_modified.tv_sec != modified.tv_sec || status->time_modified.tv_nsec != modified.tv_nsec) {
		print_text(L"warning: [%s] is not of the file as it is now: left out\n", variant_path.c_str());
		return {};
	}
	std::string symbol = std::string(set_name ? set_name : "") + (set_name ? "." : "") + space + "." + data_label;
	file_size = size_t(status->size);
	unsigned long long size = file_size;
	if (incbin) {
		const char* absolute = absolute_path(variant_path.c_str());
		std::string include(strlen(absolute) * 5 + 1, '\0');
		escape_asm_string_literal(include.data(), include.size(), absolute);
		ko_file& data = data_part_of(file_path);
		if (!emit(h_dst_cpp, L"failed to prepare data opening tag [%s]\n", data_label,
		          L"failed to write data opening tag [%s]\n", FMT_VARIANT_DECLARATION, space, data_label, size,
		          symbol.c_str())
		    || !emit(data, L"failed to prepare data [%s]\n", data_label, L"failed to write data [%s]\n",
		             FMT_VARIANT_ASM, extension, content_digest, size, symbol.c_str(), symbol.c_str(), symbol.c_str(),
		             symbol.c_str(), include.c_str(), size, symbol.c_str(), size))
			return {};
	} else {
		remaining = int64_t(file_size);
		chunk_length = read_chunk();
		uint64_t start = stream_position(h_dst_cpp);
		if (chunk_length == -1) {
			source_failed = true;
			print_text(L"cannot read SRC [%s]\n", variant_path.c_str());
			return {};
		}
		if (!emit(h_dst_cpp, L"failed to prepare data opening tag [%s]\n", data_label,
		          L"failed to write data opening tag [%s]\n", FMT_VARIANT_NAMESPACE_OPEN, space)
		    || !emit(h_dst_cpp, L"failed to prepare data opening tag [%s]\n", data_label,
		             L"failed to write data opening tag [%s]\n", FMT_DATA_ARRAY_OPEN, data_label,
		             static_cast<unsigned long long>((file_size + 7) / 8)))
			return {};
		if (embed_data(variant_path.c_str(), nullptr) != 0) {
			drop_data_array(start);
			return {};
		}
		size = file_size;
		if (!write_text(h_dst_cpp, FMT_DATA_ARRAY_CLOSE) || !write_text(h_dst_cpp, FMT_VARIANT_NAMESPACE_CLOSE)) {
			wprintf(L"failed to write data closing tag [%s]\n", FMT_DATA_ARRAY_CLOSE);
			return {};
		}
	}
	return {std::string("ko_res_data::") + space + "::" + data_label, size};
}

bool ko_resource_builder::write_table()
{
	bool written = table.write("ko_assets", [this](std::string_view piece) {
		return write_all(h_dst_cpp, piece.data(), piece.size());
	});
	if (written && write_text(h_dst_h, FMT_EXTERN_TABLE))
		return true;
	output_failed = true;
	wprintf(L"failed to write the table [%s]\n", "ko_assets");
	return false;
}
