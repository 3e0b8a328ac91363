#pragma once

// A small CMake project of a user's, in a temporary directory: a program
// that embeds one or more asset sets with ko_add_resources() and dumps every
// asset it holds, built the way a user builds it, and its dump compared with
// the asset trees on disk.

#include "testing/support.h"

#include <map>
#include <string>
#include <vector>

// One ko_add_resources() call: the directory below the project, its NAMESPACE
// (none when empty) and its PREFIX (none when empty).
struct asset_set {
	std::string directory;
	std::string name;
	std::string prefix;
};

// Every asset a program holds, or a tree should give: "<set> <URL path
// without its '/'>" to the bytes. The unnamed set is "-".
using asset_dump = std::map<std::string, std::string>;

// What one build ran, from what it printed.
struct build_result {
	run_result run;
	bool generated = false; // the tool ran
	bool linked = false;
};

class consumer_project {
public:
	// `package` is the CMake code that makes ko_add_resources() and the
	// ko_resource_builder:: targets available (find_package, add_subdirectory,
	// FetchContent); the project lives in <dir>/project, its build in <dir>/build.
	consumer_project(const temp_dir& dir, const std::string& package, const std::vector<asset_set>& sets);

	std::string assets(const std::string& path) const { return root + "/project/" + path; }
	run_result configure(const std::string& generator, const std::vector<std::string>& more = {}) const;
	build_result build() const;
	// What the program holds, and what its sets' trees hold (files whose name
	// begins with '.' are left out, as ko_add_resources() leaves them).
	asset_dump dumped() const;
	asset_dump expected() const;
	// The compressed copies the program holds, each decoded by its coding's
	// library: "<set> <URL path without its '/'> <coding>" ("gzip", "br",
	// "zstd") to the bytes it decodes to.
	asset_dump copies() const;

private:
	// Every record the program writes, its files' and its copies' (whose set is "<set>:<coding>").
	asset_dump read_dump() const;

	std::string root;
	std::vector<asset_set> sets;
};

// A script that compresses well (js/app.js of the tree below), in a few
// versions of its own.
std::string compressible_script(int version);

// A few files of every kind in <directory>: text, binary bytes, a script
// that compresses, an empty file, subdirectories, a dotfile, a path of about
// 1,000 bytes, and names that a build tool reads as syntax (a space at the
// end, ';', '$', '#'), that are no UTF-8, that C++ or the generated code
// reserve, or that hold a tab and a newline.
void write_asset_tree(const std::string& directory);

// Whether ninja is there; the tests that use a generator skip without it.
bool generator_available(const std::string& generator);
