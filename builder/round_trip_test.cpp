// Runs the real tool on a fixture tree, compiles what it generates together
// with a checker that prints every record it can reach through the all[]
// arrays (and every asset of the set's table), and compares each with the
// file it came from: an ordinary tree, and one of names that C++, the
// preprocessor or the generated code reserve, names that clash, names that
// are no UTF-8 and a path of 3,300 bytes, with g++ and clang++ in GNU and
// strict ISO modes, in the words, the -i form and its parts, with the table
// and the dependency file.

#include "testing/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct fixture_file {
	std::string path; // below the walked directory
	std::string content;
	time_t modified;
	int content_type; // expected HTTP_CONTENT_TYPE value
	int encoding;     // expected TXT_ENCODING value
	size_t bom;
	std::string name_code_points = ""; // of the wide name; "" for an ASCII name
};

std::string random_bytes(size_t size, unsigned seed)
{
	std::mt19937 generator(seed);
	std::string bytes(size, '\0');
	for (char& byte : bytes)
		byte = char(generator());
	return bytes;
}

constexpr int HTML = 91, PLAIN = 96, OCTET = 8, PNG = 80, CSS = 89, JS = 5, WASM = 117;
constexpr int ANSI = 0, UTF8 = 1, UTF16LE = 2, UTF16BE = 3;

std::vector<fixture_file> embedded_files()
{
	return {
		{"index.html", "<!DOCTYPE html>\n<p>hi</p>\n", 1766656800, HTML, ANSI, 0},
		{"empty.txt", "", 0, PLAIN, ANSI, 0},
		{"eight.bin", "01234567", 1772874487, OCTET, ANSI, 0},
		{"nine.bin", "012345678", 86399, OCTET, ANSI, 0},
		{"bom8.txt", "\xEF\xBB\xBFtext", 1000000000, PLAIN, UTF8, 3},
		{"bom16le.txt", std::string("\xFF\xFEh\0i\0", 6), 1000000000, PLAIN, UTF16LE, 2},
		{"bom16be.txt", std::string("\xFE\xFF\0h\0i", 7), 1000000000, PLAIN, UTF16BE, 2},
		{"almost-bom.txt", "\xEF\xBB" "x", 1000000000, PLAIN, ANSI, 0},
		{"q\"u\\ote.txt", "quote and backslash", 1000000000, PLAIN, ANSI, 0},
		{"1st.js", "let x = 1;\n", 1000000000, JS, ANSI, 0},
		{"x.h", "#pragma once\n", 1000000000, PLAIN, ANSI, 0},
		{"Resource.h", "#pragma once\n", 1000000000, PLAIN, ANSI, 0},
		{"x.RC", "rc", 1000000000, PLAIN, ANSI, 0},
		{"x.Aps", "aps", 1000000000, OCTET, ANSI, 0},
		{"Makefile", "all:\n", 1000000000, OCTET, ANSI, 0},
		{"img/a.png", random_bytes(3200, 1), 1766671509, PNG, ANSI, 0},
		{"img/icons/b.png", random_bytes(3208, 2), 1766671509, PNG, ANSI, 0},
		{"img/icons/deeper/c.PNG", random_bytes(17, 3), 1766671509, PNG, ANSI, 0},
		{"1dir/big.dat", random_bytes(2 * 1024 * 1024 + 1, 4), 1766671509, OCTET, ANSI, 0},
		{"my-dir/style.css", "body { color: red; }\n", 1766671509, CSS, ANSI, 0},
		{".hidden/_x.txt", "hidden but walked", 1766671509, PLAIN, ANSI, 0},
	};
}

// Files the walk skips (by their name) or the embedding leaves out.
const std::vector<std::string> LEFT_OUT = {".DS_Store", "x.rc", "x.aps", "resource.h", "resource1.h", "resources.h", "~", "..x",
                                           "nothing/only.rc", "_/skipped.txt"};

constexpr time_t SOME_TIME = 1766671509;

// Names that would not compile as labels, that make one label twice, or that
// are no UTF-8; "-", "con" and "CON" are files like any other.
std::vector<fixture_file> awkward_files()
{
	std::vector<fixture_file> files;
	for (const char* path : {"static/app.js", "public/index.html", "default/x.css", "new/y.txt", "class/z.txt",
	                         "static/static/s.txt", "img/img/p.png", "ko_res_data/in.txt", "list/deep/all", "linux",
	                         "unix", "__LINE__", "NULL", "SIZE_MAX", "ko_resource", "size_t", "qsort", "ko_res_compare",
	                         "ARRAYSIZE", "uint64_t", "TXT_ENCODING_UTF8", "HTTP_CONTENT_TYPE_TEXT_HTML", "all",
	                         "all_length", "sort_all", "a-b.js", "a_b.js", "x/y/e.js", "x_y_e.js", "-", "con", "CON",
	                         "module.mjs", "app.wasm"}) {
		std::string name = path;
		std::string extension = name.substr(name.rfind('.') == std::string::npos ? name.size() : name.rfind('.') + 1);
		int type = extension == "js" || extension == "mjs" ? JS
			: extension == "html"                         ? HTML
			: extension == "css"                          ? CSS
			: extension == "txt"                          ? PLAIN
			: extension == "png"                          ? PNG
			: extension == "wasm"                         ? WASM
			                                              : OCTET;
		files.push_back({name, "content of " + name + "\n", SOME_TIME, type, ANSI, 0});
	}
	files.push_back({"empty.txt", "", SOME_TIME, PLAIN, ANSI, 0});
	files.push_back({"\xff.txt", "no UTF-8", SOME_TIME, PLAIN, ANSI, 0, "fffd,2e,74,78,74,"});
	files.push_back({"a\xc3", "cut short", SOME_TIME, OCTET, ANSI, 0, "61,fffd,"});
	files.push_back({"\xed\xa0\x80\xc0\xaf.txt", "surrogate, overlong", SOME_TIME, PLAIN, ANSI, 0,
	                 "fffd,fffd,fffd,fffd,fffd,2e,74,78,74,"});
	files.push_back({"d\xc3\xb6/\xc3\xb6 \xe2\x82\xac.txt", "umlaut and euro", SOME_TIME, PLAIN, ANSI, 0, "f6,20,20ac,2e,74,78,74,"});
	files.push_back({"tab\tand\nline.txt", "control bytes", SOME_TIME, PLAIN, ANSI, 0});
	// The compilers' built-in prefix, and a path of about 3,300 bytes (names of
	// 250 bytes, as deep as the system's path limit allows below a temporary
	// directory).
	files.push_back({"__builtin_x.css", "built-in prefix", SOME_TIME, CSS, ANSI, 0});
	files.push_back({"--builtin-y.css", "built-in prefix once made a label", SOME_TIME, CSS, ANSI, 0});
	files.push_back({"__builtin_dir/z.txt", "in a namespace of the prefix", SOME_TIME, PLAIN, ANSI, 0});
	std::string deep;
	for (char level = 'a'; level < 'a' + 12; ++level)
		deep += std::string(250, level) + "/";
	files.push_back({deep + std::string(246, 'f') + ".txt", "deep", SOME_TIME, PLAIN, ANSI, 0});
	return files;
}

void make_tree(const std::string& root, const std::vector<fixture_file>& files)
{
	auto make_parents = [&](const std::string& path) {
		for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
			mkdir((root + "/" + path.substr(0, slash)).c_str(), 0755);
	};
	for (const fixture_file& file : files) {
		make_parents(file.path);
		write_file(root + "/" + file.path, file.content);
		timespec times[2] = {{file.modified, 0}, {file.modified, 0}};
		ASSERT_EQ(utimensat(AT_FDCWD, (root + "/" + file.path).c_str(), times, 0), 0);
	}
	for (const std::string& path : LEFT_OUT) {
		make_parents(path);
		write_file(root + "/" + path, "left out");
	}
}

// Dumps every all[] array that the generated header declares: the root's,
// and each top-level namespace's, whatever its label.
std::string checker_source(const std::string& header)
{
	std::string source = R"(#include "pch.h"
#include <stdio.h>
static void dump(const char* array, const ko_resource* const* all, size_t length)
{
	for (size_t i = 0; i < length; ++i) {
		const ko_resource* r = all[i];
		printf("%s\t", array);
		for (const char* p = r->path_root_a; *p; ++p)
			printf("%02x", (unsigned char)*p);
		printf("\t");
		for (const wchar_t* p = r->name; *p; ++p)
			printf("%x,", (unsigned)*p);
		printf("\t%td\t%td\t%td\t%d\t%d\t%zu\t%zu\t%zu\t%td\t%s\t%s\t", r->path_a - r->path_root_a,
		       r->path_top_a - r->path_a, r->name_a - r->path_a, (int)r->content_type, (int)r->encoding,
		       r->size, r->content_size, r->content_half, r->content - r->data, r->date, r->date_lower);
		for (size_t k = 0; k < r->size; ++k)
			printf("%02x", (unsigned char)r->data[k]);
		printf("\n");
	}
}
int main()
{
	ko_res::sort_all();
)";
	// The set's table, where there is one: every asset's path, bytes and
	// its record's path.
	if (header.find("extern const ko_asset_set ko_assets;") != std::string::npos)
		source += R"(	for (const ko_asset& asset : ko_assets) {
		printf("T\t");
		for (const char* p = asset.path; *p; ++p)
			printf("%02x", (unsigned char)*p);
		printf("\t");
		for (size_t k = 0; k < asset.size; ++k)
			printf("%02x", (unsigned char)asset.data[k]);
		printf("\t");
		for (const char* p = asset.resource()->path_a; *p; ++p)
			printf("%02x", (unsigned char)*p);
		// Found by its path, its directory by its own, and nothing by the
		// path with a '/' after it.
		static char missing[16384];
		memcpy(missing, asset.path, asset.path_length);
		missing[asset.path_length] = '/';
		size_t directory = asset.path_length;
		while (directory > 0 && asset.path[directory - 1] != '/')
			--directory;
		printf("\t%d\n", ko_assets.find(ko_text(asset.path, asset.path_length)) == &asset
		                     && ko_assets.find(ko_text(missing, asset.path_length + 1)) == nullptr
		                     && ko_assets.find_dir(ko_text(asset.path, directory ? directory - 1 : 0)) != nullptr);
	}
)";
	std::istringstream lines(header);
	std::string top;
	for (std::string line; std::getline(lines, line);) {
		if (line.rfind("\tnamespace ", 0) == 0)
			top = line.substr(11);
		else if (line == "\textern const ko_resource * all[];")
			source += "\tdump(\"\", ko_res::all, ko_res::all_length);\n";
		else if (line == "\t\textern const ko_resource * all[];")
			source += "\tdump(\"" + top + "\", ko_res::" + top + "::all, ko_res::" + top + "::all_length);\n";
	}
	return source + "\treturn 0;\n}\n";
}

std::string hex(const std::string& bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string text;
	for (unsigned char c : bytes) {
		text += digits[c >> 4];
		text += digits[c & 15];
	}
	return text;
}

std::string unhex(const std::string& text)
{
	std::string bytes;
	for (size_t i = 0; i + 1 < text.size(); i += 2)
		bytes += char(std::stoi(text.substr(i, 2), nullptr, 16));
	return bytes;
}

std::string code_points(const std::string& name) // of a UTF-8 (here ASCII) name
{
	std::ostringstream text;
	for (unsigned char c : name)
		text << std::hex << unsigned(c) << ',';
	return text.str();
}

std::string http_date(time_t seconds, bool lower)
{
	tm broken;
	gmtime_r(&seconds, &broken);
	char week[8], month[8], text[64];
	strftime(week, sizeof week, "%a", &broken);
	strftime(month, sizeof month, "%b", &broken);
	snprintf(text, sizeof text, "%s, %d %s %d %d:%02d:%02d GMT", week, broken.tm_mday, month, broken.tm_year + 1900,
	         broken.tm_hour, broken.tm_min, broken.tm_sec);
	std::string date = text;
	if (lower)
		std::transform(date.begin(), date.end(), date.begin(), [](char c) { return char(tolower(c)); });
	return date;
}

std::vector<std::string> split(const std::string& line, char separator)
{
	std::vector<std::string> fields;
	std::string field;
	std::istringstream in(line);
	while (std::getline(in, field, separator))
		fields.push_back(field);
	if (!line.empty() && line.back() == separator)
		fields.push_back("");
	return fields;
}

// The top-level directory of a path below the walked one; "" at the root.
std::string top_level_directory(const std::string& path)
{
	size_t slash = path.find('/');
	return slash == std::string::npos ? "" : path.substr(0, slash);
}

struct round_trip_case {
	std::string name;
	std::vector<std::string> options;
	bool awkward; // the tree of awkward_files(), else embedded_files()
	std::string compiler;
	std::vector<std::string> mode;
};

void PrintTo(const round_trip_case& c, std::ostream* out)
{
	*out << c.name;
}

bool has_option(const round_trip_case& c, const std::string& name)
{
	for (const std::string& option : c.options)
		if (option.rfind(name, 0) == 0)
			return true;
	return false;
}

bool is_incbin(const round_trip_case& c)
{
	return has_option(c, "-i");
}

class RoundTrip : public testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, EveryRecordHoldsItsFileExactly)
{
	const round_trip_case& param = GetParam();
	if (access(param.compiler.c_str(), X_OK) != 0)
		GTEST_SKIP() << param.compiler << " is not installed";
	std::vector<fixture_file> files = param.awkward ? awkward_files() : embedded_files();
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "site").c_str(), 0755), 0);
	make_tree(dir / "site", files);

	std::vector<std::string> args = param.options;
	args.insert(args.end(), {"out.cpp", "-d", "site", "*"});
	// Files named "-", "con" and "CON" are read from the tree, never from here.
	run_result run = run_tool(args, dir.path(), "standard input, which no record may hold");
	ASSERT_EQ(run.status, 0) << run.out;
	ASSERT_EQ(run.out.find("fail"), std::string::npos) << run.out;
	if (!param.awkward) {
		ASSERT_EQ(run.out.find("warning"), std::string::npos) << run.out;
	}

	write_file(dir / "pch.h", "#include \"consumer/ko_resource.h\"\n#include \"consumer/ko_assets.h\"\n#include \"out.h\"\n");
	write_file(dir / "checker.cpp", checker_source(read_file(dir / "out.h")));
	std::vector<std::string> compile = param.mode;
	compile.insert(compile.end(), {"-O0", "-Wall", "-Werror", "-I", KO_SOURCE_DIR, "-I", dir.path(), "-o", "checker",
	                               "out.cpp", "checker.cpp"});
	for (const std::string& name : generated_units(dir, "out"))
		if (name != "out.cpp")
			compile.push_back(name);
	run_result compiled = run_program(param.compiler, compile, dir.path());
	ASSERT_EQ(compiled.status, 0) << compiled.err.substr(0, 4000);
	if (is_incbin(param)) {
		// Every record is initialised at compile time, in whichever unit it
		// is: no start-up code at all.
		for (const std::string& unit : generated_units(dir, "out")) {
			std::vector<std::string> object = param.mode;
			object.insert(object.end(), {"-O2", "-I", KO_SOURCE_DIR, "-I", dir.path(), "-c", "-o", "unit.o", unit});
			ASSERT_EQ(run_program(param.compiler, object, dir.path()).status, 0) << unit;
			run_result sections = run_program("/usr/bin/readelf", {"-S", "-W", "unit.o"}, dir.path());
			EXPECT_EQ(sections.out.find(".init_array"), std::string::npos) << unit << sections.out;
		}
	}
	run_result check = run_program(dir / "checker", {}, dir.path());
	ASSERT_EQ(check.status, 0) << check.err;

	std::map<std::string, std::vector<std::string>> records; // by URL path
	std::map<std::string, std::vector<std::string>> arrays;  // URL paths, in array order, by label
	std::map<std::string, std::string> table;                // bytes by path
	std::istringstream lines(check.out);
	for (std::string line; std::getline(lines, line);) {
		std::vector<std::string> fields = split(line, '\t');
		if (fields.size() == 5 && fields[0] == "T") {
			table[unhex(fields[1])] = unhex(fields[2]);
			EXPECT_EQ(unhex(fields[3]), unhex(fields[1])) << "the table's record is another file's";
			EXPECT_EQ(fields[4], "1") << "looked up, not found as listed: " << unhex(fields[1]).substr(0, 200);
			continue;
		}
		ASSERT_EQ(fields.size(), 15u) << line.substr(0, 200);
		fields[1] = unhex(fields[1]);
		EXPECT_EQ(records.count(fields[1]), 0u) << "in two arrays: " << fields[1];
		arrays[fields[0]].push_back(fields[1]);
		records[fields[1]] = fields;
	}

	std::map<std::string, std::vector<std::string>> expected_arrays; // by top-level directory
	for (const fixture_file& file : files) {
		SCOPED_TRACE(file.path);
		std::string url = "/" + file.path;
		std::string top = top_level_directory(file.path);
		expected_arrays[top].push_back(url);
		ASSERT_EQ(records.count(url), 1u);
		const std::vector<std::string>& r = records[url];
		size_t slash = file.path.rfind('/');
		std::string base = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
		EXPECT_EQ(r[2], file.name_code_points.empty() ? code_points(base) : file.name_code_points);
		EXPECT_EQ(r[3], "1");
		EXPECT_EQ(r[4], std::to_string(top.empty() ? 0 : top.size() + 1));
		EXPECT_EQ(r[5], std::to_string(slash == std::string::npos ? 0 : slash + 1));
		EXPECT_EQ(r[6], std::to_string(file.content_type));
		EXPECT_EQ(r[7], std::to_string(file.encoding));
		EXPECT_EQ(r[8], std::to_string(file.content.size()));
		EXPECT_EQ(r[9], std::to_string(file.content.size() - file.bom));
		EXPECT_EQ(r[10], std::to_string((file.content.size() - file.bom) / 2));
		EXPECT_EQ(r[11], std::to_string(file.bom));
		EXPECT_EQ(r[12], http_date(file.modified, false));
		EXPECT_EQ(r[13], http_date(file.modified, true));
		EXPECT_TRUE(r[14] == hex(file.content)) << "embedded bytes differ";
	}
	EXPECT_EQ(records.size(), files.size());
	if (has_option(param, "-t")) {
		EXPECT_EQ(table.size(), files.size());
		for (const fixture_file& file : files)
			EXPECT_TRUE(table.count(file.path) && table[file.path] == file.content) << file.path.substr(0, 200);
	}
	if (has_option(param, "-M")) {
		// Every file whose name Make and Ninja read is a dependency, by its absolute path.
		std::string dependencies = read_file(dir / "out.d");
		const char* plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./";
		for (const fixture_file& file : files) {
			if (file.path.find_first_not_of(plain) != std::string::npos)
				continue;
			std::string line = " " + dir.path() + "/site/" + file.path;
			EXPECT_TRUE(dependencies.find(line + " \\\n") != std::string::npos
			            || dependencies.compare(dependencies.size() - line.size() - 1, std::string::npos, line + "\n") == 0)
				<< file.path.substr(0, 200);
		}
	}
	// Each all[] array, sorted by sort_all(), holds its directory's subtree.
	std::map<std::string, std::vector<std::string>> arrays_by_directory;
	for (const auto& [label, urls] : arrays)
		arrays_by_directory[top_level_directory(urls.front().substr(1))] = urls;
	for (auto& [directory, urls] : expected_arrays)
		std::sort(urls.begin(), urls.end());
	EXPECT_EQ(arrays.size(), expected_arrays.size());
	EXPECT_EQ(arrays_by_directory, expected_arrays);
}

std::vector<round_trip_case> round_trip_cases()
{
	std::vector<round_trip_case> cases = {
		{"PathLabels", {}, false, "/usr/bin/g++", {"-std=c++20"}},
		{"FlatLabels", {"-f"}, false, "/usr/bin/g++", {"-std=c++20"}},
	};
	for (const char* compiler : {"g++", "clang++"})
		for (bool strict : {false, true})
			for (const char* form : {"Path", "Flat", "Incbin"}) {
				std::string name = std::string("Awkward") + form + (compiler[0] == 'g' ? "Gcc" : "Clang")
					+ (strict ? "Cxx17Pedantic" : "Gnu20");
				std::vector<std::string> mode = strict ? std::vector<std::string>{"-std=c++17", "-pedantic-errors"}
				                                       : std::vector<std::string>{"-std=gnu++20"};
				// Each writer: the words and the -i form with the table, the
				// -i form with the dependency file too.
				std::vector<std::string> options = form[0] == 'F' ? std::vector<std::string>{"-f"}
					: form[0] == 'I'                              ? std::vector<std::string>{"-i", "-M", "out.d", "-t"}
					                                              : std::vector<std::string>{"-t"};
				cases.push_back({name, options, true, std::string("/usr/bin/") + compiler, mode});
			}
	cases.push_back({"IncbinFlat", {"-f", "-i"}, false, "/usr/bin/g++", {"-std=c++20"}});
	cases.push_back({"AwkwardIncbinPartsClang", {"-i3", "-M", "out.d", "-t"}, true, "/usr/bin/clang++",
	                 {"-std=c++17", "-pedantic-errors"}});
	// The records in the data parts (-r), beside their data.
	cases.push_back({"AwkwardRecordPartsGcc", {"-i3", "-r", "-M", "out.d", "-t"}, true, "/usr/bin/g++",
	                 {"-std=c++17", "-pedantic-errors"}});
	cases.push_back({"AwkwardRecordPartsClang", {"-i2", "-r", "-t"}, true, "/usr/bin/clang++", {"-std=gnu++20"}});
	cases.push_back({"AwkwardRecordPartsFlat", {"-f", "-i3", "-r", "-t"}, true, "/usr/bin/g++", {"-std=c++20"}});
	// More parts than the sixteen the streams once had buffers for.
	cases.push_back({"AwkwardRecordPartsMany", {"-i40", "-r", "-t"}, true, "/usr/bin/g++", {"-std=c++20"}});
	// The table split among the parts (-s).
	cases.push_back({"AwkwardSplitTableGcc", {"-i5", "-r", "-s", "out.parts", "-t"}, true, "/usr/bin/g++",
	                 {"-std=c++17", "-pedantic-errors"}});
	cases.push_back({"AwkwardSplitTableClang", {"-i3", "-r", "-s", "out.parts", "-t"}, true,
	                 "/usr/bin/clang++", {"-std=gnu++20"}});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Trees, RoundTrip, testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
