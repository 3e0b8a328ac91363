// The life of a project's assets through the installed package: the first
// build, a build with nothing changed, and then what users do to an asset
// tree (edit, add, remove and rename a file, delete a whole directory), for
// each kind of set and with Ninja and with Makefiles. After every step the
// program holds exactly the trees' files, by path and by content, and each
// compressed copy it holds (gzip, brotli, zstd) decodes to its file.

#include "lifecycle/consumer_project.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <set>
#include <tuple>
#include <unistd.h>

namespace {

struct set_kind {
	const char* label;
	std::vector<asset_set> sets;
};

const set_kind SET_KINDS[] = {
	{"Unnamed", {{"assets", "", ""}}},
	{"NamespaceWithPrefix", {{"assets", "web", "/static"}}},
	{"TwoSetsInOneTarget", {{"assets", "", ""}, {"more", "extra", "/more"}}},
};

void PrintTo(const set_kind& kind, std::ostream* out)
{
	*out << kind.label;
}

// Every compressed copy that the program holds decodes, by its coding's
// library, to the bytes of its file, and each coding has its copies.
void expect_copies_decode_to_their_files(const consumer_project& project)
{
#ifdef KO_COMPRESS_EXE
	asset_dump files = project.dumped();
	std::set<std::string> codings;
	for (const auto& [key, bytes] : project.copies()) {
		size_t space = key.rfind(' ');
		codings.insert(key.substr(space + 1));
		EXPECT_TRUE(bytes == files[key.substr(0, space)]) << key << " decodes to " << bytes.size() << " bytes";
	}
	EXPECT_EQ(codings, (std::set<std::string>{"br", "gzip", "zstd"}));
#else
	(void)project;
#endif
}

class AssetSets : public testing::TestWithParam<std::tuple<set_kind, std::string>> {};

TEST_P(AssetSets, ProgramHoldsExactlyTheTreesAfterEveryStep)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "an installed sanitizer build does not link into a plain project";
#endif
	auto [kind, generator] = GetParam();
	if (!generator_available(generator))
		GTEST_SKIP() << "ninja is not installed";
	// The project lies in a directory whose name Make cannot read in a path.
	temp_dir outer;
	ASSERT_EQ(mkdir((outer / "site (2)").c_str(), 0755), 0);
	temp_dir dir(outer / "site (2)");
	run_result installed =
		run_program("/usr/bin/cmake", {"--install", KO_BINARY_DIR, "--prefix", dir / "install"}, dir.path());
	ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
	consumer_project project(dir, "find_package(ko_resource_builder REQUIRED)\n", kind.sets);
	for (const asset_set& set : kind.sets)
		write_asset_tree(project.assets(set.directory));
	run_result configured = project.configure(generator, {"-DCMAKE_PREFIX_PATH=" + (dir / "install")});
	ASSERT_EQ(configured.status, 0) << configured.out << configured.err;

	build_result first = project.build();
	ASSERT_EQ(first.run.status, 0) << first.run.out << first.run.err;
	EXPECT_TRUE(first.generated && first.linked);
	EXPECT_EQ(project.dumped(), project.expected());
	expect_copies_decode_to_their_files(project);
	build_result unchanged = project.build();
	EXPECT_FALSE(unchanged.generated || unchanged.linked) << "nothing changed: nothing runs\n" << unchanged.run.out;

	// Each step changes the tree of one set, the sets taken in turn.
	const std::vector<std::pair<const char*, void (*)(const std::string&)>> steps = {
		{"edit", [](const std::string& at) { write_file(at + "/css/site.css", "body { color: green; }\n"); }},
		{"edit a file that compresses", [](const std::string& at) { write_file(at + "/js/app.js", compressible_script(1)); }},
		{"add", [](const std::string& at) { write_tree_file(at + "/img/new/added.svg", "<svg/>"); }},
		{"remove", [](const std::string& at) { ASSERT_EQ(unlink((at + "/index.html").c_str()), 0); }},
		{"rename",
		 [](const std::string& at) {
			 ASSERT_EQ(rename((at + "/docs/readme.txt").c_str(), (at + "/docs/README.md").c_str()), 0);
		 }},
		{"delete a directory",
		 [](const std::string& at) {
			 run_result removed = run_program("/bin/rm", {"-r", at + "/docs"}, at);
			 ASSERT_EQ(removed.status, 0) << removed.err;
		 }},
	};
	for (size_t i = 0; i < steps.size(); ++i) {
		const asset_set& set = kind.sets[i % kind.sets.size()];
		SCOPED_TRACE(std::string(steps[i].first) + " in " + set.directory);
		steps[i].second(project.assets(set.directory));
		build_result step = project.build();
		ASSERT_EQ(step.run.status, 0) << step.run.out << step.run.err;
		EXPECT_TRUE(step.generated);
		EXPECT_EQ(project.dumped(), project.expected());
		expect_copies_decode_to_their_files(project);
	}
	build_result settled = project.build();
	EXPECT_FALSE(settled.generated || settled.linked) << "what was removed is no dependency\n" << settled.run.out;
}

INSTANTIATE_TEST_SUITE_P(KindsAndGenerators, AssetSets,
                         testing::Combine(testing::ValuesIn(SET_KINDS), testing::Values("Ninja", "Unix Makefiles")),
                         [](const auto& info) {
	                         return std::string(std::get<0>(info.param).label) + "_"
		                         + (std::get<1>(info.param) == "Ninja" ? "Ninja" : "Makefiles");
                         });

} // namespace
