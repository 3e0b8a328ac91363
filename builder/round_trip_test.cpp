// Runs the real tool on a fixture tree, compiles what it generates together
// with a checker that prints every record it can reach through the all[]
// arrays, and compares each record with the file it came from.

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

namespace {

struct fixture_file {
	std::string path; // below the walked directory
	std::string content;
	time_t modified;
	int content_type; // expected HTTP_CONTENT_TYPE value
	int encoding;     // expected TXT_ENCODING value
	size_t bom;
};

std::string random_bytes(size_t size, unsigned seed)
{
	std::mt19937 generator(seed);
	std::string bytes(size, '\0');
	for (char& byte : bytes)
		byte = char(generator());
	return bytes;
}

constexpr int HTML = 91, PLAIN = 96, OCTET = 8, PNG = 80, CSS = 89, JS = 5;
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

// Top-level directories whose arrays hold records, as the checker names them.
const std::vector<std::string> ARRAYS = {"", "img", "_dir", "my_dir", "_hidden"};

void make_tree(const std::string& root)
{
	auto make_parents = [&](const std::string& path) {
		for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
			mkdir((root + "/" + path.substr(0, slash)).c_str(), 0755);
	};
	for (const fixture_file& file : embedded_files()) {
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

std::string checker_source()
{
	std::string source = R"(#include "pch.h"
#include <stdio.h>
static void dump(const char* array, const ko_resource* const* all, size_t length)
{
	for (size_t i = 0; i < length; ++i) {
		const ko_resource* r = all[i];
		printf("%s\t%s\t", array, r->path_root_a);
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
	for (const std::string& array : ARRAYS) {
		std::string scope = array.empty() ? "ko_res::" : "ko_res::" + array + "::";
		source += "\tdump(\"" + array + "\", " + scope + "all, " + scope + "all_length);\n";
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

std::string top_level_array(const std::string& path)
{
	size_t slash = path.find('/');
	if (slash == std::string::npos)
		return "";
	std::string label = path.substr(0, slash);
	for (char& c : label)
		if (!isalnum(static_cast<unsigned char>(c)))
			c = '_';
	if (label[0] < 'A')
		label[0] = '_';
	return label;
}

class RoundTrip : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RoundTrip, EveryRecordHoldsItsFileExactly)
{
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "site").c_str(), 0755), 0);
	make_tree(dir / "site");

	std::vector<std::string> args = GetParam();
	args.insert(args.end(), {"out.cpp", "-d", "site", "*"});
	run_result run = run_tool(args, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	ASSERT_EQ(run.out.find("fail"), std::string::npos) << run.out;
	ASSERT_EQ(run.out.find("warning"), std::string::npos) << run.out;

	write_file(dir / "pch.h", "#include \"consumer/ko_resource.h\"\n#include \"out.h\"\n");
	write_file(dir / "checker.cpp", checker_source());
	run_result compile = run_program("/usr/bin/g++", {"-std=c++20", "-O0", "-Wall", "-Werror", "-I", KO_SOURCE_DIR, "-I", dir.path(),
	                                                  "-o", "checker", "out.cpp", "checker.cpp"},
	                                 dir.path());
	ASSERT_EQ(compile.status, 0) << compile.err.substr(0, 4000);
	run_result check = run_program(dir / "checker", {}, dir.path());
	ASSERT_EQ(check.status, 0) << check.err;

	std::map<std::string, std::vector<std::string>> records; // by URL path
	std::map<std::string, std::vector<std::string>> arrays;  // URL paths, in array order
	std::istringstream lines(check.out);
	for (std::string line; std::getline(lines, line);) {
		std::vector<std::string> fields = split(line, '\t');
		ASSERT_EQ(fields.size(), 15u) << line.substr(0, 200);
		EXPECT_EQ(records.count(fields[1]), 0u) << "in two arrays: " << fields[1];
		arrays[fields[0]].push_back(fields[1]);
		records[fields[1]] = fields;
	}

	std::map<std::string, std::vector<std::string>> expected_arrays;
	for (const fixture_file& file : embedded_files()) {
		SCOPED_TRACE(file.path);
		std::string url = "/" + file.path;
		expected_arrays[top_level_array(file.path)].push_back(url);
		ASSERT_EQ(records.count(url), 1u);
		const std::vector<std::string>& r = records[url];
		EXPECT_EQ(r[0], top_level_array(file.path));
		size_t slash = file.path.rfind('/');
		std::string base = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
		EXPECT_EQ(r[2], code_points(base));
		EXPECT_EQ(r[3], "1");
		EXPECT_EQ(r[4], std::to_string(r[0].empty() ? 0 : r[0].size() + 1));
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
	EXPECT_EQ(records.size(), embedded_files().size());
	for (auto& [array, urls] : expected_arrays)
		std::sort(urls.begin(), urls.end());
	EXPECT_EQ(arrays, expected_arrays) << "each all[] array, sorted by sort_all(), holds its subtree";
}

INSTANTIATE_TEST_SUITE_P(Labels, RoundTrip,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-f"}),
                         [](const auto& info) { return info.param.empty() ? "PathLabels" : "FlatLabels"; });

} // namespace
