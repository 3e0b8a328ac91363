#include "builder/ko_resource_builder.h"

#include "lib/console.h"
#include "lib/dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr size_t PATH_SIZE = 64 * KIB;
constexpr size_t MAX_INDENT = PATH_SIZE - 2; // tabs the indentation buffer holds

bool is_skipped(const char* entry)
{
	return strcmp(entry, "~") == 0 || strcmp(entry, "_") == 0 || strcmp(entry, ".") == 0
		|| strncmp(entry, "..", 2) == 0;
}

} // namespace

void ko_resource_builder::add_exclude(const char* glob)
{
	if (!directives.add_exclude(glob))
		wprintf(L"cannot allocate memory\n");
}

void ko_resource_builder::set_url_prefix(const char* prefix)
{
	directives.set_url_prefix(prefix);
}

void ko_resource_builder::add_content_type(const char* extension_and_type)
{
	if (!directives.add_content_type(extension_and_type))
		wprintf(L"cannot allocate memory\n");
}

bool ko_resource_builder::is_excluded(const char* relative) const
{
	return directives.is_excluded(relative);
}

// A source argument into `path`, as the walk names it: "." for the working
// directory ("*"), its "." components and repeated '/' dropped. -1 when it
// cannot be held (reported).
int ko_resource_builder::take_source(const char* source)
{
	size_t length = strlen(source);
	if (length + 1 > PATH_SIZE) {
		source_failed = true;
		print_text(L"h_dir(%s) failed: %u\n", source, unsigned(ENAMETOOLONG));
		return -1;
	}
	memcpy(path, source, length + 1);
	// An empty argument names nothing, not the working directory.
	if (strcmp(path, "*") == 0 || (*path && normalize_source(path) == 0))
		strcpy(path, ".");
	return 0;
}

// The entries of a source directory are named below it: a '/' is added
// when it has none at its end ("www" lists as "www/"). The working
// directory, "*" or ".", names its entries without any prefix. Where, in
// `path`, the entries' names go; 0 when the '/' does not fit.
size_t ko_resource_builder::source_entries_base()
{
	if (strcmp(path, ".") == 0)
		return 0;
	size_t base = strlen(path);
	if (path[base - 1] != '/') {
		if (base + 2 > PATH_SIZE)
			return 0;
		memcpy(path + base, "/", 2);
		++base;
	}
	return base;
}

// The empty line that ends a directory's list of files on the console.
void ko_resource_builder::end_file_list()
{
	if (blank_owed) {
		blank_owed = false;
		if (!quiet)
			wprintf(L"\n");
	}
}

int ko_resource_builder::search(const char* source, size_t base)
{
	bool is_source = base == 0;
	if (is_source && take_source(source) != 0)
		return -1;

	blank_owed = true;
	if (!quiet)
		print_text(L"[%s]\n", path);

	ko_dir listing(path, nullptr);
	if (!listing.is_open) {
		if (listing.error == ENOTDIR) {
			source_root = 0;
			return add(path);
		}
		source_failed = true;
		print_text(L"h_dir(%s) failed: %u\n", path, listing.error);
		return -1;
	}
	if (depfile && !write_dependency(path))
		return -1;
	if (is_source) {
		base = source_entries_base();
		if (base == 0 && strcmp(path, ".") != 0)
			return -1;
		source_root = base;
	}

	while (!output_failed && listing.next() == 0) {
		const char* entry = listing.get_name();
		if (!entry) {
			source_failed = true;
			wprintf(L"h_dir.file_info == NULL\n");
			break;
		}
		if (is_skipped(entry))
			continue;
		size_t length = strlen(entry);
		bool directory = listing.is_directory();
		if (PATH_SIZE - base < length + (directory ? 2 : 1)) {
			source_failed = true;
			wprintf(L"failed to append current item's name to the current path\n");
			return -1;
		}
		memcpy(path + base, entry, length + 1);
		if (is_excluded(path + source_root))
			continue;
		if (!directory) {
			blank_owed = true;
			after_tag = false;
			add(path);
			continue;
		}
		end_file_list();
		memcpy(path + base + length, "/", 2);
		nest_open(entry);
		search(path, base + length + 1);
		nest_close();
	}
	listing.close();
	end_file_list();
	return 0;
}

// A source names the same directory however it is written: "." components
// and repeated '/' are dropped ("www/." and "./www//" are "www/"), so that
// they never reach the URL paths. Returns the new length; 0 for the working
// directory itself.
size_t ko_resource_builder::normalize_source(char* source)
{
	bool absolute = source[0] == '/';
	char* out = source + (absolute ? 1 : 0);
	const char* in = out;
	while (*in) {
		const char* end = strchr(in, '/');
		size_t length = end ? size_t(end - in) : strlen(in);
		bool dot = length == 1 && in[0] == '.';
		if (length > 0 && !dot) {
			memmove(out, in, length);
			out += length;
			if (end)
				*out++ = '/';
		}
		in += length + (end ? 1 : 0);
	}
	*out = 0;
	return size_t(out - source);
}

// The level is entered whatever the output does, so that depth, indentation
// and namespace path always match the nest_close that follows; a failed write
// only ends the writing, with its message.
void ko_resource_builder::nest_open(const char* directory)
{
	if (!hierarchy)
		return;
	size_t name_length = strlen(directory);
	memcpy(name, directory, name_length + 1);
	fix_label(name); // a directory name holds no '/': the label is the whole name
	labels.remember(labels.settle(name, label_scopes::IN_RECORDS, true, path, label_place_now()), labels.keep_path(path));
	labels.enter(name, depth);

	size_t length = strlen(name);
	if (ns_path) {
		if (ns_cursor + length + 4 >= ns_end) {
			// Without the arrays, the records cannot be looked up.
			source_failed = true;
			print_text(L"not enough space to append namespace path [%s]\n", directory);
			ns_path = nullptr;
		} else {
			memcpy(ns_cursor, name, length);
			memcpy(ns_cursor + length, "::", 3);
			ns_cursor += length + 2;
		}
	}
	write_namespace_open(directory, name_length);
	if (depth < MAX_INDENT) {
		indent[depth] = '\t';
		indent[depth + 1] = 0;
	}
	++depth;
}

void ko_resource_builder::write_namespace_open(const char* directory, size_t name_length)
{
	bool lead = !after_tag;
	if (format(FMT_NAMESPACE_OPEN, lead ? "\n" : "", indent, name, indent) < 0) {
		print_text(L"failed to prepare open tag of nested namespace [%s]\n", directory);
		return;
	}
	// After a file the tag starts on a new line in the header; in the record
	// stream it drops that line feed and one tab.
	size_t skip = lead ? 2 : 0;
	after_tag = true;
	bool deferred = parts_file && depth > 0;
	if (deferred) {
		pending_tag_starts.push_back(pending_tags.size());
		pending_tags.append(text + skip, size_t(text_length) - skip);
	}
	if ((!deferred && !streams.write(h_dst_1_res, text + skip, size_t(text_length) - skip))
	    || !streams.write(h_dst_h, text, size_t(text_length))) {
		print_text(L"failed to write open tag of nested namespace [%s]\n", directory);
		return;
	}
	if (depth != 0)
		return;
	// The directory's name, not its label: slot 4 points into the path.
	top_offset = name_length + 1;
	top_array_name = name;
	top_array_length = 0;
	if (!parts_file
	    && !emit(h_dst_2_arr, L"failed to prepare open tag of all resources array\n", "",
	             L"failed to write open tag of all resources array\n", FMT_ARRAY_OPEN, "\t", "\t"))
		return;
	// The lines are dropped again when the namespace's array gets no entry.
	if (with_array_index) {
		index_line_start = array_index.size();
		array_index.append("\t{ko_res::").append(name).append("::all, &ko_res::").append(name).append("::all_length},\n");
	}
	sort_line_start = streams.position(h_dst_4_sort);
	emit(h_dst_4_sort, L"failed to prepare item in the list of sort calls [%s]\n", FMT_SORT_CALL,
	     L"failed to write item in the list of sort calls [%s]\n", FMT_SORT_CALL, name, "::", name, "::", name, "::");
}

void ko_resource_builder::nest_close()
{
	if (!hierarchy)
		return;
	--depth;
	if (depth <= MAX_INDENT)
		indent[depth] = 0;
	if (ns_path) {
		if (ns_cursor == ns_path) {
			wprintf(L"failed to go up namespace path\n");
			ns_path = nullptr;
		} else {
			// Labels hold no ':', so the component starts after the "::" before its own.
			char* start = ns_cursor - 2;
			while (start > ns_path && start[-1] != ':')
				--start;
			*start = 0;
			ns_cursor = start;
		}
	}
	if (depth == 0)
		close_top_level_array();
	// A directory whose open tag still waits leaves none in the record stream.
	bool opened = !(parts_file && depth > 0 && !pending_tag_starts.empty());
	if (!opened) {
		pending_tags.resize(pending_tag_starts.back());
		pending_tag_starts.pop_back();
	}
	if (format(FMT_NAMESPACE_CLOSE, indent) < 0) {
		wprintf(L"failed to prepare close tag of nested namespace [%s]\n", FMT_NAMESPACE_CLOSE);
		return;
	}
	after_tag = true;
	if ((opened && !streams.write(h_dst_1_res, text, size_t(text_length))) || !streams.write(h_dst_h, text, size_t(text_length)))
		wprintf(L"failed to write close tag of nested namespace [%s]\n", text);
}

// The array is emitted, with its extern declaration and its line in
// sort_all(), only when it got an entry; the array stream is emptied either way.
void ko_resource_builder::close_top_level_array()
{
	top_offset = 0;
	bool emitted = ns_has_entries;
	ns_has_entries = false;
	if (emitted)
		labels.mark_top_level_array();
	if (emitted
	    && emit(h_dst_h, L"failed to prepare header entry for all resources array\n", "",
	            L"failed to write header entry for all resources array\n", FMT_EXTERN_ARRAY, "\t", "\t")
	    && (parts_file ? write_array_storage(h_dst_2_arr, "\t")
	                   : emit(h_dst_2_arr, L"failed to prepare close tag of all resources array\n", "",
	                          L"failed to write close tag of all resources array\n", FMT_ARRAY_CLOSE, "\t", "\t")))
		append_file(h_dst_1_res, h_dst_2_arr);
	if (!emitted && with_array_index)
		array_index.resize(index_line_start);
	// A stream that cannot be cut back would carry this array into the next.
	if (!emitted && !streams.cut(h_dst_4_sort, sort_line_start)) {
		output_failed = true;
		wprintf(L"h_dst_4_sort.set_eof()  %i\n", h_dst_4_sort.error);
	}
	if (!streams.cut(h_dst_2_arr, 0)) {
		output_failed = true;
		wprintf(L"h_dst_2_arr.set_eof()  %i\n", h_dst_2_arr.error_write);
	}
}

// The -s form of an entry: the record's symbol and its array's number, in
// sections of their own in the file's part, where they make two arrays.
bool ko_resource_builder::write_array_entry(bool at_root, const char* file_path, const char* label)
{
	bool first = at_root ? !root_has_entries : !ns_has_entries;
	size_t& id = at_root ? root_array_id : top_array_id;
	if (first) {
		id = array_names.size();
		array_names.push_back(at_root ? std::string("all") : top_array_name + "::all");
	}
	++(at_root ? root_array_length : top_array_length);
	ko_file& part = data_part_of(file_path);
	++part_records[&part - part_files];
	std::string text = "\t__asm__(\"\\t.pushsection .data.rel.ro.ko_res_all,\\\"aw\\\"\\n\"\n\t        \"\\t.quad "
		+ mangled_variable(std::string("ko_res::") + ns_path + label, set_name)
		+ "\\n\"\n\t        \"\\t.section .rodata.ko_res_all_ids,\\\"a\\\"\\n\"\n\t        \"\\t.long "
		+ std::to_string(id) + "\\n\"\n\t        \"\\t.popsection\");\n\n";
	if (streams.write(part, text.data(), text.size()))
		return true;
	print_text(L"failed to write entry in all resources [%s]\n", label);
	return false;
}

bool ko_resource_builder::write_array_storage(ko_file& stream, const char* indent_text)
{
	bool root = &stream == &h_dst_3_root;
	std::string length = std::to_string(root ? root_array_length : top_array_length);
	std::string text = std::string("\n\t") + indent_text + "const ko_resource * all[" + length + "];\n\t"
		+ indent_text + "extern const size_t all_length;\n\t" + indent_text + "const size_t all_length = " + length
		+ ";\n";
	if (streams.write(stream, text.data(), text.size()))
		return true;
	print_text(L"failed to write the all[] array [%s]\n", root ? "all" : top_array_name.c_str());
	return false;
}
