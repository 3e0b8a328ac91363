// What a build needs from the tool: the -i form, whose records need no
// start-up code; a dependency file (-M); a header left alone when it did not
// change (-u).

#include "testing/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const std::string BANNER = ":: resource builder for tovrik  2025-12-25\n\n";

void put(const std::string& path, const std::string& content)
{
	for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
		mkdir(path.substr(0, slash).c_str(), 0755);
	write_file(path, content);
}

timespec modified(const std::string& path)
{
	struct stat status = {};
	stat(path.c_str(), &status);
	return status.st_mtim;
}

TEST(Incbin, RecordsAreReadyForAnotherUnitsStaticInitialiser)
{
	temp_dir dir;
	put(dir / "www/index.html", "<p>hello</p>\n");
	put(dir / "www/img/a.png", std::string("\x89PNG\r\n\x1a\n\0", 9));
	ASSERT_EQ(run_tool({"-q", "-i", "out.cpp", "-d", "www", "*"}, dir.path()).status, 0);
	// Units are initialised in the order of the link line: this one first.
	write_file(dir / "early.cpp", "#include \"pch.h\"\n"
	                              "#include <cstring>\n"
	                              "static const int seen = ko_res::index_html.size == 13 && ko_res::all_length == 1\n"
	                              "\t&& memcmp(ko_res::img::img_a_png.data, \"\\x89PNG\", 4) == 0\n"
	                              "\t&& strcmp(ko_res::img::all[0]->path_a, \"img/a.png\") == 0;\n"
	                              "int main() { return seen ? 0 : 1; }\n");
	write_file(dir / "pch.h", "#include \"consumer/ko_resource.h\"\n#include \"out.h\"\n");
	run_result compiled = run_program("/usr/bin/g++", {"-std=c++17", "-O2", "-I", KO_SOURCE_DIR, "-I", dir.path(), "-o",
	                                                   "early", "early.cpp", "out.cpp"},
	                                  dir.path());
	ASSERT_EQ(compiled.status, 0) << compiled.err;
	EXPECT_EQ(run_program(dir / "early", {}, dir.path()).status, 0);
}

TEST(Incbin, BigEndianWordsHaveNoMeaningThere)
{
	temp_dir dir;
	run_result run = run_tool({"-b", "-i", "out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.out.find("-b has no meaning with -i"), std::string::npos) << run.out;
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

// With -r the code file defines no record: each is in the data part of its
// file, after its data, so that no unit compiles them all.
TEST(Incbin, RecordsGoIntoThePartsOfTheirData)
{
	temp_dir dir;
	for (const char* name : {"index.html", "img/a.png", "img/b.png", "js/app.js", "css/deep/site.css", "x.txt"})
		put(dir / ("www/" + std::string(name)), name);
	run_result run = run_tool({"-q", "-i3", "-r", "-t", "out.cpp", "-d", "www", "*"}, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	// The code file's arrays point at the records ("const ko_resource * all[]"); it defines none.
	std::string code = read_file(dir / "out.cpp");
	for (size_t at = code.find("const ko_resource "); at != std::string::npos; at = code.find("const ko_resource ", at + 1))
		EXPECT_EQ(code.compare(at, 20, "const ko_resource * "), 0) << code.substr(at, 60);
	size_t records = 0;
	for (const char* part : {"out.data0.cpp", "out.data1.cpp", "out.data2.cpp"}) {
		std::string text = read_file(dir / part);
		for (size_t at = text.find("ko_res_data."); at != std::string::npos; at = text.find("ko_res_data.", at + 1)) {
			size_t end = text.find_first_of(":\\\" ,", at);
			if (text.compare(end, 2, ":\\") != 0) // the symbol's definition: "ko_res_data.<label>:\n"
				continue;
			std::string label = text.substr(at + 12, end - at - 12);
			EXPECT_NE(text.find("\tconst ko_resource " + label + " =\n"), std::string::npos) << part << ": " << label;
			++records;
		}
	}
	EXPECT_EQ(records, 6u);
}

TEST(Incbin, RecordsInPartsNeedParts)
{
	for (std::vector<std::string> options : {std::vector<std::string>{"-r"}, {"-i", "-r"}}) {
		temp_dir dir;
		options.insert(options.end(), {"out.cpp", "-d"});
		run_result run = run_tool(options, dir.path());
		EXPECT_EQ(run.status, 1);
		EXPECT_NE(run.out.find("-r needs -iN"), std::string::npos) << run.out;
		EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
	}
}

TEST(Dependencies, EveryFileEmbeddedAndEveryDirectoryListed)
{
	temp_dir dir;
	for (const char* name : {"index.html", "img/a.png", "odd/a b#c$d", "odd/a;b", "odd/trail ", "x.rc"})
		put(dir / ("www/" + std::string(name)), "x");
	ASSERT_EQ(mkdir((dir / "www/empty").c_str(), 0755), 0);
	ASSERT_EQ(run_tool({"-q", "-M", "out.d", "out.cpp", "-d", "www", "*"}, dir.path()).status, 0);
	std::string www = dir / "www";
	// A file left out by its name is no dependency, nor one whose name a
	// dependency file cannot hold; their directories are.
	EXPECT_EQ(read_file(dir / "out.d"), "out.cpp: \\\n " + www + " \\\n " + www + "/empty \\\n " + www + "/img \\\n " + www
	                                        + "/img/a.png \\\n " + www + "/index.html \\\n " + www + "/odd \\\n " + www
	                                        + "/odd/a\\ b\\#c$$d\n");
	// Written again over its own, never over a file of the user's.
	EXPECT_EQ(run_tool({"-q", "-Mout.d", "out.cpp", "-d", "www", "*"}, dir.path()).status, 0);
	write_file(dir / "notes.txt", "mine\n");
	run_result refused = run_tool({"-q", "-M", "notes.txt", "out.cpp", "-d", "www", "*"}, dir.path());
	EXPECT_EQ(refused.status, 1);
	EXPECT_EQ(read_file(dir / "notes.txt"), "mine\n");
}

TEST(Dependencies, HeaderThatDidNotChangeIsLeftAsItWas)
{
	temp_dir dir;
	put(dir / "www/a.txt", "one");
	ASSERT_EQ(run_tool({"-q", "-u", "out.cpp", "-d", "www", "*"}, dir.path()).status, 0);
	timespec header = modified(dir / "out.h");
	timespec later[2] = {{header.tv_sec - 100, 0}, {header.tv_sec - 100, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, (dir / "out.h").c_str(), later, 0), 0);
	put(dir / "www/a.txt", "two, with other bytes");
	ASSERT_EQ(run_tool({"-q", "-u", "out.cpp", "-d", "www", "*"}, dir.path()).status, 0);
	EXPECT_EQ(modified(dir / "out.h").tv_sec, header.tv_sec - 100) << "the same declarations";
	EXPECT_NE(read_file(dir / "out.cpp").find("0x746977202c6f7774"), std::string::npos) << "the code file is new";
	put(dir / "www/b.txt", "a new name");
	ASSERT_EQ(run_tool({"-q", "-u", "out.cpp", "-d", "www", "*"}, dir.path()).status, 0);
	EXPECT_NE(read_file(dir / "out.h").find("b_txt"), std::string::npos) << "new declarations";
}

} // namespace
