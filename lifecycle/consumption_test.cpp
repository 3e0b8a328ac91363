// A user's project that takes this source tree in, instead of an installed
// package: add_subdirectory() of the tree, and FetchContent from a git
// repository of it. Either way the project builds the tool itself, embeds
// its assets with ko_add_resources(), links the library under the installed
// package's names, and builds none of this project's tests or examples.
// (The installed package's own walk is asset_sets_test.cpp's.)

#include "lifecycle/consumer_project.h"

#include <gtest/gtest.h>

#include <tuple>
#include <unistd.h>

namespace {

// The source tree as it is now (tracked and new files, what git does not
// ignore) committed into a repository of its own at <dir>/repository.
run_result commit_source_tree(const temp_dir& dir)
{
	std::string script = "set -e\n"
	                     "mkdir repository\n"
	                     "cd \"$1\"\n"
	                     "git ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do\n"
	                     "  [ -e \"$f\" ] && printf '%s\\0' \"$f\"; done | xargs -0 cp -P --parents -t \"$2\"\n"
	                     "cd \"$2\"\n"
	                     "git init -q -b main\n"
	                     "git add -A\n"
	                     "git -c user.name=lifecycle -c user.email=lifecycle@localhost commit -q -m tree\n";
	return run_program("/bin/bash", {"-c", script, "commit", KO_SOURCE_DIR, dir / "repository"}, dir.path());
}

class Consumption : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(Consumption, ProjectBuildsTheToolAndEmbedsItsAssetsWithoutThisProjectsTests)
{
	auto [way, generator] = GetParam();
	if (!generator_available(generator))
		GTEST_SKIP() << "ninja is not installed";
	temp_dir dir;
	std::string package;
	if (way == "add_subdirectory") {
		package = "add_subdirectory(" + std::string(KO_SOURCE_DIR) + " ko_resource_builder)\n";
	} else {
		if (access("/usr/bin/git", X_OK) != 0)
			GTEST_SKIP() << "git is not installed";
		if (run_program("/usr/bin/git", {"-C", KO_SOURCE_DIR, "rev-parse", "--show-toplevel"}, dir.path()).status != 0)
			GTEST_SKIP() << "the source tree is no git work tree";
		run_result committed = commit_source_tree(dir);
		ASSERT_EQ(committed.status, 0) << committed.out << committed.err;
		package = "include(FetchContent)\n"
		          "FetchContent_Declare(ko_resource_builder GIT_REPOSITORY file://"
			+ (dir / "repository") + " GIT_TAG main)\nFetchContent_MakeAvailable(ko_resource_builder)\n";
	}
	consumer_project project(dir, package, {{"assets", "", ""}});
	write_asset_tree(project.assets("assets"));
	run_result configured = project.configure(generator);
	ASSERT_EQ(configured.status, 0) << configured.out << configured.err;

	build_result first = project.build();
	ASSERT_EQ(first.run.status, 0) << first.run.out << first.run.err;
	EXPECT_EQ(project.dumped(), project.expected());
	run_result built_here = run_program(
		"/usr/bin/find", {"build", "-name", "ko_tests", "-o", "-name", "ko_serve*", "-o", "-name", "sample_list"},
		dir.path());
	EXPECT_EQ(built_here.out, "") << "the tests and examples are this project's own";

	write_file(project.assets("assets/css/site.css"), "body { color: blue; }\n");
	build_result edited = project.build();
	ASSERT_EQ(edited.run.status, 0) << edited.run.out << edited.run.err;
	EXPECT_TRUE(edited.generated);
	EXPECT_EQ(project.dumped(), project.expected());
	build_result again = project.build();
	EXPECT_FALSE(again.generated || again.linked) << again.run.out;
}

INSTANTIATE_TEST_SUITE_P(Ways, Consumption,
                         testing::Combine(testing::Values("add_subdirectory", "FetchContent"),
                                          testing::Values("Ninja", "Unix Makefiles")),
                         [](const auto& info) {
	                         return std::get<0>(info.param) + "_"
		                         + (std::get<1>(info.param) == "Ninja" ? "Ninja" : "Makefiles");
                         });

} // namespace
