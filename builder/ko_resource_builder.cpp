#include "builder/ko_resource_builder.h"
#include "builder/record.h"

#include "lib/console.h"
#include "lib/dir.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t MEMORY_UNITS = 6; // of 2 MiB: a 12 MiB block
constexpr size_t BUFFER_SIZE = 64 * KIB;
constexpr size_t SCOPE_KEYS_SIZE = 256 * KIB;
// The output streams that every run has: the code file, the header, the four
// working streams and the dependency file.
constexpr size_t STREAM_COUNT = 7;

} // namespace

// Memory plan, with B the block's start and E its end:
//   B           2 MiB      chunk
//   B + 2 MiB   ...        text, up to text_end = E - 768 KiB - 1.75 MiB
//   text_end    1.75 MiB   a 256 KiB buffer for each output stream
//   E - 768 KiB 64 KiB     the working directory now
//   E - 704 KiB 256 KiB    the key of the label scope open at each depth
//   E - 448 KiB 64 KiB     record label made from the file's name alone (-f)
//   E - 384 KiB 64 KiB     cwd
//   E - 320 KiB 64 KiB     pNAME_DST
//   E - 256 KiB 64 KiB     path
//   E - 192 KiB 64 KiB     namespace path, up to ns_end
//   E - 128 KiB 64 KiB     indent
//   E - 64 KiB  64 KiB     name
ko_resource_builder::ko_resource_builder()
	: streams(output_failed, written,
	          [this](ko_file& file, char* out, size_t size) { return stream_name(file, out, size); })
{
	mem.verbose = false;
	if (mem.allocate_ram(MEMORY_UNITS) != 0) {
		wprintf(L"cannot allocate memory\n");
		exit(-1);
	}
	char* begin = reinterpret_cast<char*>(mem.ram);
	char* end = begin + mem.size;
	chunk_size = 2 * MIB;
	chunk = mem.ram;
	text = begin + chunk_size;
	here = end - 448 * KIB - SCOPE_KEYS_SIZE - BUFFER_SIZE;
	text_end = here - STREAM_COUNT * output_streams::BUFFER_SIZE;
	text_size = size_t(text_end - text);
	ko_file* files[STREAM_COUNT] = {&h_dst_cpp,   &h_dst_h,      &h_dst_1_res, &h_dst_2_arr,
	                                &h_dst_3_root, &h_dst_4_sort, &h_dep};
	for (size_t i = 0; i < STREAM_COUNT; ++i)
		streams.attach(*files[i], text_end + i * output_streams::BUFFER_SIZE);
	static_assert(STREAM_COUNT + MAX_PARTS <= output_streams::MAX_STREAMS);
	labels.use_memory(reinterpret_cast<uint64_t*>(end - 448 * KIB - SCOPE_KEYS_SIZE));
	static_assert(label_scopes::SCOPE_DEPTH * sizeof(uint64_t) == SCOPE_KEYS_SIZE);
	flat_label = end - 448 * KIB;
	cwd = end - 384 * KIB;
	pNAME_DST = end - 320 * KIB;
	path = end - 256 * KIB;
	ns_path = end - 192 * KIB;
	ns_end = end - 128 * KIB;
	indent = end - 128 * KIB;
	name = end - 64 * KIB;
	name_size = BUFFER_SIZE;
	dst_name_size = BUFFER_SIZE;
	*indent = 0;
	*ns_path = 0;
	ns_cursor = ns_path;
	if (ko_dir::get_working_directory(cwd, BUFFER_SIZE) != 0)
		*cwd = 0;
	memcpy(here, cwd, strlen(cwd) + 1);
}

int ko_resource_builder::change_directory(const char* directory)
{
	int e = ko_dir::set_working_directory(directory);
	if (e == 0 && ko_dir::get_working_directory(here, BUFFER_SIZE) != 0)
		*here = 0;
	return e;
}

ko_resource_builder::~ko_resource_builder()
{
	if (*cwd) {
		int e = ko_dir::set_working_directory(cwd);
		if (e != 0)
			wprintf(L"failed to restore original directory: %i\n", e);
	}
	close_output();
	close_places();
	mem.free_ram();
}

void ko_resource_builder::close_output()
{
	h_dst_1_res.close();
	h_dst_2_arr.close();
	h_dst_3_root.close();
	h_dst_4_sort.close();
	h_dst_h.close();
	h_dst_cpp.close();
	h_dep.close();
	for (ko_file& part : part_files)
		part.close();
}

void ko_resource_builder::print_banner(FILE* console)
{
	// Cursor home and clear screen, for a terminal only: build logs stay clean.
	if (isatty(fileno(console))) {
		fwprintf(console, L"\033[H\033[J");
		fflush(console);
	}
	fwprintf(console, L":: resource builder for tovrik  2025-12-25\n\n");
}

int ko_resource_builder::help()
{
	print_banner(stdout);
	wprintf(L"::usage::\n"
	        L"\tko_resource_builder [-a] [-f] [-h] <target.cpp> [-d dir] <source 1-n>\n"
	        L"\t-q  quiet\n"
	        L"\t-a  append\n"
	        L"\t-b  use big endianess output\n"
	        L"\t-d  change directory to dir\n"
	        L"\t-f  use flat labels\n"
	        L"\t-h  use hierarchy structure, implies -f\n\n");
	wprintf(L"::options:: before the target, in this order\n"
	        L"\t-q           quiet: print failures and warnings only\n"
	        L"\t-a           append to the code file and header (no all[] arrays, no sort_all())\n"
	        L"\t-b           big-endian data words\n"
	        L"\t-f, -h       label records by file name alone\n"
	        L"\t-i, -iN      data included by the assembler (GCC and Clang); in N parts (1 to 4096)\n"
	        L"\t-r           with -iN: each file's record in its data part, not in the code file\n"
	        L"\t-s file      with -iN -r -t: the table in the data parts too; file gets the number of parts the set asks for\n"
	        L"\t-u           leave the header and data parts as they are when unchanged\n"
	        L"\t-M depfile   also write a Make dependency file\n"
	        L"\t-n name      put the generated code in namespace name\n"
	        L"\t-t           also write the set's table, ko_assets\n"
	        L"\t-z dir       with -t: embed the compressed copies that ko_compress keeps in dir\n"
	        L"\t-P rule      with -t, repeatable: how a server answers beyond the files: fallback=PATH,\n"
	        L"\t             fallback-include=GLOB, fallback-exclude=GLOB, error=STATUS=PATH, cache=GLOB=VALUE,\n"
	        L"\t             cache-hashed=VALUE, cache-default=VALUE\n"
	        L"\t-l           also define ko_res_arrays, the index of the all[] arrays that ko_res_find() searches\n"
	        L"::directives:: among the sources, for the sources after them\n"
	        L"\t-d dir       change the working directory\n"
	        L"\t-x glob      leave out the files and directories that glob matches\n"
	        L"\t-p prefix    begin the URL paths with prefix\n"
	        L"\t-m ext=type  give files with the extension ext the content type type\n\n");
	return 1;
}

int ko_resource_builder::exit_status() const
{
	if (output_failed)
		return 255;
	return source_failed ? 2 : 0;
}

size_t ko_resource_builder::stem_length(const char* target)
{
	const char* component = strrchr(target, '/');
	component = component ? component + 1 : target;
	const char* dot = strrchr(component, '.');
	return dot && dot != component ? size_t(dot - target) : strlen(target);
}

int ko_resource_builder::open_dst(const char* target, bool append)
{
	size_t length = strlen(target);
	size_t stem = stem_length(target);
	// Room for the longest derived name, the target's stem and ".1.tmp".
	if (length + 1 > dst_name_size || stem + 7 > dst_name_size) {
		wprintf(L"failed to copy name to pNAME_DST [%s]\n", target);
		return -1;
	}
	memcpy(pNAME_DST, target, stem);
	memcpy(pNAME_DST + stem, ".h", 3);
	dst_name_point = stem + 1;
	target_name = target;

	if (is_own_header(target)) {
		print_text(L"not writing [%s]: it would be its own header\n", target);
		return OPEN_REFUSED;
	}
	// Appending loses nothing of a file: only one that is replaced must be the tool's.
	if ((!append && (output_place::check(target, output_place::kind::code) != 0 || output_place::check(pNAME_DST, output_place::kind::header) != 0))
	    || (depfile && output_place::check(depfile, output_place::kind::dependencies) != 0))
		return OPEN_REFUSED;
	for (unsigned k = 0; k < part_count(); ++k)
		if (output_place::check(data_part_name(k, name, name_size), k < data_parts ? output_place::kind::data_part : output_place::kind::table)
		    != 0)
			return OPEN_REFUSED;
	if (open_place(h_dst_cpp, cpp_place, target, append) != 0) {
		print_text(L"cannot open DST.cpp [%s]\n", target);
		return -1;
	}
	if (open_streams(target, append) != 0) {
		close_output();
		return -1;
	}
	remember_own_files();
	return 0;
}

const char* ko_resource_builder::stream_name(ko_file& file, char* out, size_t size) const
{
	if (&file >= part_files && &file < part_files + MAX_PARTS)
		return data_part_name(unsigned(&file - part_files), out, size);
	if (&file == &h_dst_cpp)
		return target_name;
	if (&file == &h_dst_h)
		return pNAME_DST;
	if (&file == &h_dep)
		return depfile;
	const ko_file* working[] = {&h_dst_1_res, &h_dst_2_arr, &h_dst_3_root, &h_dst_4_sort};
	unsigned digit = 1;
	while (working[digit - 1] != &file)
		++digit;
	if (dst_name_point + 8 > size)
		return "";
	memcpy(out, pNAME_DST, dst_name_point);
	str_format(out + dst_name_point, size - dst_name_point, "%u.tmp", digit);
	return out;
}

// The namespace of a named set, around everything in the file.
bool ko_resource_builder::open_set_namespace(ko_file& file)
{
	if (format("namespace %s\n{\n", set_name) >= 0 && streams.write(file, text, size_t(text_length)))
		return true;
	print_text(L"failed to open set namespace [%s]\n", set_name);
	return false;
}

// "x.h" would be its own header; so would a target that is another name of
// the file its header names.
bool ko_resource_builder::is_own_header(const char* target) const
{
	if (strcmp(target, pNAME_DST) == 0)
		return true;
	struct stat code, header;
	return stat(target, &code) == 0 && stat(pNAME_DST, &header) == 0 && S_ISREG(code.st_mode)
		&& code.st_dev == header.st_dev && code.st_ino == header.st_ino;
}

int ko_resource_builder::open_streams(const char* target, bool append)
{
	if (append) {
		ns_path = nullptr;
		append = h_dst_cpp.seek(0, SEEK_END) == 0;
	}
	streams.begin(h_dst_cpp);
	if (!append && !streams.write_text(h_dst_cpp, FMT_CPP_HEADER)) {
		wprintf(L"failed to write header [%s]\n", FMT_CPP_HEADER);
		return -1;
	}
	if (set_name && !open_set_namespace(h_dst_cpp))
		return -1;
	if (!streams.write_text(h_dst_cpp, FMT_DATA_NAMESPACE_OPEN)
	    || (incbin && !streams.write_text(h_dst_cpp, FMT_INCBIN_HIDDEN))) {
		wprintf(L"failed to open data namespace [%s]\n", FMT_DATA_NAMESPACE_OPEN);
		return -1;
	}
	if (!quiet)
		print_text(L"<%s> %lc\n", target, append ? L'+' : L' ');

	if (open_place(h_dst_h, h_place, pNAME_DST, append) != 0) {
		print_text(L"cannot open DST.h [%s]\n", pNAME_DST);
		return -1;
	}
	wchar_t mark = append && h_dst_h.seek(0, SEEK_END) == 0 ? L'+' : L' ';
	streams.begin(h_dst_h);
	if ((set_name && !open_set_namespace(h_dst_h)) || !streams.write_text(h_dst_h, FMT_RES_NAMESPACE_OPEN)
	    || (set_name && !streams.write_text(h_dst_h, FMT_SET_SORT_DECLARATION))) {
		wprintf(L"failed to open res namespace [%s]\n", FMT_RES_NAMESPACE_OPEN);
		return -1;
	}
	if (!quiet)
		print_text(L"<%s> %lc\n", pNAME_DST, mark);

	if (open_temporary_stream(h_dst_1_res, '1', target) != 0)
		return -1;
	if (!streams.write_text(h_dst_1_res, FMT_RES_NAMESPACE_OPEN)) {
		wprintf(L"failed to open res namespace [%s]\n", FMT_RES_NAMESPACE_OPEN);
		return -1;
	}
	if (!quiet)
		print_text(L"<%s>\n", name);

	if (open_temporary_stream(h_dst_2_arr, '2', target) != 0)
		return -1;
	if (!quiet)
		print_text(L"<%s>\n", name);

	if (open_temporary_stream(h_dst_3_root, '3', target) != 0)
		return -1;
	if (!parts_file
	    && !emit(h_dst_3_root, L"failed to prepare open tag of the array with root resources [%s]\n", FMT_ARRAY_OPEN,
	             L"failed to write open tag of the array with root resources [%s]\n", FMT_ARRAY_OPEN, "", ""))
		return -1;
	if (!quiet)
		print_text(L"<%s>\n", name);

	if (open_temporary_stream(h_dst_4_sort, '4', target) != 0)
		return -1;
	if (!emit(h_dst_4_sort, L"failed to prepare open tag of the list of sort calls [%s]\n", FMT_SORT_OPEN,
	          L"failed to write open tag of the list of sort calls [%s]\n", "%s", FMT_SORT_OPEN))
		return -1;
	sort_calls_start = long(text_length);
	if (!emit(h_dst_4_sort, L"failed to prepare item in the list of sort calls [%s]\n", FMT_SORT_CALL,
	          L"failed to write item in the list of sort calls [%s]\n", FMT_SORT_CALL, "", "", "", "", "", ""))
		return -1;
	sort_calls_start += long(text_length);
	if (!quiet)
		print_text(L"<%s>\n\n", name);
	labels.open_root();
	if (depfile && open_dependencies(target) != 0)
		return -1;
	return part_count() ? open_data_parts() : 0;
}

// A stream never has a name of its own (the one shown, in `name`, is only
// shown): it is made unnamed in the target's directory, so no file that exists
// beside the target is ever touched and nothing is left behind, even after a kill.
int ko_resource_builder::open_temporary_stream(ko_file& stream, char digit, const char* target)
{
	memcpy(name, pNAME_DST, dst_name_point);
	memcpy(name + dst_name_point, "1.tmp", 6);
	name[dst_name_point] = digit;
	stream.open_temporary(target);
	streams.begin(stream);
	if (!stream.is_open) {
		char shown[1024];
		wprintf(L"cannot open DST.%c.tmp [%s]\n", digit, console_safe(name, shown, sizeof shown));
		return -1;
	}
	return 0;
}

void ko_resource_builder::close()
{
	if ((incbin && !streams.write_text(h_dst_cpp, FMT_INCBIN_HIDDEN_END))
	    || !streams.write_text(h_dst_cpp, FMT_NAMESPACE_END)) {
		wprintf(L"failed to close data namespace [%s]\n", FMT_NAMESPACE_END);
		return;
	}
	if (ns_path) {
		if (parts_file ? !write_array_storage(h_dst_3_root, "")
		               : !emit(h_dst_3_root, L"failed to prepare close tag of the array with root resources [%s]\n",
		                       FMT_ARRAY_CLOSE, L"failed to close the array of root resources [%s]\n", FMT_ARRAY_CLOSE,
		                       "", ""))
			return;
		if (root_has_entries)
			append_file(h_dst_1_res, h_dst_3_root);
		if (!emit(h_dst_4_sort, L"failed to prepare close tag of the list of sort calls [%s]\n", FMT_SORT_CLOSE,
		          L"failed to close the list of sort calls [%s]\n", "%s", FMT_SORT_CLOSE))
			return;
		if (parts_file) {
			// sort_all() fills the arrays first; the root's line only where it has one.
			std::string open = FMT_SORT_OPEN + array_filling();
			if (!streams.write(h_dst_1_res, open.data(), open.size()))
				wprintf(L"r_dst.write()  %i\n", h_dst_1_res.error_write);
			else
				append_file(h_dst_1_res, h_dst_4_sort, root_has_entries ? long(strlen(FMT_SORT_OPEN)) : sort_calls_start);
		} else if (root_has_entries) {
			append_file(h_dst_1_res, h_dst_4_sort);
		} else {
			// The root array is not emitted: leave its line out of sort_all().
			if (!streams.write_text(h_dst_1_res, FMT_SORT_OPEN))
				wprintf(L"r_dst.write()  %i\n", h_dst_1_res.error_write);
			else
				append_file(h_dst_1_res, h_dst_4_sort, sort_calls_start);
		}
		if (root_has_entries
		    && !emit(h_dst_h, L"failed to prepare the array with root resources [%s]\n", FMT_EXTERN_ARRAY,
		             L"failed to add the array with root resources [%s]\n", FMT_EXTERN_ARRAY, "", ""))
			return;
	}
	if (!streams.write_text(h_dst_h, FMT_NAMESPACE_END) || !streams.write_text(h_dst_1_res, FMT_NAMESPACE_END)) {
		wprintf(L"failed to close res namespace [%s]\n", FMT_NAMESPACE_END);
		return;
	}
	append_file(h_dst_cpp, h_dst_1_res);
	labels.forget();
	if (with_array_index && !output_failed && !write_array_index())
		return;
	if (with_table && !output_failed && !write_table())
		return;
	if (set_name && !output_failed && !(streams.write_text(h_dst_cpp, "}\n") && streams.write_text(h_dst_h, "}\n")))
		wprintf(L"failed to close set namespace [%s]\n", "}\n");
	if (!output_failed && !streams.flush(h_dst_h))
		wprintf(L"r_dst.write()  %i\n", h_dst_h.error_write);
	if (!output_failed && !streams.flush(h_dst_cpp))
		wprintf(L"r_dst.write()  %i\n", h_dst_cpp.error_write);
	if (depfile && !output_failed && !(streams.write_text(h_dep, "\n") && streams.flush(h_dep)))
		print_text(L"failed to write dependency [%s]\n", depfile);
	if (parts_file && !output_failed && !write_part_records())
		return;
	for (unsigned k = 0; k < part_count() && !output_failed; ++k)
		if (!streams.flush(part_files[k]))
			print_text(L"failed to write data part [%s]\n", data_part_name(k, name, name_size));
}

// The all[] arrays written, the top-level directories' in the order of the
// walk and then the root's, for ko_res_find(); an array of one empty entry
// where there is none, as C++ has no array of none.
bool ko_resource_builder::write_array_index()
{
	if (ns_path && root_has_entries)
		array_index += "\t{ko_res::all, &ko_res::all_length},\n";
	bool written = array_index.empty()
		? streams.write_text(h_dst_cpp,
		                     "const ko_res_array ko_res_arrays[1] = {};\nconst size_t ko_res_arrays_length = 0;\n")
		: streams.write_text(h_dst_cpp, "const ko_res_array ko_res_arrays[] = {\n")
			&& streams.write(h_dst_cpp, array_index.data(), array_index.size())
			&& streams.write_text(h_dst_cpp, "};\nconst size_t ko_res_arrays_length = ARRAYSIZE(ko_res_arrays);\n");
	if (!written)
		print_text(L"failed to write the index of all[] arrays [%s]\n", target_name);
	return written;
}
