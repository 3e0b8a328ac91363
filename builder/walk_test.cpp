#include "builder/ko_resource_builder.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <unistd.h>

namespace {

// Runs `steps` on a quiet builder whose output is open in `dir`, in a forked
// child; the child's status is 0 when `steps` returned true.
run_result with_open_builder(const temp_dir& dir, const std::function<bool(ko_resource_builder&)>& steps)
{
	return run_forked([&] {
		if (chdir(dir.path().c_str()) != 0)
			return 2;
		ko_resource_builder builder;
		builder.quiet = true;
		if (builder.open_dst("out.cpp", false) != 0)
			return 3;
		return steps(builder) ? 0 : 1;
	});
}

TEST(Walk, NamespacePathOverflowSwitchesTheArraysOffForTheRun)
{
	temp_dir dir;
	auto directory = [](int level) { return std::string(250, char('a' + level % 26)); };
	run_result run = with_open_builder(dir, [&](ko_resource_builder& builder) {
		// Each level adds 252 bytes to the 64 KiB namespace path: level 260 overflows it.
		for (int level = 0; level < 300; ++level)
			builder.nest_open(directory(level).c_str());
		bool off = builder.ns_path == nullptr;
		for (int level = 0; level < 300; ++level)
			builder.nest_close();
		builder.close();
		builder.commit();
		return off && builder.depth == 0 && builder.indent[0] == 0;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "not enough space to append namespace path [" + directory(260) + "]\n");
	std::string cpp = read_file(dir / "out.cpp");
	EXPECT_EQ(cpp.find("sort_all"), std::string::npos);
	EXPECT_EQ(cpp.find("all[]"), std::string::npos);
	EXPECT_EQ(cpp.substr(cpp.size() - 9), "\n\t}\n\n}\n\n\n");
}

// With -s the records go into the parts: a directory below the top level
// leaves no empty namespace in the code file (each costs its compile), and
// its header keeps every one.
TEST(Walk, SplitSetLeavesNoEmptyNamespaceInTheCodeFile)
{
	temp_dir dir;
	run_result run = with_open_builder(dir, [](ko_resource_builder& builder) {
		builder.parts_file = "out.parts";
		builder.nest_open("img");
		builder.nest_open("icons");
		builder.nest_open("small");
		builder.nest_close();
		builder.nest_close();
		builder.nest_close();
		builder.close();
		return builder.commit() == 0;
	});
	EXPECT_EQ(run.status, 0) << run.out;
	std::string cpp = read_file(dir / "out.cpp");
	EXPECT_NE(cpp.find("namespace img\n"), std::string::npos) << cpp;
	EXPECT_EQ(cpp.find("namespace icons"), std::string::npos) << cpp;
	EXPECT_EQ(cpp.find("namespace small"), std::string::npos) << cpp;
	std::string header = read_file(dir / "out.h");
	EXPECT_NE(header.find("namespace small\n"), std::string::npos) << header;
	// Every brace the code file opens, it closes.
	EXPECT_EQ(std::count(cpp.begin(), cpp.end(), '{'), std::count(cpp.begin(), cpp.end(), '}')) << cpp;
}

TEST(Walk, ClosingEveryLevelRestoresTheRoot)
{
	temp_dir dir;
	run_result run = with_open_builder(dir, [](ko_resource_builder& builder) {
		builder.nest_open("img");
		builder.nest_open("1x");
		bool inside = std::string(builder.ns_path) == "img::_x::" && std::string(builder.indent) == "\t\t"
			&& builder.top_offset == 4;
		builder.nest_close();
		bool back = std::string(builder.ns_path) == "img::" && std::string(builder.indent) == "\t";
		builder.nest_close();
		bool root = *builder.ns_path == 0 && *builder.indent == 0 && builder.top_offset == 0 && builder.depth == 0;
		return inside && back && root;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "");
}

} // namespace
