#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The content type that the latest of `overrides` ("ext=type", the extension
// in any case, with or without its '.') naming the extension of `file_name`
// gives it; null when none does.
const char* content_type_override(const char* const* overrides, size_t count, const char* file_name);

// The set's table (-t): every file under its URL path, with its record,
// content type, validators and compressed variants, and the directories its
// paths make, written as the arrays that consumer/ko_assets.h reads. Files
// are ordered by directory (a '/' before any other byte, so that a subtree
// is one run) and then by name. Grows on the heap with the files.
class asset_table {
public:
	struct variant {
		std::string data; // the data's qualified name (its symbol in the -i form); empty: none
		unsigned long long size = 0;
	};
	struct file {
		std::string path;   // URL path without its '/'
		std::string record; // the record's qualified name
		std::string data;   // the data's qualified name (its symbol in the -i form)
		unsigned long long size = 0;
		std::string content_type;
		std::string hash; // of the content: 32 hex digits
		int64_t modified = 0;
		variant gzip;
		variant br;
		variant zstd;
	};
	void add(file entry) { files.push_back(std::move(entry)); }
	// The table's code, ending with the definition of `object`, handed to
	// `write` in pieces (false stops). The arrays are C++ initializers, or
	// with `assembler` data for the assembler (the -i form, in namespace
	// `set_name` where there is one). A file whose URL path an earlier file
	// took is left out, with a warning.
	bool write(const char* object, const char* set_name, bool assembler,
	           const std::function<bool(std::string_view)>& write);

private:
	std::vector<file> files;
};
