/*
 * Drives the builder end to end on small trees whose paths make reserved or clashing labels, and
 * checks the exact warning lines, parts of the generated header, and that the generated code
 * compiles. Two helpers make this possible: put() writes a file and its directories, and
 * suffix_in() pulls out the "_" and eight hex digits a clash added, so an expected line can be
 * built without knowing the hash. The last tests call label_reserved_by() and label_registry
 * directly. Most runs pass -q; -f gives flat labels and -a appends with no all[] arrays.
 */
#include "builder/ko_resource_builder.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

namespace {

// Creates every parent directory first, ignoring mkdir's failure for one that exists. The search
// starts at index 1 so a leading '/' is not taken as the end of a directory: "/t/site/x/y.txt"
// makes "/t", "/t/site" and "/t/site/x".
void put(const std::string& path, const std::string& content)
{
	for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
		mkdir(path.substr(0, slash).c_str(), 0755);
	write_file(path, content);
}

// The suffix of a label that clashes: it depends on the path alone.
std::string suffix_in(const std::string& text, const std::string& label)
{
	// The first place where the label is followed by "_"; the nine bytes after the label are that
	// "_" and the eight hex digits. Returns "" when the label never got a suffix, so a size check
	// of 9 fails loudly.
	size_t at = text.find(label + "_");
	return at == std::string::npos ? "" : text.substr(at + label.size(), 9);
}

TEST(Labels, ReservedNamesAndClashesAreWrittenAsOrdinaryLabels)
{
	temp_dir dir;
	// new/ and static/ are keywords; a-b.js and a_b.js both make a_b_js; "all" is used by the
	// root's array; img/img/ opens a namespace named like its top-level one; linux and __LINE__
	// are macros; fine/ok.txt must pass unchanged.
	for (const char* path : {"new/x.txt", "static/y.txt", "a-b.js", "a_b.js", "all", "img/img/p.png", "linux",
	                         "__LINE__", "fine/ok.txt", "x/y/e.js", "x_y_e.js"})
		put(dir / ("site/" + std::string(path)), "x");
	run_result run = run_tool({"-q", "out.cpp", "-d", "site", "*"}, dir.path());
	EXPECT_EQ(run.status, 0);
	std::string a_b = suffix_in(run.out, "a_b_js");
	std::string x_y_e = suffix_in(run.out, "x_y_e_js");
	ASSERT_EQ(a_b.size(), 9u) << run.out;
	// Only the inner img of img/img/ is refused, since inside a top-level namespace the array's
	// entries would find a namespace of that same name first; the outer one is free.
	EXPECT_EQ(run.out, "warning: [__LINE__] makes the label __LINE__, which the preprocessor defines: written as __LINE___\n"
	                   "warning: [a-b.js] and [a_b.js] make the same label a_b_js: written as a_b_js"
		+ a_b
		+ "\n"
		  "warning: [all] makes the label all, which the generated code uses: written as all_\n"
		  "warning: [img/img/] makes the label img, which the generated code uses: written as img_\n"
		  "warning: [linux] makes the label linux, which the preprocessor defines: written as linux_\n"
		  "warning: [new/] makes the label new, which C++ reserves: written as new_\n"
		  "warning: [static/] makes the label static, which C++ reserves: written as static_\n"
		  "warning: [x/y/e.js] and [x_y_e.js] make the same label x_y_e_js: written as x_y_e_js"
		+ x_y_e + "\n");
	std::string header = read_file(dir / "out.h");
	EXPECT_NE(header.find("\tnamespace new_\n"), std::string::npos);
	EXPECT_NE(header.find("\textern const ko_resource fine_ok_txt;\n"), std::string::npos) << "unchanged";
	EXPECT_EQ(compile_generated(dir, "out.cpp", {"-fsyntax-only"}).status, 0);
}

TEST(Labels, SuffixDependsOnThePathAloneSoOtherFilesNeverRenameALabel)
{
	temp_dir dir;
	put(dir / "site/a-b.js", "x");
	put(dir / "site/a_b.js", "x");
	run_result first = run_tool({"-q", "out.cpp", "-d", "site", "*"}, dir.path());
	// Labels that sort before, between and after the clashing pair: the output must not change,
	// because the suffix hashes only the path (and the attempt number).
	for (const char* unrelated : {"0.js", "a_a.js", "zz/z.js"})
		put(dir / ("site/" + std::string(unrelated)), "x");
	run_result second = run_tool({"-q", "out.cpp", "-d", "site", "*"}, dir.path());
	EXPECT_EQ(first.out, second.out);
	EXPECT_NE(read_file(dir / "out.h").find("extern const ko_resource a_b_js" + suffix_in(first.out, "a_b_js")),
	          std::string::npos);
}

TEST(Labels, SecondSourceWithTheSameTopLevelDirectoryGetsItsOwnNamespace)
{
	temp_dir dir;
	put(dir / "one/img/a.png", "a");
	put(dir / "two/img/b.png", "b");
	// Each source writes an all[] array for its own top-level img, so the second one cannot be
	// joined to the first and gets a suffix.
	run_result run = run_tool({"-q", "out.cpp", "one/", "two/"}, dir.path());
	std::string suffix = suffix_in(run.out, "img");
	EXPECT_EQ(run.out, "warning: [one/img/] and [two/img/] make the same label img: written as img" + suffix + "\n");
	EXPECT_EQ(compile_generated(dir, "out.cpp", {"-fsyntax-only"}).status, 0);
}

TEST(Labels, FlatLabelsClashOnlyWithinOneNamespace)
{
	temp_dir dir;
	for (const char* path : {"x/a.txt", "y/a.txt", "x/b-c.txt", "x/b_c.txt", "x/sub/d.txt", "y/sub/d.txt"})
		put(dir / ("site/" + std::string(path)), "x");
	// With -f, x/a.txt and y/a.txt (and the two sub/d.txt) live in different namespaces and do not
	// clash. x/b-c.txt clashes twice, as the data label x_b_c_txt and the record label b_c_txt;
	// both take attempt 0 with the same path, so the same suffix.
	run_result run = run_tool({"-q", "-f", "out.cpp", "-d", "site", "*"}, dir.path());
	// Each label written differently is named: the data array's and the record's.
	std::string suffix = suffix_in(run.out, "x_b_c_txt");
	EXPECT_EQ(run.out, "warning: [x/b-c.txt] and [x/b_c.txt] make the same label x_b_c_txt: written as x_b_c_txt" + suffix
	                       + "\nwarning: [x/b-c.txt] and [x/b_c.txt] make the same label b_c_txt: written as b_c_txt"
	                       + suffix + "\n");
	EXPECT_EQ(compile_generated(dir, "out.cpp", {"-fsyntax-only"}).status, 0);
}

TEST(Labels, AppendingRunHasNoArraysToClashWith)
{
	temp_dir dir;
	put(dir / "site/all", "x");
	put(dir / "site/img/img/p.png", "x");
	// With -a there are no all[] arrays, so neither "all" at the root nor img inside img is
	// reserved, and nothing is warned.
	EXPECT_EQ(run_tool({"-q", "-a", "out.cpp", "-d", "site", "*"}, dir.path()).out, "");
}

TEST(Labels, ClashesAreFoundInTreesOfAnySize)
{
	temp_dir dir;
	// 12,000 files of ordinary path length, then two that make one label.
	std::string root = dir / "site";
	mkdir(root.c_str(), 0755);
	// 40 × 300 = 12000 files, well past the 3072 labels at which the first 4096 slots are three
	// quarters full, so the table must grow and still find the late clash.
	for (int d = 0; d < 40; ++d) {
		std::string directory = root + "/components-" + std::to_string(d);
		mkdir(directory.c_str(), 0755);
		for (int f = 0; f < 300; ++f)
			write_file(directory + "/widget-" + std::to_string(f) + ".min.js", "");
	}
	put(root + "/zz/last-one.js", "x");
	put(root + "/zz/last_one.js", "x");
	run_result run = run_tool({"-q", "out.cpp", "-d", "site", "*"}, dir.path());
	EXPECT_EQ(run.status, 0);
	std::string suffix = suffix_in(run.out, "zz_last_one_js");
	EXPECT_EQ(run.out, "warning: [zz/last-one.js] and [zz/last_one.js] make the same label zz_last_one_js: written as "
	                   "zz_last_one_js" + suffix + "\n");
}

TEST(Labels, ReservedNames)
{
	// label_reserved_by() alone knows only C++ and the preprocessor; names such as all or size_t
	// are refused only by scope, so they must come back null below.
	struct {
		const char* label;
		const char* by;
	} cases[] = {
		{"new", "C++ reserves"},           {"xor_eq", "C++ reserves"},
		{"char8_t", "C++ reserves"},       {"typeof", "C++ reserves"},
		{"__is_class", "C++ reserves"},    {"_Atomic", "C++ reserves"},
		{"__builtin_offsetof", "C++ reserves"},
		{"linux", "the preprocessor defines"}, {"unix", "the preprocessor defines"},
		{"NULL", "the preprocessor defines"},  {"SIZE_MAX", "the preprocessor defines"},
		{"__LINE__", "the preprocessor defines"}, {"__cplusplus", "the preprocessor defines"},
		{"_Pragma", "the preprocessor defines"},
	};
	for (const auto& c : cases) {
		const char* by = label_reserved_by(c.label);
		EXPECT_STREQ(by ? by : "(none)", c.by) << c.label;
	}
	// Ordinary names, names that only look like reserved ones, and names that
	// the generated code uses only in some scopes.
	for (const char* label : {"img", "news", "final", "import", "Default", "_new", "__tests__", "__pycache__",
	                          "__init___py", "all", "size_t", "ARRAYSIZE"})
		EXPECT_EQ(label_reserved_by(label), nullptr) << label;
}

// The names of the generated code count where it looks them up, not deeper.
TEST(Labels, GeneratedNamesAreReservedWhereTheCodeUsesThem)
{
	temp_dir dir;
	// qsort is reserved only at the root, and size_t at the root and at depth 1, so x/y/qsort and
	// x/y/size_t pass. Record names such as TXT_ENCODING_ANSI and ko_resource are reserved at
	// every depth.
	for (const char* path : {"qsort", "size_t", "ko_resource", "x/size_t", "x/y/qsort", "x/y/size_t", "x/y/all",
	                         "x/y/TXT_ENCODING_ANSI", "x/y/ARRAYSIZE"})
		put(dir / ("site/" + std::string(path)), "x");
	run_result run = run_tool({"-q", "-f", "out.cpp", "-d", "site", "*"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "warning: [ko_resource] makes the label ko_resource, which the generated code uses: written as ko_resource_\n"
	                   "warning: [qsort] makes the label qsort, which the generated code uses: written as qsort_\n"
	                   "warning: [size_t] makes the label size_t, which the generated code uses: written as size_t_\n"
	                   "warning: [x/size_t] makes the label size_t, which the generated code uses: written as size_t_\n"
	                   "warning: [x/y/TXT_ENCODING_ANSI] makes the label TXT_ENCODING_ANSI, which the generated code uses: "
	                   "written as TXT_ENCODING_ANSI_\n");
	EXPECT_EQ(compile_generated(dir, "out.cpp", {"-fsyntax-only"}).status, 0);
}

// Without the all[] arrays (-a) a namespace opened again is joined, as C++ joins it.
TEST(Labels, NamespaceOpenedAgainIsJoinedWhereNoArrayTellsThemApart)
{
	temp_dir dir;
	put(dir / "a/css/s.css", "1");
	put(dir / "b/css/t.css", "2");
	put(dir / "a/x/a-b/p.txt", "3");
	put(dir / "a/x/a_b/q.txt", "4");
	// Both sources have a top-level css and a/x has a-b and a_b. With no arrays each pair is
	// joined as one C++ namespace, so no warning is expected.
	run_result appended = run_tool({"-q", "-a", "out.cpp", "-d", "a", "*", "-d", "../b", "*"}, dir.path());
	EXPECT_EQ(appended.out, "");
	// A new file appended to has no include line of its own.
	EXPECT_EQ(compile_generated(dir, "out.cpp", {"-fsyntax-only", "-include", "pch.h"}).status, 0);
	// Now each css writes an all[] array, so the second top-level css gets a suffix. The a_b pair
	// sits below the top level and stays joined.
	run_result arrays = run_tool({"-q", "arrays.cpp", "-d", "a", "*", "-d", "../b", "*"}, dir.path());
	EXPECT_EQ(arrays.out, "warning: [css/] and [css/] make the same label css: written as css" + suffix_in(arrays.out, "css")
	                          + "\n");
	EXPECT_EQ(compile_generated(dir, "arrays.cpp", {"-fsyntax-only"}).status, 0);
}

// A label that begins as the compilers' built-in functions do is reserved
// whatever follows: appending to it never ended.
TEST(Labels, BuiltinPrefixGetsAnUnderscoreBeforeItAndTheRunEnds)
{
	temp_dir dir;
	// unreserve_label() puts '_' before each of these labels. Appending '_' alone could never free
	// a label that starts with "__builtin_", so without this the loop would not end.
	for (const char* path : {"__builtin_", "--builtin-x.css", "__builtin_dir/z.txt"})
		put(dir / ("site/" + std::string(path)), "x");
	for (const char* flat : {"", "-f"}) {
		std::vector<std::string> args = {"-q", "out.cpp", "-d", "site", "*"};
		if (*flat)
			args.insert(args.begin() + 1, flat);
		run_result run = run_tool(args, dir.path());
		EXPECT_EQ(run.status, 0) << flat;
		// Flat labels: the data's and the record's, each warned of.
		std::string x = "warning: [--builtin-x.css] makes the label __builtin_x_css, which C++ reserves: written as "
		                "___builtin_x_css\n";
		std::string bare = "warning: [__builtin_] makes the label __builtin_, which C++ reserves: written as ___builtin_\n";
		std::string in_dir = "warning: [__builtin_dir/] makes the label __builtin_dir, which C++ reserves: written as "
		                     "___builtin_dir\n"
		                     "warning: [__builtin_dir/z.txt] makes the label __builtin_dir_z_txt, which C++ reserves: "
		                     "written as ___builtin_dir_z_txt\n";
		// In flat mode each root file's label is checked both as data and as record, so its
		// warning appears twice.
		EXPECT_EQ(run.out, *flat ? x + x + bare + bare + in_dir : x + bare + in_dir) << flat;
		EXPECT_EQ(compile_generated(dir, "out.cpp", {"-fsyntax-only"}).status, 0) << flat;
	}
}

// Two top-level namespaces of one label are told apart only where both
// write an all[] array: an empty one is joined by its namesake.
TEST(Labels, TopLevelNamespaceGetsASuffixOnlyWhereTwoArraysWouldClash)
{
	temp_dir dir;
	// a-b under empty-first holds no file and writes no all[] array, so a_b joins it silently.
	// Under both/ each writes an array, so a_b gets a suffix.
	ASSERT_EQ(mkdir((dir / "empty-first").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((dir / "empty-first/a-b").c_str(), 0755), 0);
	put(dir / "empty-first/a_b/y.txt", "y");
	put(dir / "both/a-b/x.txt", "x");
	put(dir / "both/a_b/y.txt", "y");
	run_result joined = run_tool({"-q", "joined.cpp", "-d", "empty-first", "*"}, dir.path());
	EXPECT_EQ(joined.out, "");
	EXPECT_NE(read_file(dir / "joined.h").find("\tnamespace a_b\n\t{\n\t\textern const ko_resource a_b_y_txt;"),
	          std::string::npos);
	EXPECT_EQ(compile_generated(dir, "joined.cpp", {"-fsyntax-only"}).status, 0);
	run_result apart = run_tool({"-q", "apart.cpp", "-d", "both", "*"}, dir.path());
	EXPECT_EQ(apart.out, "warning: [a-b/] and [a_b/] make the same label a_b: written as a_b" + suffix_in(apart.out, "a_b")
	                         + "\n");
	EXPECT_EQ(compile_generated(dir, "apart.cpp", {"-fsyntax-only"}).status, 0);
}

// Every object-like macro that the compilers give a "pch.h" with the consumer
// layer must be reserved, or a label of that name would not compile.
TEST(Labels, EveryMacroOfTheConsumerLayerIsReserved)
{
	for (const char* compiler : {"/usr/bin/g++", "/usr/bin/clang++"}) {
		// A compiler that is not installed is skipped, and each standard is dumped separately,
		// since the predefined macros differ between them.
		if (access(compiler, X_OK) != 0)
			continue;
		for (const char* standard : {"-std=gnu++20", "-std=c++17"}) {
			temp_dir dir;
			write_file(dir / "pch.cpp", "#include \"consumer/ko_resource.h\"\n");
			run_result macros =
				run_program(compiler, {standard, "-I", KO_SOURCE_DIR, "-dM", "-E", "pch.cpp"}, dir.path());
			ASSERT_EQ(macros.status, 0) << macros.err;
			std::istringstream lines(macros.out);
			size_t checked = 0;
			for (std::string line; std::getline(lines, line);) {
				// Each line of -dM output begins with "#define " (eight bytes); the name runs up
				// to the next space, and a '(' in it marks a function-like macro.
				std::string macro = line.substr(8, line.find(' ', 8) - 8); // after "#define "
				if (macro.find('(') != std::string::npos)
					continue; // function-like: never followed by "(" in the generated code
				++checked;
				EXPECT_NE(label_reserved_by(macro.c_str()), nullptr) << compiler << " " << standard << ": " << macro;
			}
			// A floor on the count, so an empty or unreadable macro dump cannot pass the test with
			// nothing checked.
			EXPECT_GT(checked, 100u);
		}
	}
}

TEST(LabelRegistry, GrowsWithItsLabelsAndKeepsTheirPaths)
{
	label_registry registry;
	uint32_t first = registry.keep_path("a/b");
	uint32_t second = registry.keep_path("c/d");
	// Multiplying by an odd constant is a bijection modulo 2^64, so all 100000 keys are distinct
	// and nonzero. The table doubles until 100001 × 4 ≤ capacity × 3, ending at 262144 slots.
	for (uint64_t key = 1; key <= 100000; ++key)
		registry.remember(key * 0x9e3779b97f4a7c15, key % 2 ? first : second, false);
	EXPECT_FALSE(registry.out_of_memory);
	for (uint64_t key = 1; key <= 100000; ++key) {
		const label_registry::slot* found = registry.find(key * 0x9e3779b97f4a7c15);
		ASSERT_NE(found, nullptr) << key;
		EXPECT_STREQ(registry.path_of(found->path), key % 2 ? "a/b" : "c/d");
	}
	EXPECT_EQ(registry.find(12345), nullptr);
	EXPECT_STREQ(registry.path_of(label_registry::NONE), "?");
	// The key is already present, so remember() returns early: neither the path nor the namespace
	// flag changes.
	registry.remember(0x9e3779b97f4a7c15, second, true);
	EXPECT_STREQ(registry.path_of(registry.find(0x9e3779b97f4a7c15)->path), "a/b") << "the first path stays";
}

} // namespace
