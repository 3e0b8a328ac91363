// The set's table (-t), compiled into a program that looks paths up, lists
// directories and walks subtrees through consumer/ko_assets.h.

#include "builder/asset_table.h"

#include "consumer/ko_glob.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Lists every directory (own files | subdirectories | files in the subtree),
// then every file (path, type, tag, date, bytes), then the lookups of its
// arguments (file found, directory found).
const char* const LISTER = R"(
static void list(const ko_asset_dir& dir)
{
	printf("[%.*s]", int(dir.path_length), dir.path);
	for (const ko_asset& file : ko_assets.files(dir))
		printf(" %.*s", int(file.name().size), file.name().data);
	printf(" |");
	for (const ko_asset_dir& sub : ko_assets.subdirs(dir))
		printf(" %.*s", int(sub.name().size), sub.name().data);
	printf(" | %zu\n", ko_assets.walk(dir).size());
	for (const ko_asset_dir& sub : ko_assets.subdirs(dir))
		list(sub);
}

int main(int argc, char** argv)
{
	list(ko_assets.root());
	for (const ko_asset& file : ko_assets)
		printf("%s %s %s %s %.*s\n", file.path, file.content_type, file.etag, file.last_modified,
		       int(file.size), file.data);
	for (int i = 1; i < argc; ++i)
		printf("%s %d %d\n", argv[i], ko_assets.find(argv[i]) != nullptr, ko_assets.is_directory(argv[i]));
}
)";

// Each TEST_P below runs once for every form string that INSTANTIATE_TEST_SUITE_P lists, and reads
// that string through GetParam().
class AssetTable : public testing::TestWithParam<std::string> {};

// The tool's options for a form: "-q" and the form's, split at spaces.
std::vector<std::string> form_options(const std::string& form)
{
	// Splits the form at single spaces after a leading "-q": "-i3 -r -s out.parts" gives {"-q",
	// "-i3", "-r", "-s", "out.parts"}, and the empty form gives {"-q"} alone because the loop
	// never runs.
	std::vector<std::string> args = {"-q"};
	for (size_t at = 0; at < form.size();) {
		// find() returns npos after the last space; min() turns that into form.size(), so the last
		// piece runs to the end.
		size_t space = std::min(form.find(' ', at), form.size());
		args.push_back(form.substr(at, space - at));
		// After the last piece `at` becomes size + 1, which ends the loop.
		at = space + 1;
	}
	return args;
}

TEST_P(AssetTable, ListsLooksUpAndDescribesEveryFile)
{
	temp_dir dir;
	// Each file holds its own path, but two that hold the same bytes.
	for (const char* path : {"index.html", "a-c.txt", "a/x.js", "a/b/c.txt", "deep/1/2/f.txt", "img/logo.png"})
		write_tree_file(dir / ("www/" + std::string(path)), path);
	// same.txt holds the bytes of a/x.js, so the two must share a tag while the other files
	// differ.
	write_file(dir / "www/same.txt", "a/x.js");
	// Access and modification times are both set to one fixed instant, so every file's
	// last_modified is the known `date` string below.
	timespec times[2] = {{1772874487, 0}, {1772874487, 0}}; // Sat, 07 Mar 2026 09:08:07 GMT
	for (const char* path : {"index.html", "a-c.txt", "a/x.js", "a/b/c.txt", "deep/1/2/f.txt", "img/logo.png", "same.txt"})
		ASSERT_EQ(utimensat(AT_FDCWD, (dir / ("www/" + std::string(path))).c_str(), times, 0), 0);

	std::vector<std::string> args = form_options(GetParam());
	args.insert(args.end(), {"-t", "out.cpp", "-m", ".TXT=text/plain; charset=utf-8", "-d", "www", "*"});
	run_result run = run_tool(args, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	// The sources written for "out", which the split form spreads over several units.
	std::vector<std::string> code = generated_units(dir, "out");
	// The lookup arguments probe a leading and a trailing '/', the root as "/" and "", a bare file
	// name, a doubled '/', a name one letter short, a changed case and a directory without its
	// '/'.
	std::string out = compile_and_run(dir, code, "#include \"out.h\"\n", LISTER,
	                                  {"/a/x.js", "a/x.js", "a/b", "/a/b/", "/", "", "a", "a/", "x.js", "a//x.js",
	                                   "/index.htm", "A/x.js", "deep/1"});

	// LISTER prints last_modified followed by a space and the content, so the date sits between
	// spaces.
	const std::string date = " Sat, 07 Mar 2026 09:08:07 GMT ";
	// Files are ordered by directory and then by name, so root's a-c.txt is the first file line:
	// "a-c.txt text" cannot match the "[]" line, where index.html follows. Everything before it is
	// the directory listing.
	std::string listing = out.substr(0, out.find("a-c.txt text"));
	// Each line gives own files | subdirectories | files in the subtree: root walks all 7, and
	// deep has no file of its own but walks the 1 under deep/1/2.
	EXPECT_EQ(listing, "[] a-c.txt index.html same.txt | a deep img | 7\n"
	                   "[a] x.js | b | 2\n"
	                   "[a/b] c.txt | | 1\n"
	                   "[deep] | 1 | 1\n"
	                   "[deep/1] | 2 | 1\n"
	                   "[deep/1/2] f.txt | | 1\n"
	                   "[img] logo.png | | 1\n");
	// The leading "\n" anchors each expectation to the start of a file line, where the path is
	// followed by its type.
	for (const char* line : {"a/x.js application/javascript; charset=utf-8 ", "img/logo.png image/png ",
	                         "a/b/c.txt text/plain; charset=utf-8 ", "index.html text/html; charset=utf-8 "})
		EXPECT_NE(out.find(std::string("\n") + line), std::string::npos) << line;
	// Every file carries the same date; a/b/c.txt's line ends with its own path, which is its
	// content.
	EXPECT_NE(out.find(date + "a/b/c.txt\n"), std::string::npos) << out;
	// The tag is the content's: the same bytes, the same tag; other bytes, another.
	auto tag_of = [&](const std::string& path) {
		size_t line = out.find("\n" + path + " ");
		size_t quote = out.find('"', line);
		return out.substr(quote, out.find('"', quote + 1) - quote + 1);
	};
	// 34 characters: two quotes around 32, as many as the hex digits of a file's hash.
	EXPECT_EQ(tag_of("a/x.js").size(), 34u);
	EXPECT_EQ(tag_of("a/x.js"), tag_of("same.txt"));
	EXPECT_NE(tag_of("a/x.js"), tag_of("a-c.txt"));
	// One line per argument, "argument found is_directory", in order: a file is found with or
	// without a leading '/', a directory with or without a trailing '/', the root as "/" and as
	// "".
	EXPECT_NE(out.find("\n/a/x.js 1 0\na/x.js 1 0\na/b 0 1\n/a/b/ 0 1\n/ 0 1\n 0 1\na 0 1\na/ 0 1\n"
	                   "x.js 0 0\na//x.js 0 0\n/index.htm 0 0\nA/x.js 0 0\ndeep/1 0 1\n"),
	          std::string::npos)
		<< out;
}

// Browsers take the table's types: a source map is JSON, a .cjs file
// JavaScript, and text of every kind says "charset=utf-8" when its bytes are
// UTF-8 (also across the pieces that the generator reads a large file in), but
// not when they are not. A -m type stands as it is given.
TEST_P(AssetTable, ContentTypesAreTheWebsWithTheCharsetTheBytesAllow)
{
	// 70000 repetitions of 'x' plus a two-byte UTF-8 sequence make 210000 bytes, meant to span
	// several of the generator's pieces.
	temp_dir dir;
	std::string large;
	for (int i = 0; i < 70000; ++i)
		large += "x\xC3\xA9";
	// latin.html holds a lone Latin-1 byte, cut.txt ends inside a sequence, and
	// large-then-latin.txt adds one bad byte after a long valid run. None of these may say
	// charset. style.css keeps the -m type exactly as given.
	struct {
		const char* path;
		std::string bytes;
		const char* type;
	} cases[] = {
		{"page.html", "<p>caf\xC3\xA9</p>", "text/html; charset=utf-8"},
		{"latin.html", "<p>caf\xE9</p>", "text/html"},
		{"cut.txt", "caf\xC3", "text/plain"},
		{"large.txt", large, "text/plain; charset=utf-8"},
		{"large-then-latin.txt", large + "\xE9", "text/plain"},
		{"app.js", "let a = 1;", "application/javascript; charset=utf-8"},
		{"lib.CJS", "module.exports = 1;", "application/javascript; charset=utf-8"},
		{"app.js.map", "{}", "application/json; charset=utf-8"},
		{"data.json", "{}", "application/json; charset=utf-8"},
		{"icon.svg", "<svg/>", "image/svg+xml; charset=utf-8"},
		{"site.webmanifest", "{}", "application/manifest+json; charset=utf-8"},
		{"logo.png", "PNG", "image/png"},
		{"style.css", "a{}", "text/css"},
	};
	for (const auto& c : cases)
		write_tree_file(dir / ("www/" + std::string(c.path)), c.bytes);

	std::vector<std::string> args = form_options(GetParam());
	args.insert(args.end(), {"-t", "out.cpp", "-m", "css=text/css", "-d", "www", "*"});
	run_result run = run_tool(args, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	// Starting the output with "\n" lets the first line match the same "\npath\ttype\n" pattern as
	// the rest.
	std::string out = "\n";
	out += compile_and_run(dir, generated_units(dir, "out"), "#include \"out.h\"\n",
	                       "int main()\n{\n"
	                       "\tfor (const ko_asset& file : ko_assets)\n"
	                       "\t\tprintf(\"%s\\t%s\\n\", file.path, file.content_type);\n}\n");
	for (const auto& c : cases) {
		// Newlines on both sides keep a type that is a prefix of another, such as "text/plain" of
		// "text/plain; charset=utf-8", from matching the wrong line.
		std::string line(1, '\n');
		line.append(c.path).append(1, '\t').append(c.type).append(1, '\n');
		EXPECT_NE(out.find(line), std::string::npos) << c.path << "\n" << out;
	}
}

// The serving rules of -P reach ko_respond() through the table, in every
// form of it; a document they name must be a file of the set.
TEST_P(AssetTable, ServingRulesTravelInTheTable)
{
	temp_dir dir;
	write_tree_file(dir / "www/index.html", "app");
	write_tree_file(dir / "www/404.html", "missing");
	write_tree_file(dir / "www/css/site-4f9aB2c1.css", "a{}");
	std::vector<std::string> args = form_options(GetParam());
	// "-Perror=..." gives the rule joined to its option, and the other rules come separated; the
	// output file comes after them all.
	args.insert(args.end(), {"-t", "-P", "fallback=/index.html", "-P", "fallback-exclude=/api/**", "-Perror=404=/404.html",
	                         "-P", "cache-hashed=immutable", "-P", "cache=*.html=no-cache", "out.cpp", "-d", "www", "*"});
	run_result run = run_tool(args, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	// One mount at an empty prefix, with a 256-byte scratch buffer for ko_respond().
	std::string out = compile_and_run(dir, generated_units(dir, "out"), "#include \"out.h\"\n#include \"consumer/ko_respond.h\"\n",
	                                  "int main(int argc, char** argv)\n{\n"
	                                  "\tconst ko_mount mount = {&ko_assets, \"\", nullptr};\n"
	                                  "\tfor (int i = 1; i < argc; ++i) {\n"
	                                  "\t\tko_request request = {};\n"
	                                  "\t\trequest.method = \"GET\";\n"
	                                  "\t\trequest.target = argv[i];\n"
	                                  "\t\trequest.accept = \"text/html\";\n"
	                                  "\t\tchar scratch[256];\n"
	                                  "\t\tko_response r = ko_respond(&mount, 1, request, scratch, sizeof scratch);\n"
	                                  "\t\tprintf(\"%d %.*s %s\\n\", r.status, int(r.content_length), r.content,\n"
	                                  "\t\t       r.cache_control ? r.cache_control : \"-\");\n"
	                                  "\t}\n}\n",
	                                  {"/deep/link", "/api/x", "/css/site-4f9aB2c1.css"});
	// /deep/link falls back to index.html and gets no-cache from the *.html rule. /api/x is
	// excluded from the fallback and answers 404 with 404.html and no Cache-Control. The hashed
	// CSS name is immutable.
	EXPECT_EQ(out, "200 app no-cache\n404 missing -\n200 a{} immutable\n");

	// Inserting before the last four arguments ("out.cpp", "-d", "www", "*") keeps the new rule
	// among the options. 416.html is no file, so the write fails with status 255.
	args.insert(args.end() - 4, {"-P", "error=416=/416.html"});
	run = run_tool(args, dir.path());
	EXPECT_EQ(run.status, 255);
	EXPECT_NE(run.out.find("failed to write the table: the serving rules name [416.html], which is no file of the set\n"),
	          std::string::npos)
		<< run.out;
}

// Each malformed rule must be refused with status 1 before anything is written.
TEST(AssetTableEdges, ServingRulesThatAreNoneAreRefused)
{
	temp_dir dir;
	for (std::vector<std::string> rule : {std::vector<std::string>{"-P", "fallback"}, {"-P", "error=500=/500.html"},
	                                      {"-P", "cache=*.html"}, {"-P", "cache-default=a\nb"}, {"-P", "expires=1d"},
	                                      {"-P", "cache=" + std::string(KO_GLOB_MAX + 1, '*') + "=x"}}) {
		// With "-t" put first, the rule's text is rule[2] and argument 3 on the command line (-t
		// is 1, -P is 2), which the message names.
		rule.insert(rule.begin(), "-t");
		rule.insert(rule.end(), {"out.cpp", "-d"});
		run_result run = run_tool(rule, dir.path());
		EXPECT_EQ(run.status, 1) << rule[2];
		EXPECT_NE(run.out.find("] at argument 3 is no serving rule"), std::string::npos) << run.out;
	}
	// -P without -t is refused too, and none of these runs leaves out.cpp behind.
	run_result untabled = run_tool({"-P", "fallback=/index.html", "out.cpp", "-d"}, dir.path());
	EXPECT_NE(untabled.out.find("-P needs -t"), std::string::npos) << untabled.out;
	EXPECT_FALSE(exists(dir / "out.cpp"));
}

// The split table (-s) of seven files in three parts: two slices of four.
INSTANTIATE_TEST_SUITE_P(Forms, AssetTable, testing::Values("", "-i", "-i3", "-i3 -r -s out.parts"),
                         [](const auto& info) {
	                         // "" gives Words and a form with " -s" gives SplitIncbin3. Any other
	                         // form gives "Incbin" plus what follows "-i": "-i" gives Incbin and
	                         // "-i3" gives Incbin3.
	                         return info.param.empty()            ? std::string("Words")
	                                : info.param.find(" -s") != std::string::npos ? "SplitIncbin3"
	                                                                   : "Incbin" + info.param.substr(2);
                         });

TEST(AssetTableEdges, EmptySetAndNamedSetsAndPrefix)
{
	temp_dir dir;
	mkdir((dir / "empty").c_str(), 0755);
	write_tree_file(dir / "admin/index.html", "admin");
	// An empty directory still makes a table, with no files.
	ASSERT_EQ(run_tool({"-q", "-t", "none.cpp", "-d", "empty", "*"}, dir.path()).status, 0);
	ASSERT_EQ(run_tool({"-q", "-i", "-n", "admin", "-t", "admin.cpp", "-p", "/static", "-d", "admin", "*"},
	                   dir.path()).status, 0);
	// The admin set, in the -i form, is compiled from admin.cpp and admin.table.cpp beside the
	// unnamed empty set.
	std::string out = compile_and_run(dir, {"none.cpp", "admin.cpp", "admin.table.cpp"}, "#include \"none.h\"\n#include \"admin.h\"\n",
	                                  "int main()\n{\n"
	                                  "\tprintf(\"%zu %d\\n\", ko_assets.size(), ko_assets.is_directory(\"/\"));\n"
	                                  "\tconst ko_asset* a = admin::ko_assets.find(\"/static/index.html\");\n"
	                                  "\tprintf(\"%s %zu\\n\", a ? a->data : \"-\", admin::ko_assets.walk(\"static\").size());\n"
	                                  "}\n");
	// The empty set has size 0 and its root is still a directory. The admin set is found under its
	// /static prefix, and walking "static" yields its one file.
	EXPECT_EQ(out, "0 1\nadmin 1\n");
}

// A server hands the kernel whole pages of a large file only when the
// program's file holds it from the start of a page.
TEST(AssetTableEdges, LargeFilesOfTheIncbinFormBeginOnAPage)
{
	temp_dir dir;
	write_tree_file(dir / "www/small.txt", "small");
	// 65536 bytes, large enough that the -i form puts the file at the start of a page.
	write_file(dir / "www/large.bin", std::string(65536, 'x'));
	ASSERT_EQ(run_tool({"-q", "-i", "-t", "out.cpp", "-d", "www", "*"}, dir.path()).status, 0);
	std::string out = compile_and_run(dir, generated_units(dir, "out"), "#include \"out.h\"\n",
	                                  "#include <stdint.h>\n"
	                                  "int main()\n{\n"
	                                  "\tfor (const ko_asset& a : ko_assets)\n"
	                                  "\t\tprintf(\"%s %d %d\\n\", a.path, int(uintptr_t(a.data) % 4096), int(uintptr_t(a.data) % 8));\n"
	                                  "}\n");
	// large.bin sorts before small.txt, so its line comes first; its data sits at offset 0 both
	// mod 4096 and mod 8.
	EXPECT_EQ(out.substr(0, out.find("small.txt")), "large.bin 0 0\n");
	EXPECT_NE(out.find("small.txt "), std::string::npos);
	// small.txt need not start a page, but its last field, the address mod 8, must be 0.
	EXPECT_NE(out.find(" 0\n", out.find("small.txt")), std::string::npos) << "8-byte words";
}

TEST(AssetTableEdges, TwoFilesOfOneUrlPathKeepTheFirst)
{
	temp_dir dir;
	write_tree_file(dir / "one/a.txt", "one");
	write_tree_file(dir / "two/a.txt", "two");
	run_result run = run_tool({"-q", "-t", "out.cpp", "-d", "one", "*", "-d", "../two", "*"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_NE(run.out.find("warning: [a.txt] is the URL path of an earlier file: left out of the table\n"),
	          std::string::npos)
		<< run.out;
	std::string out = compile_and_run(dir, {"out.cpp"}, "#include \"out.h\"\n",
	                                  "int main() { printf(\"%zu %s\\n\", ko_assets.size(), ko_assets.find(\"a.txt\")->data); }\n");
	// Only the first file's a.txt is kept, so the size is 1 and the content is "one".
	EXPECT_EQ(out.substr(0, 6), "1 one\n");
}

// A source named by its absolute path: the table's paths are without a
// leading '/', as with any other source, and found as lookups give them.
TEST(AssetTableEdges, AnAbsoluteSourceIsFoundByItsPath)
{
	temp_dir dir;
	write_tree_file(dir / "www/css/site.css", "css");
	ASSERT_EQ(run_tool({"-q", "-t", "out.cpp", dir / "www"}, dir.path()).status, 0);
	std::string path = dir / "www/css/site.css";
	std::string out = compile_and_run(dir, {"out.cpp"}, "#include \"out.h\"\n",
	                                  "int main(int argc, char** argv)\n{\n"
	                                  "\tconst ko_asset* a = ko_assets.find(argv[1]);\n"
	                                  "\tprintf(\"%s %c %d\\n\", a ? a->data : \"-\", ko_assets.begin()->path[0],\n"
	                                  "\t       ko_assets.is_directory(argv[2]));\n}\n",
	                                  {path, dir / "www/css/"});
	// The table's path drops the leading '/', so its first character is the absolute path's
	// second; the directory with a trailing '/' is found too.
	EXPECT_EQ(out, "css " + path.substr(1, 1) + " 1\n");
}

TEST(AssetTableEdges, TableAndVariantsNeedTheWholeSet)
{
	temp_dir dir;
	// -a with -t is refused with status 1, since a table needs every file of the set in one run.
	run_result appended = run_tool({"-a", "-t", "out.cpp", "-d"}, dir.path());
	EXPECT_EQ(appended.status, 1);
	EXPECT_NE(appended.out.find("-t needs the whole set in one run"), std::string::npos) << appended.out;
	// -z writes compressed variants, which only the table can name, so it needs -t.
	run_result untabled = run_tool({"-z", "variants", "out.cpp", "-d"}, dir.path());
	EXPECT_EQ(untabled.status, 1);
	EXPECT_NE(untabled.out.find("-z needs -t"), std::string::npos) << untabled.out;
	EXPECT_FALSE(exists(dir / "out.cpp"));
}

} // namespace

namespace {

// Texts of files that fill the table's first block of text exactly: the
// last one must end within it (a file whose record is named by its data's
// label once wrote a third terminator past its texts).
TEST(AssetTableEdges, TextsThatFillABlockExactlyStayInIt)
{
	// Each file's texts are its path, a terminator, the shared label and a terminator: 600 + 1 +
	// 422 + 1 = 1024 bytes. 1024 files fill 1024 × 1024 bytes.
	constexpr size_t FILES = 1024, PATH = 600, LABEL = 1024 - PATH - 2; // 1 MiB of texts
	asset_table table;
	const std::string hash(32, '0');
	std::vector<std::string> paths, labels;
	for (size_t i = 0; i < FILES; ++i) {
		char number[8];
		// Four digits from 0000 to 1023 make every path and label distinct while keeping their
		// lengths fixed: 4 + 596 = 600 and 1 + 4 + 417 = 422.
		snprintf(number, sizeof number, "%04zu", i);
		paths.push_back(number + std::string(PATH - 4, 'p'));
		labels.push_back("l" + std::string(number) + std::string(LABEL - 5, 'l'));
		asset_table::file file;
		file.path = paths.back();
		// With the record named by its data's label, entry keeps no third text: record_length is
		// 0.
		file.record_label = file.data_label = labels.back();
		file.size = 1;
		file.content_type = "text/plain";
		file.hash = hash.c_str();
		table.add(file);
	}
	std::string code;
	// The initializers form, with no set name and an empty policy. The collector appends every
	// piece and returns true, so the write never stops early.
	ASSERT_TRUE(table.write("ko_assets", nullptr, asset_table::form::initializers, serving_policy(), [&](std::string_view piece) {
		code += piece;
		return true;
	}));
	// The last file's path and label must both appear whole in the code.
	EXPECT_NE(code.find(paths.back()), std::string::npos);
	EXPECT_NE(code.find(labels.back()), std::string::npos);
}

} // namespace
