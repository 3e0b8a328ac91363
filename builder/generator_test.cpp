// The tool on small trees: the exact text it writes and prints.

#include "builder/ko_resource_builder.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Every run without -q prints this heading first, so tests of the console output begin their
// expected text with it.
const std::string BANNER = ":: resource builder for tovrik  2025-12-25\n\n";
// After the heading, the tool lists the files it opened: the code file, its header and four
// numbered working files, all named from the output's name. Test
// ConsoleShowsNamesOutsideAsciiEscaped shows the same six names derived from another output name.
const std::string OPENED = "<out.cpp>  \n<out.h>  \n<out.1.tmp>\n<out.2.tmp>\n<out.3.tmp>\n<out.4.tmp>\n\n";
// Default time that put() gives each file, so that the date strings in the records, and so the
// expected testdata files, do not depend on when the test runs.
constexpr time_t CHRISTMAS_10H = 1766656800; // Thu, 25 Dec 2025 10:00:00 GMT

// Expected outputs are read from builder/testdata in the source tree, whose location KO_SOURCE_DIR
// supplies.
std::string testdata(const std::string& name)
{
	return read_file(std::string(KO_SOURCE_DIR) + "/builder/testdata/" + name);
}

// Writes a file with all its missing parent directories, then sets its access and modification
// times to `modified`.
void put(const std::string& path, const std::string& content, time_t modified = CHRISTMAS_10H)
{
	// The search starts at index 1 so that an absolute path's leading '/' yields no empty prefix;
	// for "/t/www/img/a.png" it makes "/t", "/t/www" and "/t/www/img". mkdir's failure on
	// directories that already exist is ignored.
	for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
		mkdir(path.substr(0, slash).c_str(), 0755);
	write_file(path, content);
	// Index 0 is the access time and index 1 the modification time; zero nanoseconds let stat's
	// tv_sec match `modified` exactly, which DatesBeyondWhatTheRecordCanShowAreClamped relies on.
	timespec times[2] = {{modified, 0}, {modified, 0}};
	utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The tree behind testdata's example.cpp and example.h: a text file at the top and a binary file
// in a subdirectory, shaping both the top-level namespace img and the root records.
void make_example(const temp_dir& dir)
{
	put(dir / "www/index.html", "hi\n");
	// The explicit length keeps the final NUL byte, which the constructor taking only a C string
	// would drop. Nine bytes pad to two words, the second all zeros, as BigEndianWordsKeepTheRest
	// expects.
	put(dir / "www/img/a.png", std::string("\x89PNG\r\n\x1a\n\0", 9));
}

// The search resumes after the inserted text, so text already replaced is never scanned again,
// even when `to` contains `from`.
std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
	for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
		text.replace(at, from.size(), to);
	return text;
}

TEST(Generator, WorkedExampleByteForByte)
{
	temp_dir dir;
	make_example(dir);
	// The output name comes first; "-d www" makes www the working directory, and "*" then takes
	// every entry in it.
	run_result run = run_tool({"out.cpp", "-d", "www", "*"}, dir.path());
	EXPECT_EQ(run.status, 0);
	// "img" sorts before "index.html", so the subdirectory's listing appears between the root's
	// header and its file.
	EXPECT_EQ(run.out, BANNER + OPENED + "cd [www]\n[.]\n\n[img/]\n img/a.png\n\n index.html\n\n\n[finished]\n");
	EXPECT_EQ(read_file(dir / "out.cpp"), testdata("example.cpp"));
	EXPECT_EQ(read_file(dir / "out.h"), testdata("example.h"));
}

// With -b each word holds its bytes most significant first. "hi\n" is 0x00000000000a6968 in the
// default order and 0x68690a0000000000 with -b; everything else in example.cpp stays the same.
TEST(Generator, BigEndianWordsKeepTheRest)
{
	temp_dir dir;
	make_example(dir);
	ASSERT_EQ(run_tool({"-q", "-b", "out.cpp", "-d", "www", "*"}, dir.path()).status, 0);
	std::string expected = testdata("example.cpp");
	expected = replace_all(expected, "0x0a1a0a0d474e5089, 0x0000000000000000", "0x89504e470d0a1a0a, 0x0000000000000000");
	expected = replace_all(expected, "0x00000000000a6968", "0x68690a0000000000");
	EXPECT_EQ(read_file(dir / "out.cpp"), expected);
}

// Each of the three spellings drops the directory from the record's name, but the record stays in
// namespace img; only the name, its self-references and its all[] entry change.
TEST(Generator, FlatLabelsNameRecordsByFileName)
{
	for (const char* option : {"-f", "-h", "-hierarchy"}) {
		temp_dir dir;
		make_example(dir);
		ASSERT_EQ(run_tool({"-q", option, "out.cpp", "-d", "www", "*"}, dir.path()).status, 0);
		std::string cpp = testdata("example.cpp");
		cpp = replace_all(cpp, "const ko_resource img_a_png", "const ko_resource a_png");
		cpp = replace_all(cpp, "img_a_png.", "a_png.");
		cpp = replace_all(cpp, "&img::img_a_png", "&img::a_png");
		EXPECT_EQ(read_file(dir / "out.cpp"), cpp) << option;
		EXPECT_EQ(read_file(dir / "out.h"), replace_all(testdata("example.h"), "img_a_png", "a_png")) << option;
	}
}

// The tool skips "~", "_", "..x", ".DS_Store", "x.aps", "x.rc", "resource.h", "resource1.h" and
// "resources.h", while "Resource.h", "x.RC" and "x.Aps" are kept, so the match is case-sensitive.
// "_x" and ".hidden" are also embedded.
TEST(Generator, EntriesInByteOrderWithSkippedNames)
{
	temp_dir dir;
	for (const char* name : {"b.txt", "C.txt", "a/x.txt", "~", "_", "..x", ".hidden", "_x", ".DS_Store", "x.aps",
	                         "x.rc", "resource.h", "resource1.h", "resources.h", "x.h", "Resource.h", "x.RC", "x.Aps"})
		put(dir / ("src/" + std::string(name)), "x");
	run_result run = run_tool({"out.cpp", "src/"}, dir.path());
	EXPECT_EQ(run.status, 0);
	// Entries come in byte order: '.' < 'C' < 'R' < '_' < 'a' < 'b' < 'x', so the subdirectory a/
	// is listed between "_x" and "b.txt".
	EXPECT_EQ(run.out, BANNER + OPENED
	                       + "[src/]\n src/.hidden\n src/C.txt\n src/Resource.h\n src/_x\n\n[src/a/]\n src/a/x.txt\n\n"
	                         " src/b.txt\n src/x.Aps\n src/x.RC\n src/x.h\n\n\n[finished]\n");
}

TEST(Generator, SourceDirectoryNamesItsEntriesBelowIt)
{
	temp_dir dir;
	put(dir / "www/img/a.png", "png");
	for (const char* source : {"www/", "www"}) {
		ASSERT_EQ(run_tool({"-q", "out.cpp", source}, dir.path()).status, 0);
		std::string cpp = read_file(dir / "out.cpp");
		// The top-level namespace is www's subdirectory img.
		EXPECT_NE(cpp.find("\t\tconst ko_resource www_img_a_png =\n"), std::string::npos) << source;
		// The offsets count into the path without its slash: 4 is the length of "www/" and 8 of
		// "www/img/", leaving "img/a.png" and "a.png".
		EXPECT_NE(cpp.find("\t\t\t\"/www/img/a.png\",\n"
		                   "\t\t\twww_img_a_png.path_root_a + 1,\n"
		                   "\t\t\twww_img_a_png.path_a + 4,\n"
		                   "\t\t\twww_img_a_png.path_a + 8,\n"),
		          std::string::npos)
			<< source;
		EXPECT_NE(cpp.find("&img::www_img_a_png,"), std::string::npos) << source;
	}
}

// A file given directly lands in the root namespace; a missing source is reported with errno 2,
// ends the run with status 2, and the run carries on.
TEST(Generator, SourceFileIsEmbeddedAtTheRoot)
{
	temp_dir dir;
	put(dir / "dir/page.htm", "<p>");
	run_result run = run_tool({"out.cpp", "dir/page.htm", "missing", "-d", "dir", "page.htm"}, dir.path());
	EXPECT_EQ(run.status, 2);
	EXPECT_EQ(run.out, BANNER + OPENED
	                       + "[dir/page.htm]\n dir/page.htm\n[missing]\nh_dir(missing) failed: 2\ncd [dir]\n[page.htm]\n"
	                         " page.htm\n\n[finished]\n");
	std::string cpp = read_file(dir / "out.cpp");
	// The label comes from the path as given: "dir/page.htm" gives dir_page_htm, while "page.htm"
	// after "-d dir" gives page_htm, and both sit in the root's all[].
	EXPECT_NE(cpp.find("\tconst ko_resource dir_page_htm =\n"), std::string::npos);
	EXPECT_NE(cpp.find("\t\t&dir_page_htm,\n\t\t&page_htm,\n"), std::string::npos);
	EXPECT_NE(cpp.find("\t\tHTTP_CONTENT_TYPE_TEXT_HTML,\n"), std::string::npos);
}

// "empty" has only a skipped .rc file, so its namespace stays empty with no all[]; "full" has no
// files of its own, but its all[] lists the record of its subdirectory deep.
TEST(Generator, NamespaceWithoutRecordsHasNoArray)
{
	temp_dir dir;
	put(dir / "site/empty/only.rc", "x");
	put(dir / "site/full/deep/a.txt", "a");
	ASSERT_EQ(run_tool({"-q", "out.cpp", "-d", "site", "*"}, dir.path()).status, 0);
	EXPECT_EQ(read_file(dir / "out.h"), "namespace ko_res\n{\n"
	                                    "\n\tnamespace empty\n\t{\n\t}\n\n"
	                                    "\tnamespace full\n\t{\n"
	                                    "\t\tnamespace deep\n\t\t{\n"
	                                    "\t\t\textern const ko_resource full_deep_a_txt;\n"
	                                    "\t\t}\n\n"
	                                    "\n\t\textern const ko_resource * all[];\n\t\textern const size_t all_length;\n"
	                                    "\t}\n\n"
	                                    "}\n\n\n");
	std::string cpp = read_file(dir / "out.cpp");
	size_t records = cpp.find("namespace ko_res\n{\n");
	ASSERT_NE(records, std::string::npos);
	// The three numbers after the encoding are the file's size twice and half of it rounded down,
	// 1, 1 and 0 here, as FileOfFourGibibytesAndMoreKeepsItsSize shows with larger numbers. The
	// date appears once as is and once in lower case.
	EXPECT_EQ(cpp.substr(records),
	          "namespace ko_res\n{\n"
	          "namespace empty\n\t{\n\t}\n\n"
	          "\tnamespace full\n\t{\n"
	          "\t\tnamespace deep\n\t\t{\n"
	          "\t\t\tconst ko_resource full_deep_a_txt =\n\t\t\t{\n"
	          "\t\t\t\tL\"a.txt\",\n\t\t\t\t\"/full/deep/a.txt\",\n"
	          "\t\t\t\tfull_deep_a_txt.path_root_a + 1,\n\t\t\t\tfull_deep_a_txt.path_a + 5,\n"
	          "\t\t\t\tfull_deep_a_txt.path_a + 10,\n\t\t\t\tHTTP_CONTENT_TYPE_TEXT_PLAIN,\n"
	          "\t\t\t\tTXT_ENCODING_ANSI,\n\t\t\t\t1,\n\t\t\t\t1,\n\t\t\t\t0,\n"
	          "\t\t\t\t(const char * const)ko_res_data::full_deep_a_txt,\n\t\t\t\tfull_deep_a_txt.data + 0,\n"
	          "\t\t\t\t\"Thu, 25 Dec 2025 10:00:00 GMT\",\n\t\t\t\t\"thu, 25 dec 2025 10:00:00 gmt\",\n"
	          "\t\t\t};\n\n"
	          "\t\t}\n\n"
	          "\n\t\tconst ko_resource * all[] =\n\t\t{\n\t\t\t&full::deep::full_deep_a_txt,\n\t\t};\n\n"
	          "\t\tconst size_t all_length = ARRAYSIZE(all);\n"
	          "\t}\n\n"
	          "\n\tvoid sort_all()\n\t{\n"
	          "\t\tqsort(full::all, full::all_length, sizeof(*full::all), ko_res_compare);\n"
	          "\t}\n"
	          "}\n\n\n");
}

// A directory holding only directories prints a single empty line before the first subdirectory's
// listing.
TEST(Generator, DirectoryOfDirectoriesPrintsOneEmptyLine)
{
	temp_dir dir;
	put(dir / "site/a/x.txt", "x");
	put(dir / "site/b/y.txt", "y");
	run_result run = run_tool({"out.cpp", "site/"}, dir.path());
	EXPECT_EQ(run.out, BANNER + OPENED
	                       + "[site/]\n\n[site/a/]\n site/a/x.txt\n\n[site/b/]\n site/b/y.txt\n\n\n[finished]\n");
}

TEST(Generator, EmptyFileGivesOneWordOfZeros)
{
	temp_dir dir;
	put(dir / "empty", "");
	ASSERT_EQ(run_tool({"-q", "out.cpp", "empty"}, dir.path()).status, 0);
	std::string cpp = read_file(dir / "out.cpp");
	// An array of no words is no C++ (only GNU's); the record still says 0 bytes.
	EXPECT_NE(cpp.find("\tuint64_t empty[1] =\n\t{\n\t\t0x0000000000000000\n\t};\n\n"), std::string::npos);
	// The three size fields of the record are all 0 even though the array holds one word.
	EXPECT_NE(cpp.find("\t\t0,\n\t\t0,\n\t\t0,\n"), std::string::npos);
}

TEST(Generator, ChunksJoinIntoOneListOfWords)
{
	temp_dir dir;
	// 2 MiB + 1 bytes give 262144 full words plus one word holding the last byte: 262145.
	put(dir / "big.bin", std::string(2 * 1024 * 1024 + 1, 'z'));
	ASSERT_EQ(run_tool({"-q", "out.cpp", "big.bin"}, dir.path()).status, 0);
	std::string cpp = read_file(dir / "out.cpp");
	size_t open = cpp.find("\tuint64_t big_bin[262145] =\n\t{\n\t\t");
	ASSERT_NE(open, std::string::npos);
	size_t close = cpp.find("\n\t};", open);
	std::string words = cpp.substr(open, close - open);
	size_t breaks = 0;
	// Each ",\n\t\t" is one line break between words, so this counts the lines of the array minus
	// one.
	for (size_t at = words.find(",\n\t\t"); at != std::string::npos; at = words.find(",\n\t\t", at + 1))
		++breaks;
	EXPECT_EQ(breaks, 262144u / 400); // the count restarts with the second chunk
	// Three words of 18 characters and two ", " separators make the 58 characters; the last word
	// has the lone 'z' (0x7a) in its lowest byte and zeros above.
	EXPECT_EQ(words.substr(words.size() - 58),
	          "0x7a7a7a7a7a7a7a7a, 0x7a7a7a7a7a7a7a7a, 0x000000000000007a");
}

TEST(Generator, NamesOutsidePrintableAsciiPrintEscaped)
{
	temp_dir dir;
	put(dir / "caf\xC3\xA9.txt", "x");
	run_result run = run_tool({"out.cpp", "caf\xC3\xA9.txt"}, dir.path());
	// The console escapes each byte outside printable ASCII, while the code file keeps the raw
	// bytes in both the wide name and the URL.
	EXPECT_EQ(run.out, BANNER + OPENED + "[caf\\xc3\\xa9.txt]\n caf\\xc3\\xa9.txt\n\n[finished]\n");
	EXPECT_NE(read_file(dir / "out.cpp").find("\t\tL\"caf\xC3\xA9.txt\",\n\t\t\"/caf\xC3\xA9.txt\",\n"), std::string::npos);
}

} // namespace

namespace {

TEST(Generator, DevicesAndLinksThatCannotBeEmbeddedAreReported)
{
	temp_dir dir;
	put(dir / "site/dir/x.txt", "x");
	put(dir / "site/z.txt", "z");
	ASSERT_EQ(symlink("dir", (dir / "site/link-to-dir").c_str()), 0);
	ASSERT_EQ(symlink("nowhere", (dir / "site/dangling").c_str()), 0);
	// Devices are tried as files and refused for lack of a size; the whole run ends with status 2,
	// yet the readable files are still embedded.
	run_result run = run_tool({"out.cpp", "/dev/null", "/dev/zero", "site/"}, dir.path());
	EXPECT_EQ(run.status, 2);
	// The dangling link cannot be opened (errno 2), and the link to a directory is not walked as a
	// directory but fails as a file to read. "dangling" sorts before "dir/", and "link-to-dir"
	// after it.
	EXPECT_EQ(run.out, BANNER + OPENED
	                       + "[/dev/null]\n /dev/null\nfailed to get file size of h_src\n"
	                         "[/dev/zero]\n /dev/zero\nfailed to get file size of h_src\n"
	                         "[site/]\n"
	                         "open(site/dangling)\n   ^ERROR: 2, No such file or directory\n\n"
	                         "cannot open SRC [site/dangling]\n\n"
	                         "[site/dir/]\n site/dir/x.txt\n\n"
	                         " site/link-to-dir\ncannot read h_src\n"
	                         " site/z.txt\n\n\n[finished]\n");
	std::string header = read_file(dir / "out.h");
	EXPECT_NE(header.find("extern const ko_resource site_z_txt;"), std::string::npos);
	EXPECT_NE(header.find("extern const ko_resource site_dir_x_txt;"), std::string::npos);
}

} // namespace

namespace {

TEST(Generator, NamedPipesAndSocketsAreReportedNotWaitedFor)
{
	temp_dir dir;
	put(dir / "site/a.txt", "a");
	put(dir / "site/z.txt", "z");
	ASSERT_EQ(mkfifo((dir / "site/pipe").c_str(), 0644), 0);
	// Binding a Unix socket to a path leaves a socket file in the tree for the tool to meet.
	int sock = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	std::string socket_path = dir / "site/sock";
	// sun_path is a fixed-size array, so the path and its terminator must fit before strcpy.
	ASSERT_LT(socket_path.size(), sizeof address.sun_path);
	strcpy(address.sun_path, socket_path.c_str());
	ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

	// A run that waited for a writer would be ended by the timeout.
	run_result run = run_program("/usr/bin/timeout", {"20", KO_RESOURCE_BUILDER_EXE, "out.cpp", "site/", "site/pipe"},
	                             dir.path());
	close(sock);
	EXPECT_EQ(run.status, 2);
	// The FIFO and the socket are both refused with errno 6, once while walking site/ and once
	// more when the FIFO is named as a source.
	std::string refused = "open(site/pipe)\n   ^ERROR: 6, No such device or address\n\ncannot open SRC [site/pipe]\n";
	EXPECT_EQ(run.out, BANNER + OPENED + "[site/]\n site/a.txt\n" + refused
	                       + "open(site/sock)\n   ^ERROR: 6, No such device or address\n\ncannot open SRC [site/sock]\n"
	                         " site/z.txt\n\n[site/pipe]\n"
		+ refused + "\n[finished]\n");
	// Neither the FIFO nor the socket leaves a record or declaration in the header.
	EXPECT_EQ(read_file(dir / "out.h").find("pipe"), std::string::npos);
}

} // namespace

namespace {

TEST(Generator, SourceDirectoryWrittenWithDotsListsAsItself)
{
	temp_dir dir;
	put(dir / "www/index.html", "hi\n");
	// The output of the plain spelling "www/" is the reference that every dotted spelling must
	// reproduce byte for byte.
	ASSERT_EQ(run_tool({"-q", "plain.cpp", "www/"}, dir.path()).status, 0);
	std::string plain = read_file(dir / "plain.cpp");
	for (const char* source : {"www/.", "./www", "www//", "./www/./"}) {
		run_result run = run_tool({"-q", "out.cpp", source}, dir.path());
		EXPECT_EQ(run.status, 0) << source;
		EXPECT_EQ(read_file(dir / "out.cpp"), plain) << source;
	}
	// The working directory, however it is written, names its entries alone.
	put(dir / "page.htm", "<p>");
	for (const char* source : {"*", ".", "./", "./."}) {
		ASSERT_EQ(run_tool({"-q", "out.cpp", "-d", "www", source}, dir.path()).status, 0) << source;
		// The URL has no directory prefix, unlike the "/www/..." records that a source named www/
		// produces.
		EXPECT_NE(read_file(dir / "out.cpp").find("\t\t\"/index.html\",\n"), std::string::npos) << source;
	}
}

TEST(Generator, ConsoleShowsNamesOutsideAsciiEscaped)
{
	temp_dir dir;
	put(dir / "d\xC3\xB6/a.txt", "a");
	// Both the output name and the directory after -d are printed escaped, and each of the six
	// derived file names is too.
	run_result run = run_tool({"\xC3\xB6.cpp", "-d", "d\xC3\xB6", "*"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, BANNER
	                       + "<\\xc3\\xb6.cpp>  \n<\\xc3\\xb6.h>  \n<\\xc3\\xb6.1.tmp>\n<\\xc3\\xb6.2.tmp>\n"
	                         "<\\xc3\\xb6.3.tmp>\n<\\xc3\\xb6.4.tmp>\n\ncd [d\\xc3\\xb6]\n[.]\n a.txt\n\n\n[finished]\n");
}

TEST(Generator, OutputInsideTheSourceTreeIsNotEmbedded)
{
	temp_dir dir;
	put(dir / "www/index.html", "hi\n");
	// The second run meets the first run's output in the tree; neither embeds it.
	for (int run = 0; run < 2; ++run)
		ASSERT_EQ(run_tool({"-q", "www/out.cpp", "www/"}, dir.path()).status, 0);
	std::string header = read_file(dir / "www/out.h");
	EXPECT_NE(header.find("www_index_html"), std::string::npos);
	EXPECT_EQ(header.find("www_out"), std::string::npos) << header;
	// Nor through standard output redirected into the tree.
	run_result piped = run_program("/bin/sh", {"-c", std::string(KO_RESOURCE_BUILDER_EXE) + " -q - www/ > www/piped.cpp"},
	                               dir.path());
	EXPECT_EQ(piped.status, 0);
	EXPECT_EQ(read_file(dir / "www/piped.cpp").find("www_piped_cpp"), std::string::npos);
}

TEST(Generator, DatesBeyondWhatTheRecordCanShowAreClamped)
{
	// tmpfs keeps any time; most disk file systems stop at some year.
	if (access("/dev/shm", W_OK) != 0)
		GTEST_SKIP() << "no /dev/shm";
	// The directory is made on tmpfs so that the extreme times below can be set at all.
	temp_dir dir("/dev/shm");
	struct {
		const char* file;
		time_t modified;
		const char* date;
	} cases[] = {
		{"year10000.txt", 253402300800, "Fri, 31 Dec 9999 23:59:59 GMT"},
		{"far.txt", 67768036191676799, "Fri, 31 Dec 9999 23:59:59 GMT"},
		{"before0.txt", -62167219201, "Sat, 1 Jan 0000 0:00:00 GMT"},
		{"before1970.txt", -1, "Wed, 31 Dec 1969 23:59:59 GMT"},
	};
	for (const auto& c : cases) {
		put(dir / ("site/" + std::string(c.file)), "x", c.modified);
		struct stat status;
		ASSERT_EQ(stat((dir / ("site/" + std::string(c.file))).c_str(), &status), 0);
		// If any one time was not kept, the whole test is skipped, since its record's date would
		// not be the one expected.
		if (status.st_mtim.tv_sec != c.modified)
			GTEST_SKIP() << "this file system cannot keep the time " << c.modified;
	}
	ASSERT_EQ(run_tool({"-q", "out.cpp", "site/"}, dir.path()).status, 0);
	std::string cpp = read_file(dir / "out.cpp");
	for (const auto& c : cases) {
		std::string file = c.file;
		size_t record = cpp.find("\"/site/" + file + "\"");
		ASSERT_NE(record, std::string::npos) << file;
		// The next line starting with two tabs and a quote after the path is the date line; adding
		// 3 skips the tabs and the quote.
		EXPECT_EQ(cpp.substr(cpp.find("\t\t\"", record + 1) + 3, strlen(c.date)), c.date) << file;
	}
}

// The record of a file of 4 GiB and more: its sizes are 64-bit. Its ten
// gigabytes of words go to /dev/null; the record stream is read after it
// was joined to them.
TEST(Generator, FileOfFourGibibytesAndMoreKeepsItsSize)
{
	temp_dir dir;
	// 4 GiB + 3 is 4294967299 bytes, which would become 3 if cut to 32 bits.
	const off_t size = (off_t(4) << 30) + 3;
	int fd = open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	// Writing three bytes at the end makes a sparse file of the full size without writing 4 GiB.
	ASSERT_EQ(pwrite(fd, "end", 3, size - 3), 3);
	close(fd);
	run_result run = run_forked([&] {
		int null_device = open("/dev/null", O_WRONLY);
		// Standard output goes to /dev/null so the gigabytes of words written to "-" are thrown
		// away; statuses 2 and 3 tell setup failures apart from the builder's own.
		if (chdir(dir.path().c_str()) != 0 || dup2(null_device, STDOUT_FILENO) == -1)
			return 2;
		ko_resource_builder builder;
		builder.quiet = true;
		if (builder.open_dst("-", false) != 0)
			return 3;
		builder.search("big.bin", 0);
		builder.close();
		std::string records(1 << 16, '\0');
		// The record stream is rewound after close() and its first 64 KiB are read; the resize
		// keeps only the bytes actually read.
		builder.h_dst_1_res.seek(0, SEEK_SET);
		records.resize(size_t(builder.h_dst_1_res.read(records.data(), records.size())));
		write_file(dir / "records.txt", records);
		return builder.exit_status();
	});
	EXPECT_EQ(run.status, 0);
	std::string records = read_file(dir / "records.txt");
	// The size appears twice, then half of it rounded down: 4294967299 / 2 gives 2147483649.
	EXPECT_NE(records.find("\t\t4294967299,\n\t\t4294967299,\n\t\t2147483649,\n"), std::string::npos) << records;
}

TEST(Generator, StandardErrorClosedKeepsTheConsoleOutOfTheCode)
{
	temp_dir dir;
	put(dir / "site/a.txt", "a");
	// "2>&-" closes standard error, and a file the tool opens afterwards can receive descriptor 2,
	// so console text written there could end up in the code.
	run_result run = run_program("/bin/sh", {"-c", std::string(KO_RESOURCE_BUILDER_EXE) + " - site/ 2>&-"}, dir.path());
	EXPECT_EQ(run.status, 0);
	// The generated code begins with this 17-character include, so the first bytes of standard
	// output are code and not console text.
	EXPECT_EQ(run.out.substr(0, 17), "#include \"pch.h\"\n");
	EXPECT_EQ(run.out.find("finished"), std::string::npos);
	EXPECT_EQ(run.out.find("site/a.txt\n"), std::string::npos);
}

} // namespace

namespace {

// -l: ko_res_arrays lists every all[] array written, so that ko_res_find()
// finds every record and nothing else; in each data form, and where arrays
// are left out (a directory of no files) or a top-level label is taken twice.
TEST(ArrayIndex, KoResFindFindsEveryRecordThroughTheIndex)
{
	struct {
		const char* name;
		std::vector<std::string> files;
		std::string index; // the lines between the braces
	} trees[] = {
		{"root and directories", {"x.txt", "a/y.txt", "b/c/z.txt"},
		 "\t{ko_res::a::all, &ko_res::a::all_length},\n\t{ko_res::b::all, &ko_res::b::all_length},\n"
		 "\t{ko_res::all, &ko_res::all_length},\n"},
		{"directories alone", {"a/y.txt", "empty/only.rc"}, "\t{ko_res::a::all, &ko_res::a::all_length},\n"},
		{"root alone", {"x.txt"}, "\t{ko_res::all, &ko_res::all_length},\n"},
		{"nothing", {"empty/only.rc"}, ""},
		{"a label taken twice", {"a-b/y.txt", "a_b/z.txt"}, ""},
	};
	// The program prints the index's length, then 1 or 0 for each path, depending on whether
	// ko_res_find() returned a record.
	const char* const FINDER = "int main(int argc, char** argv)\n{\n"
	                           "\tprintf(\"%zu\", ko_res_arrays_length);\n"
	                           "\tfor (int i = 1; i < argc; ++i)\n"
	                           "\t\tprintf(\" %d\", ko_res_find(argv[i]) != nullptr);\n}\n";
	for (const auto& tree : trees)
		for (const char* form : {"", "-i", "-i2"}) {
			SCOPED_TRACE(std::string(tree.name) + " " + form);
			temp_dir dir;
			std::vector<std::string> paths;
			for (const std::string& file : tree.files) {
				put(dir / ("site/" + file), file);
				// The tool skips .rc files, so they are not among the paths that must be found.
				if (file.find(".rc") == std::string::npos)
					paths.push_back("/" + file);
			}
			// The last path is never embedded, so its lookup must give 0.
			paths.push_back("/absent.txt");
			std::vector<std::string> args = {"-q"};
			if (*form)
				args.push_back(form);
			args.insert(args.end(), {"-l", "out.cpp", "-d", "site", "*"});
			run_result run = run_tool(args, dir.path());
			ASSERT_EQ(run.status, 0) << run.out;
			std::string code = read_file(dir / "out.cpp");
			if (std::string(tree.name) != "a label taken twice") {
				// With no arrays, the index is one zero-filled element with length 0, because an
				// array of no elements is not standard C++.
				std::string expected = tree.index.empty()
					? "const ko_res_array ko_res_arrays[1] = {};\nconst size_t ko_res_arrays_length = 0;\n"
					: "const ko_res_array ko_res_arrays[] = {\n" + tree.index
						+ "};\nconst size_t ko_res_arrays_length = ARRAYSIZE(ko_res_arrays);\n";
				EXPECT_EQ(code.substr(code.find("const ko_res_array")), expected);
			}
			std::string found = compile_and_run(dir, generated_units(dir, "out"), "#include \"out.h\"\n", FINDER, paths);
			std::string expected;
			for (size_t i = 0; i + 1 < paths.size(); ++i)
				expected += " 1";
			// Skipping up to the first space drops the printed length; each embedded path must
			// answer 1 and the absent one 0.
			EXPECT_EQ(found.substr(found.find(' ')), expected + " 0");
		}
}

TEST(ArrayIndex, OnlyForTheWholeSetWithoutAName)
{
	temp_dir dir;
	put(dir / "site/x.txt", "x");
	for (std::vector<std::string> args : {std::vector<std::string>{"-a", "-l", "out.cpp", "site"},
	                                      std::vector<std::string>{"-n", "admin", "-l", "out.cpp", "site"}}) {
		run_result run = run_tool(args, dir.path());
		// Both -a and a set name given with -n are refused with status 1 before any output file is
		// created.
		EXPECT_EQ(run.status, 1);
		EXPECT_NE(run.out.find("-l indexes the all[] arrays of the set without a name"), std::string::npos) << run.out;
		EXPECT_FALSE(exists(dir / "out.cpp"));
	}
}

} // namespace

namespace {

// One data part per 1,500 files, never fewer than 8 nor more than -iN takes.
TEST(Generator, PartsForASetGrowWithItsFiles)
{
	struct sizes {
		size_t files;
		unsigned parts;
	};
	// Worked numbers: 12000/1500 = 8; 12001 needs 9; 100000/1500 = 66.7 gives 67; 384001 gives
	// 257; 10000000 would be 6667 but is clamped to 4096, and 0 rises to 8.
	for (sizes c : {sizes{0, 8}, sizes{12000, 8}, sizes{12001, 9}, sizes{18000, 12}, sizes{100000, 67},
	                sizes{384001, 257}, sizes{1000000, 667}, sizes{6144000, 4096}, sizes{10000000, 4096}})
		EXPECT_EQ(ko_resource_builder::parts_for(c.files), c.parts) << c.files << " files";
}

// The most parts -iN takes, each open with its directory while the run
// lasts, under the limit of open files that many systems give a shell.
TEST(Generator, EveryPartIsWrittenUnderACommonLimitOfOpenFiles)
{
	constexpr unsigned PARTS = ko_resource_builder::MAX_DATA_PARTS;
	rlimit before;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
	// Each part holds two descriptors, its file and its directory, and the tool needs some beside
	// them; below that hard limit, no soft limit could let the run succeed.
	if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 2 * PARTS + 64)
		GTEST_SKIP() << "the hard limit of open files is " << before.rlim_max;
	temp_dir dir;
	make_example(dir);
	// Only the soft limit drops to 1024, a common shell default; the tool has to raise it itself,
	// up to the unchanged hard limit.
	rlimit common = {1024, before.rlim_max};
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &common), 0);
	run_result run = run_tool({"-q", "-i" + std::to_string(PARTS), "-r", "-s", "out.parts", "-t", "out.cpp", "-d", "www", "*"},
	                          dir.path());
	// The old limit is restored before any ASSERT, since a failing ASSERT leaves the test at once
	// and the lowered limit would stay for the tests that follow.
	setrlimit(RLIMIT_NOFILE, &before);
	ASSERT_EQ(run.status, 0) << run.out;
	// All the data parts are generated, plus two more units, the table part among them.
	EXPECT_EQ(generated_units(dir, "out").size(), PARTS + 2);
	EXPECT_NE(read_file(dir / ("out.data" + std::to_string(PARTS - 1) + ".cpp")).find("// Data for the assembler"),
	          std::string::npos);
	EXPECT_NE(read_file(dir / "out.table.cpp").find("const ko_asset_set ko_assets"), std::string::npos);
}

// -s writes the number the set asks for, and leaves the file as it was
// (its time too) when the number did not change.
TEST(Generator, PartCountFileIsWrittenOnlyWhenItChanges)
{
	temp_dir dir;
	make_example(dir);
	// The stale count 11 must be replaced: the example's two files need parts_for(2) = 8.
	write_file(dir / "out.parts", "11\n");
	run_result run = run_tool({"-q", "-i2", "-r", "-s", "out.parts", "-t", "out.cpp", "-d", "www", "*"}, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	EXPECT_EQ(read_file(dir / "out.parts"), "8\n");
	// The file gets an old time, so a rewrite would show as a newer modification time.
	timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, (dir / "out.parts").c_str(), long_ago, 0), 0);
	run = run_tool({"-q", "-i2", "-r", "-s", "out.parts", "-t", "out.cpp", "-d", "www", "*"}, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	struct stat status;
	ASSERT_EQ(stat((dir / "out.parts").c_str(), &status), 0);
	EXPECT_EQ(status.st_mtim.tv_sec, 1000000000) << "unchanged: the build must not configure again";
	// -s is refused with status 1 when -r is not given.
	EXPECT_EQ(run_tool({"-q", "-i2", "-s", "out.parts", "-t", "out.cpp", "-d", "www", "*"}, dir.path()).status, 1)
		<< "-s without -r";
}

} // namespace

namespace {

// The number is the set's: 12,000 files fit in 8 parts, one more asks for 9.
TEST(Generator, PartCountFileCountsTheFilesEmbedded)
{
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "www").c_str(), 0755), 0);
	// 120 directories of 100 files make exactly 12000 files, the most that 8 parts hold at 1500
	// each.
	for (int d = 0; d < 120; ++d) {
		std::string directory = dir / ("www/d" + std::to_string(d));
		ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
		for (int f = 0; f < 100; ++f)
			write_file(directory + "/" + std::to_string(f) + ".txt", "x");
	}
	std::vector<std::string> args = {"-q", "-i8", "-r", "-s", "out.parts", "-t", "out.cpp", "-d", "www", "*"};
	ASSERT_EQ(run_tool(args, dir.path()).status, 0);
	EXPECT_EQ(read_file(dir / "out.parts"), "8\n");
	// One more file makes 12001, and the ceiling of 12001 / 1500 is 9.
	write_file(dir / "www/one-more.txt", "x");
	ASSERT_EQ(run_tool(args, dir.path()).status, 0);
	EXPECT_EQ(read_file(dir / "out.parts"), "9\n");
}

} // namespace
