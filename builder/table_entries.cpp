// The files of a run with -t, as the table lists them: each with its
// record, data, type, validators and compressed copies, which are embedded
// here too.

#include "builder/ko_resource_builder.h"

#include "lib/console.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the hash that ko_compress recorded beside the copies of
// `variant_base` ("<variant dir>/<path>") is that of the content embedded:
// a file can change and keep its time.
bool variant_hash_matches_digest(const std::string& variant_base, const char* digest)
{
	std::string path = variant_base + "." KO_VARIANT_HASH_EXTENSION;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd == -1)
		return false;
	char recorded[34];
	ssize_t count = read(fd, recorded, sizeof recorded);
	::close(fd);
	return count == 32 && memcmp(recorded, digest, 32) == 0;
}

} // namespace

// The type the table gives a file: the set's own for its extension (-m),
// else the type its record has.
std::string ko_resource_builder::table_content_type(const char* file_name) const
{
	if (const char* type = directives.content_type_of(file_name))
		return type;
	std::string type = HTTP_CONTENT_TYPE_ARR[web_type];
	return check_utf8 && content_utf8.valid() ? type + "; charset=utf-8" : type;
}

std::string ko_resource_builder::set_symbol(const char* space, const std::string& label) const
{
	return std::string(set_name ? set_name : "") + (set_name ? "." : "") + space + "." + label;
}

void ko_resource_builder::add_to_table(const char* file_path, const char* label, timespec exact, int64_t seconds)
{
	if (!ns_path) // the records can no longer be named (reported)
		return;
	asset_table::file entry;
	entry.record_space = ns_path;
	entry.record_label = label;
	entry.data_label = name;
	entry.size = file_size;
	std::string content_type = table_content_type(base_name);
	entry.content_type = content_type;
	entry.hash = content_digest;
	entry.modified = seconds;
	if (variant_dir) {
		// The directory is named from where the run began, before any -d.
		std::string base = variant_dir[0] == '/' ? variant_dir : std::string(cwd) + "/" + variant_dir;
		base += std::string("/") + (file_path + source_root);
		bool current = variant_hash_matches_digest(base, content_digest);
		std::string data_label = name;
		entry.gzip = embed_variant(base, file_path, data_label, "gz", "ko_res_gzip", exact, current);
		entry.br = embed_variant(base, file_path, data_label, "br", "ko_res_br", exact, current);
		entry.zstd = embed_variant(base, file_path, data_label, "zst", "ko_res_zstd", exact, current);
	}
	// A source given by its absolute path ("/srv/www") makes a path that
	// begins with '/': the table's paths are without it, as lookups take them.
	// (Made after the variants, whose words would overwrite it.)
	const char* url = url_of(file_path);
	while (*url == '/')
		++url;
	entry.path = url;
	table.add(entry);
}

// The variant of the file in "<variant_base>.<extension>", embedded in
// namespace `space` of ko_res_data. None when there is no such file, when it
// is empty (the file does not compress), or when its time is not the file's
// own or it was not made from the content embedded (`content_current`).
asset_table::variant ko_resource_builder::embed_variant(const std::string& variant_base, const char* file_path,
                                                        const std::string& label, const char* extension,
                                                        const char* space, const timespec& modified,
                                                        bool content_current)
{
	std::string variant_path = variant_base + "." + extension;
	const char* data_label = label.c_str();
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
	if (status->time_modified.tv_sec != modified.tv_sec || status->time_modified.tv_nsec != modified.tv_nsec
	    || !content_current) {
		print_text(L"warning: [%s] is not of the file as it is now: left out\n", variant_path.c_str());
		return {};
	}
	std::string symbol = set_symbol(space, label);
	file_size = size_t(status->size);
	unsigned long long size = file_size;
	if (incbin) {
		const char* absolute = absolute_path(variant_path.c_str());
		std::string include(strlen(absolute) * 5 + 1, '\0');
		escape_asm_string_literal(include.data(), include.size(), absolute);
		ko_file& data = data_part_of(file_path);
		// Only the table, itself data for the assembler, names the symbol.
		if (!emit(data, L"failed to prepare data [%s]\n", data_label, L"failed to write data [%s]\n", FMT_VARIANT_ASM,
		          extension, content_digest, size, incbin_alignment(size), symbol.c_str(), symbol.c_str(), symbol.c_str(),
		          symbol.c_str(),
		          include.c_str(), size, symbol.c_str(), size))
			return {};
	} else {
		remaining = int64_t(file_size);
		chunk_length = read_chunk();
		uint64_t start = streams.position(h_dst_cpp);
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
		if (!streams.write_text(h_dst_cpp, FMT_DATA_ARRAY_CLOSE)
		    || !streams.write_text(h_dst_cpp, FMT_VARIANT_NAMESPACE_CLOSE)) {
			wprintf(L"failed to write data closing tag [%s]\n", FMT_DATA_ARRAY_CLOSE);
			return {};
		}
	}
	return {true, size};
}

bool ko_resource_builder::write_table()
{
	// The -i form's table is a unit of its own, the last part.
	ko_file& file = incbin ? part_files[data_parts] : h_dst_cpp;
	asset_table::form form = !incbin              ? asset_table::form::initializers
	                         : records_in_parts ? asset_table::form::assembler_only
	                                            : asset_table::form::assembler;
	bool written = parts_file
		? table.write_split("ko_assets", set_name, data_parts, policy,
	                        [this](unsigned part, std::string_view piece) {
		                        return streams.write(part_files[part], piece.data(), piece.size());
	                        })
		: table.write("ko_assets", set_name, form, policy, [this, &file](std::string_view piece) {
			  return streams.write(file, piece.data(), piece.size());
		  });
	if (written && streams.write_text(h_dst_h, FMT_EXTERN_TABLE))
		return true;
	output_failed = true;
	wprintf(L"failed to write the table [%s]\n", "ko_assets");
	return false;
}
