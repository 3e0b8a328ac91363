// The -i form: each file a read-only symbol that the assembler fills from
// the file itself, in the code file or, with -iN, in the data part that a
// hash of its path chooses; the table of -t -i is a part of its own, the last.

#include "builder/ko_resource_builder.h"
#include "builder/fnv1a.h"
#include "builder/record.h"

#include "lib/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <cwchar>
#include <sys/resource.h>

const char* ko_resource_builder::data_part_name(unsigned k, char* out, size_t size) const
{
	if (dst_name_point + 16 > size)
		return "";
	memcpy(out, pNAME_DST, dst_name_point);
	if (k < data_parts)
		str_format(out + dst_name_point, size - dst_name_point, "data%u.cpp", k);
	else
		str_format(out + dst_name_point, size - dst_name_point, "table.cpp");
	return out;
}

namespace {

// Raises the soft limit of open files to `descriptors`, or as near as the
// hard limit allows: a part that still cannot be opened is reported.
void raise_open_file_limit(size_t descriptors)
{
	rlimit limit;
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= descriptors)
		return;
	limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t(descriptors) : std::min(rlim_t(descriptors), limit.rlim_max);
	setrlimit(RLIMIT_NOFILE, &limit);
}

// The descriptors a run holds open beside its parts': the code file, the
// header, the dependency file and the working streams with their
// directories, the standard streams, a source being read.
constexpr size_t OTHER_DESCRIPTORS = 32;

} // namespace

// Each part's buffer comes from the end of the text buffer: the parts share
// what sixteen of them and the table had, each at most a whole buffer and
// at least 1 KiB. Each part holds its staged file and its directory open.
int ko_resource_builder::open_data_parts()
{
	constexpr size_t PART_BUFFERS = 17 * output_streams::BUFFER_SIZE;
	static_assert(PART_BUFFERS / MAX_PARTS >= KIB);
	size_t buffer = std::min(output_streams::BUFFER_SIZE, PART_BUFFERS / part_count() / KIB * KIB);
	raise_open_file_limit(2 * part_count() + OTHER_DESCRIPTORS);
	text_end -= part_count() * buffer;
	text_size = size_t(text_end - text);
	for (unsigned k = 0; k < part_count(); ++k) {
		streams.attach(part_files[k], text_end + k * buffer, buffer);
		const char* part = data_part_name(k, name, name_size);
		if (open_place(part_files[k], part_places[k], part, false) != 0) {
			print_text(L"cannot open data part [%s]\n", part);
			return -1;
		}
		streams.begin(part_files[k]);
		if (!streams.write_text(part_files[k], k < data_parts ? FMT_DATA_PART_OPEN : FMT_TABLE_PART_OPEN)
		    || (k < data_parts && records_in_parts && !streams.write_text(part_files[k], FMT_RECORD_PART_INCLUDE))
		    || (k < data_parts && parts_file && !streams.write_text(part_files[k], FMT_PART_RECORDS_OPEN))) {
			print_text(L"failed to write data part [%s]\n", part);
			return -1;
		}
	}
	return 0;
}

unsigned ko_resource_builder::parts_for(size_t files)
{
	size_t parts = (files + FILES_PER_PART - 1) / FILES_PER_PART;
	return unsigned(std::clamp(parts, size_t(MIN_SPLIT_PARTS), size_t(MAX_DATA_PARTS)));
}

bool ko_resource_builder::write_part_count()
{
	std::string count = std::to_string(parts_for(table.size())) + "\n";
	// Named from the directory that the run began in, as the target is.
	std::string file = parts_file[0] == '/' ? std::string(parts_file) : std::string(cwd) + "/" + parts_file;
	std::ifstream old(file);
	std::string before((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
	if (before == count)
		return true;
	std::string staged = file + ".tmp";
	std::ofstream out(staged, std::ios::trunc);
	out << count;
	out.close();
	if (out && rename(staged.c_str(), file.c_str()) == 0)
		return true;
	print_failure(errno, L"failed to write [%s]", parts_file);
	remove(staged.c_str());
	return false;
}

// Each part's list of its records (-s), which sort_all() reads by its
// symbol: the array of their addresses and its length, and beside it the
// array of their all[] arrays' numbers.
bool ko_resource_builder::write_part_records()
{
	std::string set = set_name ? std::string(set_name) + "." : std::string();
	for (unsigned k = 0; k < data_parts; ++k) {
		std::string symbol = set + "ko_res_all." + std::to_string(k);
		std::string ids = set + "ko_res_all_ids." + std::to_string(k);
		std::string text = "\t__asm__(\"\\t.pushsection .rodata,\\\"a\\\"\\n\"\n"
			"\t        \"\\t.balign 8\\n\"\n"
			"\t        \".Lko_res_all_length:\\n\"\n"
			"\t        \"\\t.quad " + std::to_string(part_records[k]) + "\\n\"\n"
			"\t        \"\\t.section .data.rel.ro,\\\"aw\\\"\\n\"\n"
			"\t        \"\\t.balign 8\\n\"\n"
			"\t        \"\\t.globl " + symbol + "\\n\"\n"
			"\t        \"\\t.hidden " + symbol + "\\n\"\n"
			"\t        \"\\t.type " + symbol + ", @object\\n\"\n"
			"\t        \"" + symbol + ":\\n\"\n"
			"\t        \"\\t.quad .Lko_res_all, .Lko_res_all_length\\n\"\n"
			"\t        \"\\t.size " + symbol + ", 16\\n\"\n"
			"\t        \"\\t.globl " + ids + "\\n\"\n"
			"\t        \"\\t.hidden " + ids + "\\n\"\n"
			"\t        \"\\t.set " + ids + ", .Lko_res_all_ids\\n\"\n"
			"\t        \"\\t.popsection\");\n";
		if (!streams.write(part_files[k], text.data(), text.size())) {
			print_text(L"failed to write data part [%s]\n", data_part_name(k, name, name_size));
			return false;
		}
	}
	return true;
}

std::string ko_resource_builder::array_filling() const
{
	if (array_names.empty())
		return "";
	std::string set = set_name ? std::string(set_name) + "." : std::string();
	std::string space = std::string("::") + (set_name ? std::string(set_name) + "::" : std::string()) + "ko_res::";
	std::string text, parts = "\t\tconst ::ko_res_array * const ko_parts[] = {", ids = "\t\tconst ::uint32_t * const ko_ids[] = {";
	for (unsigned k = 0; k < data_parts; ++k) {
		text += "\t\textern const ::ko_res_array ko_part" + std::to_string(k) + " __asm__(\"" + set + "ko_res_all."
			+ std::to_string(k) + "\");\n\t\textern const ::uint32_t ko_ids" + std::to_string(k) + "[] __asm__(\"" + set
			+ "ko_res_all_ids." + std::to_string(k) + "\");\n";
		parts += (k ? ", &ko_part" : "&ko_part") + std::to_string(k);
		ids += (k ? ", ko_ids" : "ko_ids") + std::to_string(k);
	}
	text += parts + "};\n" + ids + "};\n\t\tconst ::ko_resource ** const ko_arrays[] = {";
	for (size_t i = 0; i < array_names.size(); ++i)
		text += (i ? ", " : "") + space + array_names[i];
	return text + "};\n\t\t::size_t ko_filled[" + std::to_string(array_names.size()) + "] = {};\n"
		"\t\tfor (::size_t k = 0; k < " + std::to_string(data_parts) + "; ++k)\n"
		"\t\t\tfor (::size_t i = 0; i < *ko_parts[k]->length; ++i)\n"
		"\t\t\t\tko_arrays[ko_ids[k][i]][ko_filled[ko_ids[k][i]]++] = ko_parts[k]->all[i];\n";
}

ko_file& ko_resource_builder::data_part_of(const char* file_path)
{
	return data_parts ? part_files[fnv1a(FNV1A_BASIS_32, file_path) % data_parts] : h_dst_cpp;
}

// The file as a symbol that the assembler fills from the file itself, and
// its record, every slot a constant. The file is read all the same, for its
// content hash.
int ko_resource_builder::embed_incbin(const char* file_path, const char* data_label, const char* label,
                                      const char* date, const char* date_lower)
{
	content_hash hash;
	if (hash_content(file_path, hash) != 0)
		return -1;
	hash.finish(content_digest);
	const char* digest = content_digest;
	content_size = file_size - bom_length;
	content_half = content_size / 2;

	// The data padded to a whole word (an empty file has one word of zeros),
	// then "/" and the path and its terminator.
	unsigned long long padded = file_size ? (file_size + 7) / 8 * 8 : 8;
	unsigned long long total = padded + prefix_offset() + strlen(file_path) + 2;

	// The chunk buffer is free now: it holds the texts escaped for the code.
	size_t part = chunk_size / 5;
	char* include = reinterpret_cast<char*>(chunk);
	char* url = include + part;
	char* escaped_url = url + part;
	char* escaped_base = escaped_url + part;
	char* symbol = escaped_base + part;
	str_format(symbol, part, "%s%sko_res_data.%s", set_name ? set_name : "", set_name ? "." : "", data_label);
	if (file_size) {
		memcpy(include, ".incbin \\\"", 10);
		size_t length = 10 + escape_asm_string_literal(include + 10, part - 40, absolute_path(file_path));
		str_format(include + length, 40, "\\\", 0, %llu", static_cast<unsigned long long>(file_size));
	} else {
		strcpy(include, ".zero 8");
	}
	url[0] = '/';
	strcpy(url + 1, url_of(file_path));
	escape_asm_string_literal(escaped_url, part, url);
	escape_wide_string_literal(escaped_base, part, base_name);

	ko_file& data = data_part_of(file_path);
	// Without the namespace path (reported), a record stays in the code file.
	bool record_in_part = records_in_parts && ns_path;
	if ((!record_in_part
	     && !emit(h_dst_cpp, L"failed to prepare data opening tag [%s]\n", data_label,
	              L"failed to write data opening tag [%s]\n", FMT_INCBIN_DECLARATION, data_label, total, symbol))
	    || !emit(data, L"failed to prepare data [%s]\n", data_label, L"failed to write data [%s]\n", FMT_INCBIN_ASM,
	             static_cast<unsigned long long>(file_size), digest, incbin_alignment(file_size), symbol, symbol, symbol,
	             symbol, include, escaped_url,
	             symbol, total))
		return -1;
	record_text record = record_of(file_path, label, data_label, date, date_lower);
	record.escaped_name = escaped_base;
	record.path_offset = padded;
	if (!(record_in_part ? emit_part_record(data, record, total, symbol) : emit_record(record)))
		return -1;
	return 0;
}

bool ko_resource_builder::emit_part_record(ko_file& part, const record_text& record, unsigned long long total,
                                           const char* symbol)
{
	// ns_path is the record's namespaces, each followed by "::".
	std::string spaces = ns_path;
	if (!spaces.empty())
		spaces = "::" + spaces.substr(0, spaces.size() - 2);
	const char* set = set_name ? set_name : "";
	const char* set_colons = set_name ? "::" : "";
	if (!emit(part, L"failed to prepare label [%s]\n", record.data_label, L"failed to write label [%s]\n",
	          FMT_PART_DATA_DECLARATION, set, set_colons, record.data_label, total, symbol, set, set_colons,
	          spaces.c_str(), record.label))
		return false;
	text_length = write_record(text, text_size, record, "");
	return emit_text(part, L"failed to prepare label [%s]\n", record.data_label, L"failed to write label [%s]\n")
		&& streams.write_text(part, FMT_PART_RECORD_CLOSE);
}
