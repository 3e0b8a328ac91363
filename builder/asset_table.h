#pragma once

#include "consumer/ko_file_types.h" // content_type_override()
#include "builder/serving_policy.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The assembler's name of a variable that C++ names "ko_res::a::label" (in
// namespace `set_name` where there is one): the Itanium ABI's mangling of a
// variable in nested namespaces, which g++ and clang++ share.
std::string mangled_variable(const std::string& name, const char* set_name);

// The set's table (-t): every file under its URL path, with its record,
// content type, validators and compressed variants, and the directories its
// paths make, written as the arrays that consumer/ko_assets.h reads. Files
// are ordered by directory (a '/' before any other byte, so that a subtree
// is one run) and then by name. Grows on the heap with the files, by 64
// bytes a file and the bytes of its path and labels; nothing of a file is
// copied twice.
class asset_table {
public:
	struct variant {
		bool embedded = false; // false: none
		unsigned long long size = 0;
	};
	// A file as add() takes it; the table keeps copies of its texts.
	struct file {
		std::string_view path;         // URL path without its '/'
		std::string_view record_space; // the record's namespaces in ko_res, each followed by "::"
		std::string_view record_label;
		std::string_view data_label; // its data's label in ko_res_data, and its variants' in theirs
		unsigned long long size = 0;
		std::string_view content_type;
		const char* hash = nullptr; // of the content: 32 lower-case hex digits
		int64_t modified = 0;
		variant gzip;
		variant br;
		variant zstd;
	};
	asset_table() = default;
	asset_table(const asset_table&) = delete;
	asset_table& operator=(const asset_table&) = delete;
	void add(const file& entry);
	// The files added, one URL path taken twice counted twice.
	size_t size() const { return files.size(); }
	enum class form {
		initializers, // C++ initializers
		assembler,    // data for the assembler (the -i form), but the array of the records' addresses
		assembler_only, // the records' addresses too (-i -r): the compiler reads nothing of each file
	};
	// The table's code, ending with the definition of `object`, handed to
	// `write` in pieces (false stops), in the form `as` (in namespace
	// `set_name` where there is one; the assembler's forms name the data,
	// variants and records by their symbols), with `policy` unless it is
	// empty. A file whose URL path an earlier file took is left out, with a
	// warning; a document that the policy names must be one of the files.
	bool write(const char* object, const char* set_name, form as, const serving_policy& policy,
	           const std::function<bool(std::string_view)>& write);
	// The table of a set too large for one unit (-s), in the -i form with the
	// records' addresses for the assembler: its files, their records'
	// addresses and keys in slices of a power of two files, and its slots in
	// slices of a power of two slots, slice k of each handed to `write` for
	// part k (k < parts), and the rest, ending with the policy and the
	// definition of `object`, for part `parts`.
	bool write_split(const char* object, const char* set_name, unsigned parts, const serving_policy& policy,
	                 const std::function<bool(unsigned part, std::string_view)>& write);

	// ---- detail: how the table keeps its files ----
	// A file as the table keeps it: its texts in `text`, one after the other,
	// each with a terminator: the path, the data label, and the record label
	// where it is not the data label.
	struct entry {
		const char* text;
		uint32_t path_length;
		uint32_t data_length;
		uint32_t record_length; // 0: the record label is the data label
		uint32_t space;         // in spaces
		uint32_t content_type;  // in types
		uint32_t variants;      // in variants, or NO_VARIANTS
		unsigned char hash[16];
		unsigned long long size;
		int64_t modified;

		std::string_view path() const { return {text, path_length}; }
		std::string_view data_label() const { return {text + path_length + 1, data_length}; }
		std::string_view record_label() const
		{
			return record_length ? std::string_view(text + path_length + data_length + 2, record_length) : data_label();
		}
	};
	static constexpr uint32_t NO_VARIANTS = UINT32_MAX;
	// A file's compressed copies, kept aside for the files that have one.
	struct file_variants {
		variant gzip;
		variant br;
		variant zstd;
	};
	// Texts that never move, in blocks of their own.
	class text_arena {
	public:
		text_arena() = default;
		text_arena(const text_arena&) = delete;
		text_arena& operator=(const text_arena&) = delete;
		~text_arena();
		char* take(size_t size);

	private:
		std::vector<char*> blocks;
		size_t left = 0;
		char* at = nullptr;
	};
	// Interned texts: each once, by its index.
	class text_set {
	public:
		uint32_t index_of(std::string_view text);
		std::string_view operator[](uint32_t index) const { return texts[index]; }

	private:
		std::deque<std::string> texts;
		std::unordered_map<std::string_view, uint32_t> indexes;
	};

private:
	std::deque<entry> files;
	std::deque<file_variants> variants;
	text_arena text;
	text_set spaces;
	text_set types;
};
