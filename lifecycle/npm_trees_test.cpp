// Real trees from the npm registry, as frontend projects ship them: deep
// paths, names that begin with digits, thousands of files. Each is embedded in
// the form that ko_add_resources uses (-i with the table and a dependency
// file) and in data parts, compiled, and the program compares every asset and
// its record with the file on disk, byte for byte.
//
// The packages are fetched once with `npm pack` into the build directory;
// the tests are skipped where npm or the registry is not there.

#include "testing/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct npm_tree {
	std::string name;    // of the test
	std::string package; // name@version, pinned
	std::string archive; // the file that `npm pack` writes
	std::string subtree; // below the archive's "package/"
	std::vector<std::string> options;
};

void PrintTo(const npm_tree& tree, std::ostream* out)
{
	*out << tree.package << " " << tree.subtree;
}

// The archive of `tree`, fetched on first use: empty when it cannot be had.
std::string fetch(const npm_tree& tree)
{
	std::string cache = std::string(KO_BINARY_DIR) + "/npm-packs";
	std::string archive = cache + "/" + tree.archive;
	if (exists(archive))
		return archive;
	if (!exists("/usr/bin/npm"))
		return "";
	fs::create_directories(cache);
	run_result packed = run_program("/usr/bin/npm", {"pack", tree.package, "--silent"}, cache);
	return packed.status == 0 && exists(archive) ? archive : "";
}

// Every regular file below `root`, by its path relative to it.
std::set<std::string> files_below(const std::string& root)
{
	std::set<std::string> files;
	for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
		if (entry.is_regular_file())
			files.insert(entry.path().lexically_relative(root).string());
	return files;
}

// Prints "same <path>" or "differs <path>" for each asset: the same when the
// asset's bytes, its record's bytes and the file under argv[1] agree.
const char* const CHECKER = R"(#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
int main(int, char** argv)
{
	for (const ko_asset& asset : ko_assets) {
		std::ifstream file(std::string(argv[1]) + "/" + asset.path, std::ios::binary);
		std::ostringstream bytes;
		bytes << file.rdbuf();
		std::string content = bytes.str();
		const ko_resource* record = asset.resource();
		bool same = file && content.size() == asset.size && memcmp(content.data(), asset.data, asset.size) == 0
			&& record && record->size == asset.size && memcmp(record->data, asset.data, asset.size) == 0;
		printf("%s %s\n", same ? "same" : "differs", asset.path);
	}
}
)";

class NpmTree : public testing::TestWithParam<npm_tree> {};

TEST_P(NpmTree, EveryFileIsEmbeddedExactly)
{
	const npm_tree& tree = GetParam();
	std::string archive = fetch(tree);
	if (archive.empty())
		GTEST_SKIP() << "npm cannot fetch " << tree.package;
	temp_dir dir;
	ASSERT_EQ(run_program("/bin/tar", {"xzf", archive, "-C", dir.path()}, dir.path()).status, 0);
	std::string root = dir / (tree.subtree.empty() ? "package" : "package/" + tree.subtree);
	std::set<std::string> files = files_below(root);
	ASSERT_FALSE(files.empty());

	std::vector<std::string> args = {"-q"};
	args.insert(args.end(), tree.options.begin(), tree.options.end());
	args.insert(args.end(), {"-M", "out.d", "-t", "out.cpp", "-d", root, "*"});
	run_result run = run_tool(args, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	ASSERT_EQ(run.out, "");

	std::istringstream lines(compile_and_run(dir, generated_units(dir, "out"), "#include \"out.h\"\n", CHECKER, {root}));
	std::set<std::string> same;
	for (std::string line; std::getline(lines, line);) {
		EXPECT_EQ(line.rfind("same ", 0), 0u) << line;
		same.insert(line.substr(line.find(' ') + 1));
	}
	EXPECT_TRUE(same == files) << same.size() << " of " << files.size() << " files are embedded exactly";

	// The build sees every file: the dependency file names each by its path.
	std::string dependencies = read_file(dir / "out.d");
	for (const std::string& file : files) {
		std::string line = " " + root + "/" + file;
		EXPECT_TRUE(dependencies.find(line + " \\\n") != std::string::npos
		            || dependencies.compare(dependencies.size() - line.size() - 1, std::string::npos, line + "\n") == 0)
			<< file;
	}
}

INSTANTIATE_TEST_SUITE_P(
	Packages, NpmTree,
	testing::Values(npm_tree{"MonacoEsm", "monaco-editor@0.58.0", "monaco-editor-0.58.0.tgz", "esm", {"-i"}},
                    npm_tree{"MonacoEsmInParts", "monaco-editor@0.58.0", "monaco-editor-0.58.0.tgz", "esm", {"-i4"}},
                    npm_tree{"FontAwesome", "@fortawesome/fontawesome-free@6.7.2",
                             "fortawesome-fontawesome-free-6.7.2.tgz", "", {"-i"}}),
	[](const auto& info) { return info.param.name; });

} // namespace
