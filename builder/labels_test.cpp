#include "builder/ko_resource_builder.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

void put(const std::string& path, const std::string& content)
{
	for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
		mkdir(path.substr(0, slash).c_str(), 0755);
	write_file(path, content);
}

TEST(Labels, ReservedWordsAndClashesAreNamedOnceEach)
{
	temp_dir dir;
	for (const char* path : {"new/x.txt", "export/y.txt", "default", "a-b/c.txt", "a_b/c.txt", "all", "img/img/p.png",
	                         "img/q-r/s.txt", "img/q_r/t.txt", "fine/ok.txt", "NULL"})
		put(dir / ("site/" + std::string(path)), "x");
	run_result run = run_tool({"-q", "out.cpp", "-d", "site", "*"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "warning: [NULL] makes the label NULL, which C++ reserves\n"
	                   "warning: [a-b/] and [a_b/] make the same label a_b\n"
	                   "warning: [a-b/c.txt] and [a_b/c.txt] make the same label a_b_c_txt\n"
	                   "warning: [all] makes the label all, which the generated all[] arrays use\n"
	                   "warning: [default] makes the label default, which C++ reserves\n"
	                   "warning: [export/] makes the label export, which C++ reserves\n"
	                   "warning: [img/img/] makes the label img, which the generated all[] arrays use\n"
	                   "warning: [new/] makes the label new, which C++ reserves\n");
	// Nothing else changes: the output is what it would be without the checks.
	EXPECT_NE(read_file(dir / "out.h").find("\tnamespace new\n"), std::string::npos);
}

TEST(Labels, SecondSourceWithTheSameTopLevelDirectoryIsNamed)
{
	temp_dir dir;
	put(dir / "one/img/a.png", "a");
	put(dir / "two/img/b.png", "b");
	run_result run = run_tool({"-q", "out.cpp", "one/", "two/"}, dir.path());
	EXPECT_EQ(run.out, "warning: [one/img/] and [two/img/] make the same label img\n");
}

TEST(Labels, FlatLabelsClashOnlyWithinOneNamespace)
{
	temp_dir dir;
	for (const char* path : {"x/a.txt", "y/a.txt", "x/b-c.txt", "x/b_c.txt", "x/sub/d.txt", "y/sub/d.txt"})
		put(dir / ("site/" + std::string(path)), "x");
	run_result run = run_tool({"-q", "-f", "out.cpp", "-d", "site", "*"}, dir.path());
	EXPECT_EQ(run.out, "warning: [x/b-c.txt] and [x/b_c.txt] make the same label x_b_c_txt\n");
	run_result nested = run_tool({"-q", "-f", "out.cpp", "-d", "site/x", "*"}, dir.path());
	EXPECT_EQ(nested.out, "warning: [b-c.txt] and [b_c.txt] make the same label b_c_txt\n");
}

TEST(Labels, AppendingRunHasNoArraysToClashWith)
{
	temp_dir dir;
	put(dir / "site/all", "x");
	put(dir / "site/img/img/p.png", "x");
	EXPECT_EQ(run_tool({"-q", "-a", "out.cpp", "-d", "site", "*"}, dir.path()).out, "");
}

TEST(Labels, ReservedWords)
{
	for (const char* word : {"alignas", "new", "xor_eq", "default", "export", "char8_t", "NULL", "ARRAYSIZE", "and"})
		EXPECT_TRUE(is_reserved_label(word)) << word;
	for (const char* word : {"", "img", "news", "final", "override", "import", "module", "Default", "_new"})
		EXPECT_FALSE(is_reserved_label(word)) << word;
}

TEST(LabelRegistry, RemembersUntilItsMemoryIsFull)
{
	std::vector<char> region(label_registry::SLOTS * sizeof(label_registry::slot) + 12);
	label_registry registry;
	registry.place(region.data(), region.size());
	EXPECT_EQ(registry.remember(7, label_kind::data, "a/b"), nullptr);
	const label_registry::slot* earlier = registry.remember(7, label_kind::record, "c/d");
	ASSERT_NE(earlier, nullptr);
	EXPECT_STREQ(registry.path_of(*earlier), "a/b");
	EXPECT_EQ(earlier->kind, label_kind::data);
	EXPECT_EQ(registry.remember(8, label_kind::data, "e/f/g"), nullptr);
	EXPECT_FALSE(registry.full);
	EXPECT_EQ(registry.remember(9, label_kind::data, "h/i/j/k"), nullptr); // no room for the path
	EXPECT_TRUE(registry.full);
	EXPECT_NE(registry.remember(8, label_kind::data, "x"), nullptr); // still found
}

} // namespace
