/*
 * Tests of the builder's command line and output handling, each run on a temporary directory,
 * comparing the exit status, standard output and error, and the files left behind. The string
 * constants are the exact texts the runs produce: the banner, the usage text that help() prints,
 * complete and appended empty outputs, and the lines listing the opened files. Parameterized
 * suites cover command lines that end in the usage text. Single tests cover appending, standard
 * output as target, directory changes, refusals to overwrite, and the exit status for each kind of
 * failure.
 */
#include "builder/ko_resource_builder.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed first by every run that is not quiet, and also the start of the usage text.
const std::string BANNER = ":: resource builder for tovrik  2025-12-25\n\n";
// What help() writes to standard output; each usage error expects it whole, followed by a message
// naming the argument.
const std::string USAGE = BANNER
	+ "::usage::\n"
	  "\tko_resource_builder [-a] [-f] [-h] <target.cpp> [-d dir] <source 1-n>\n"
	  "\t-q  quiet\n"
	  "\t-a  append\n"
	  "\t-b  use big endianess output\n"
	  "\t-d  change directory to dir\n"
	  "\t-f  use flat labels\n"
	  "\t-h  use hierarchy structure, implies -f\n\n"
	  "::options:: before the target, in this order\n"
	  "\t-q           quiet: print failures and warnings only\n"
	  "\t-a           append to the code file and header (no all[] arrays, no sort_all())\n"
	  "\t-b           big-endian data words\n"
	  "\t-f, -h       label records by file name alone\n"
	  "\t-i, -iN      data included by the assembler (GCC and Clang); in N parts (1 to 4096)\n"
	  "\t-r           with -iN: each file's record in its data part, not in the code file\n"
	  "\t-s file      with -iN -r -t: the table in the data parts too; file gets the number of parts the set asks for\n"
	  "\t-u           leave the header and data parts as they are when unchanged\n"
	  "\t-M depfile   also write a Make dependency file\n"
	  "\t-n name      put the generated code in namespace name\n"
	  "\t-t           also write the set's table, ko_assets\n"
	  "\t-z dir       with -t: embed the compressed copies that ko_compress keeps in dir\n"
	  "\t-P rule      with -t, repeatable: how a server answers beyond the files: fallback=PATH,\n"
	  "\t             fallback-include=GLOB, fallback-exclude=GLOB, error=STATUS=PATH, cache=GLOB=VALUE,\n"
	  "\t             cache-hashed=VALUE, cache-default=VALUE\n"
	  "\t-l           also define ko_res_arrays, the index of the all[] arrays that ko_res_find() searches\n"
	  "::directives:: among the sources, for the sources after them\n"
	  "\t-d dir       change the working directory\n"
	  "\t-x glob      leave out the files and directories that glob matches\n"
	  "\t-p prefix    begin the URL paths with prefix\n"
	  "\t-m ext=type  give files with the extension ext the content type type\n\n";

// A complete run with no sources: the include line, an empty data namespace, and ko_res holding an
// empty sort_all().
const std::string EMPTY_CPP = "#include \"pch.h\"\n\n\n"
                              "namespace ko_res_data\n{\n}\n\n\n"
                              "namespace ko_res\n{\n"
                              "\n\tvoid sort_all()\n\t{\n\t}\n"
                              "}\n\n\n";
const std::string EMPTY_H = "namespace ko_res\n{\n}\n\n\n";
// Without the all[] arrays (appending runs) there is no sort_all() either.
const std::string EMPTY_APPENDED_CPP = "namespace ko_res_data\n{\n}\n\n\nnamespace ko_res\n{\n}\n\n\n";

// The console lines of an opened target: the code file and header, each with a mark that is a
// space by default and '+' in the appending tests, then four temporary streams.
std::string opened_lines(const std::string& stem, char cpp_mark = ' ', char h_mark = ' ')
{
	return "<" + stem + ".cpp> " + cpp_mark + "\n<" + stem + ".h> " + h_mark + "\n<" + stem + ".1.tmp>\n<" + stem
		+ ".2.tmp>\n<" + stem + ".3.tmp>\n<" + stem + ".4.tmp>\n\n";
}

// Both match entry.cpp: "\n[finished]" plus a newline, and the two prints of failed().
const std::string FINISHED = "\n[finished]\n";
const std::string FAILED = "\n[FAILED]\n\n";

struct usage_case {
	std::vector<std::string> args;
	int status;
};

// Lets GoogleTest show a failing case by its arguments.
void PrintTo(const usage_case& c, std::ostream* out)
{
	*out << c.args.size() << " arguments";
	for (const std::string& arg : c.args)
		*out << " " << arg;
}

class EntryUsage : public testing::TestWithParam<usage_case> {};

// A run that stops at the usage text prints only USAGE, leaves standard error empty and creates no
// file.
TEST_P(EntryUsage, IncompleteCommandLinePrintsUsage)
{
	temp_dir dir;
	run_result run = run_tool(GetParam().args, dir.path());
	EXPECT_EQ(run.status, GetParam().status);
	EXPECT_EQ(run.out, USAGE);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

// The status follows run_builder: no argument gives argc 1 and status 0, one gives argc 2 and
// status 1; with "-q", "-a", "-b", "-f", "-h" the target lands at index 6, and argc 7 is below the
// target plus 2, so help() is printed with status 1.
INSTANTIATE_TEST_SUITE_P(Arguments, EntryUsage,
                         testing::Values(usage_case{{}, 0}, usage_case{{"out.cpp"}, 1},
                                         usage_case{{"-q", "out.cpp"}, 1}, usage_case{{"-q", "-a", "out.cpp"}, 1},
                                         usage_case{{"-q", "-a", "-b", "-f", "-h", "out.cpp"}, 1}));

TEST(Entry, EmptySourceListWritesCompleteEmptySources)
{
	temp_dir dir;
	// A "-d" with no directory after it ends the source list at once, so the run opens, closes and
	// commits a complete set with nothing in it.
	run_result run = run_tool({"out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, BANNER + opened_lines("out") + FINISHED);
	EXPECT_EQ(read_file(dir / "out.cpp"), EMPTY_CPP);
	EXPECT_EQ(read_file(dir / "out.h"), EMPTY_H);
}

TEST(Entry, QuietRunPrintsNothing)
{
	temp_dir dir;
	// "-quiet" counts as -q because options are matched on their first two characters.
	run_result run = run_tool({"-quiet", "out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(read_file(dir / "out.cpp"), EMPTY_CPP);
}

struct misplaced_case {
	std::vector<std::string> args;
	std::string message; // what follows the usage text
};

void PrintTo(const misplaced_case& c, std::ostream* out)
{
	for (const std::string& arg : c.args)
		*out << arg << " ";
}

class EntryMisplaced : public testing::TestWithParam<misplaced_case> {};

// Options out of their order, unknown options and sources that look like
// options write nothing: a typo must not create files named "-q" or "-qh".
// The message names the argument, its place and what is wrong with it.
TEST_P(EntryMisplaced, OptionOutOfPlaceIsAUsageErrorAndWritesNothing)
{
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "site").c_str(), 0755), 0);
	write_file(dir / "site/index.html", "<p>");
	run_result run = run_tool(GetParam().args, dir.path());
	// Every case is refused before the target is opened, with status 1.
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.out, USAGE + GetParam().message);
	// Only the prepared "site" remains: no target, header or file named after a mistyped option.
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"site"});
}

// Builds the OUT_OF_ORDER text for an argument and its index in argv, where the first argument
// after the program name is 1.
std::string out_of_order(const std::string& option, int at)
{
	return "option [" + option + "] at argument " + std::to_string(at)
		+ " is out of its place: options come before the target, in the order -q -a -b -f -h -i -r -s -u -M -n -t -z "
		  "-P -l, each at most once but -P\n";
}

std::string unknown(const std::string& option, int at)
{
	return "unknown option [" + option + "] at argument " + std::to_string(at)
		+ " (a file whose name begins with '-' is ./-name)\n";
}

// In {"-b", "-q", ...} the -q test runs only at index 1, which holds -b, so -q at 2 takes the
// target's place and, being a leading option, is out of order. "-M" followed by "" gets no value
// and does not move, so -M itself is reported. A refused set name is reported at its value's
// index, 2. With "-p site", site is taken as the prefix, leaving -p with no source; in the last
// case "-d ." is no source, so -x at 3 stays unapplied.
INSTANTIATE_TEST_SUITE_P(
	Arguments, EntryMisplaced,
	testing::Values(
		misplaced_case{{"-b", "-q", "out.cpp", "site"}, out_of_order("-q", 2)},
		misplaced_case{{"-b", "-a", "out.cpp", "-d"}, out_of_order("-a", 2)},
		misplaced_case{{"-x", "out.cpp", "site"}, unknown("-x", 1)}, misplaced_case{{"out.cpp", "-y", "site"}, unknown("-y", 2)},
		misplaced_case{{"out.cpp", "site", "-q"}, out_of_order("-q", 3)},
		misplaced_case{{"-dwww", "out.cpp", "site"}, unknown("-dwww", 1)},
		misplaced_case{{"-q", "out.cpp", "-d", "site", "index.html", "--", "x"}, unknown("--", 6)},
		misplaced_case{{"out.cpp", "-d", "", "site/"},
	                   "option [-d] at argument 2 names no directory: a -d without one ends the sources, so it must "
	                   "come last\n"},
		misplaced_case{{"-i4097", "out.cpp", "site/"},
	                   "option [-i4097] at argument 1: -iN takes a number of data parts from 1 to 4096\n"},
		misplaced_case{{"-i0", "out.cpp", "site/"}, "option [-i0] at argument 1: -iN takes a number of data parts from 1 to 4096\n"},
		misplaced_case{{"-M", "", "out.cpp", "site/"}, "option [-M] at argument 1 has no value\n"},
		misplaced_case{{"-n", "static", "out.cpp", "site/"},
	                   "set name [static] at argument 2: a set is named by an identifier that is no keyword or macro, "
	                   "does not begin with ko_, KO_, HTTP_CONTENT_TYPE or TXT_ENCODING, does not end with _t, and is "
	                   "not std or a C function the code calls\n"},
		misplaced_case{{"out.cpp", "-m", "css", "site/"}, "option [-m] at argument 2 takes ext=type\n"},
		misplaced_case{{"out.cpp", "site/", "-x"}, "option [-x] at argument 3 has no value\n"},
		misplaced_case{{"out.cpp", "-p", "site"},
	                   "option [-p] at argument 2 has no source after it: -x, -p and -m apply to the sources that "
	                   "follow them\n"},
		misplaced_case{{"out.cpp", "site/", "-x", "*.map", "-d", "."},
	                   "option [-x] at argument 3 has no source after it: -x, -p and -m apply to the sources that "
	                   "follow them\n"}));

// "-" names a file here, not standard input, and "-d -x" changes into the directory "-x" because a
// -d takes its next argument whatever it begins with.
TEST(Entry, FileNamedMinusIsASource)
{
	temp_dir dir;
	write_file(dir / "-", "minus");
	// "-d -x" names a directory "-x": the directive takes any name.
	ASSERT_EQ(mkdir((dir / "-x").c_str(), 0755), 0);
	// Standard input gets text of its own, so that the check below can tell the two apart.
	run_result run = run_tool({"-q", "out.cpp", "-", "-d", "-x"}, dir.path(), "standard input");
	EXPECT_EQ(run.status, 0) << run.out;
	std::string cpp = read_file(dir / "out.cpp");
	EXPECT_NE(cpp.find("0x00000073756e696d"), std::string::npos) << "the file's bytes, not standard input's";
}

TEST(Entry, AppendToNewFileCreatesItWithoutIncludeLine)
{
	temp_dir dir;
	// With -a the code file starts without the include line and without sort_all(), and both
	// opened lines carry '+'; -b is accepted because no -i is given.
	run_result run = run_tool({"-a", "-b", "out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, BANNER + opened_lines("out", '+', '+') + FINISHED);
	EXPECT_EQ(read_file(dir / "out.cpp"), EMPTY_APPENDED_CPP);
	EXPECT_EQ(read_file(dir / "out.h"), EMPTY_H);
}

TEST(Entry, AppendAddsBehindExistingContent)
{
	temp_dir dir;
	ASSERT_EQ(run_tool({"-q", "out.cpp", "-d"}, dir.path()).status, 0);
	ASSERT_EQ(run_tool({"-q", "-a", "out.cpp", "-d"}, dir.path()).status, 0);
	// The first run writes complete files; the appending run adds its empty set behind them, so
	// each file is the two texts joined.
	EXPECT_EQ(read_file(dir / "out.cpp"), EMPTY_CPP + EMPTY_APPENDED_CPP);
	EXPECT_EQ(read_file(dir / "out.h"), EMPTY_H + EMPTY_H);
}

TEST(Entry, AppendToStandardOutputWritesHeaderAndTruncatesHeaderFile)
{
	temp_dir dir;
	// Stale header text: although -a is given, the header of a standard-output target is
	// truncated, so this must vanish.
	write_file(dir / "-.h", "namespace ko_res\n{\nan older run's header that must go\n");
	// Standard output is a file the tool cannot seek here (a pipe would do the
	// same): it is run through a shell pipe.
	run_result run = run_program("/bin/sh", {"-c", std::string(KO_RESOURCE_BUILDER_EXE) + " -a - -d | cat"}, dir.path());
	EXPECT_EQ(run.status, 0);
	// The generated code alone reaches standard output; the console goes to
	// standard error, the banner included.
	EXPECT_EQ(run.out, "#include \"pch.h\"\n\n\n" + EMPTY_APPENDED_CPP);
	// The opened lines show the target as given, "-", with its header "-.h" and blank marks rather
	// than '+'.
	EXPECT_EQ(run.err, BANNER + "<->  \n<-.h>  \n<-.1.tmp>\n<-.2.tmp>\n<-.3.tmp>\n<-.4.tmp>\n\n" + FINISHED);
	EXPECT_EQ(read_file(dir / "-.h"), EMPTY_H);
}

TEST(Entry, StandardOutputTargetGetsOnlyGeneratedCode)
{
	temp_dir dir;
	// The banner goes to standard error because the target is standard output, so standard output
	// holds EMPTY_CPP alone.
	run_result run = run_tool({"-", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, EMPTY_CPP);
	EXPECT_EQ(run.err.substr(0, BANNER.size()), BANNER);
}

TEST(Entry, ChangeDirectoryFailureEndsSourceList)
{
	temp_dir dir;
	// The failed -d sets source_failed and ends the loop, so "a" and "b" are never searched; the
	// set is still closed and committed, and the exit status is 2.
	run_result run = run_tool({"out.cpp", "-d", "nosuchdir", "a", "b"}, dir.path());
	EXPECT_EQ(run.status, 2);
	EXPECT_EQ(run.out, BANNER + opened_lines("out") + "failed to change directory to [nosuchdir]\n" + FINISHED);
	EXPECT_EQ(read_file(dir / "out.cpp"), EMPTY_CPP);
	EXPECT_EQ(read_file(dir / "out.h"), EMPTY_H);
}

TEST(Entry, DirectoryDirectiveInOneOrTwoArguments)
{
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "www").c_str(), 0755), 0);
	write_file(dir / "www/a.txt", "a");
	run_result joined = run_tool({"-q", "joined.cpp", "-dwww", "*"}, dir.path());
	EXPECT_EQ(joined.status, 0);
	// The trailing "-d" with an empty argument ends the list without complaint because nothing
	// follows it; a -d is refused only when two or more arguments come after it.
	run_result split = run_tool({"split.cpp", "-d", "www", "*", "-d", ""}, dir.path());
	EXPECT_EQ(split.status, 0);
	EXPECT_EQ(split.out, BANNER + "<split.cpp>  \n<split.h>  \n<split.1.tmp>\n<split.2.tmp>\n<split.3.tmp>\n<split.4.tmp>\n\n"
	                         "cd [www]\n[.]\n a.txt\n\n" + FINISHED);
	// The joined "-dwww" and the split "-d www" must give the same code.
	EXPECT_EQ(read_file(dir / "joined.cpp"), read_file(dir / "split.cpp"));
}

TEST(Entry, RunEndsInTheDirectoryItStartedIn)
{
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "www").c_str(), 0755), 0);
	// The child's status is 2 when it cannot enter the temporary directory, 3 when the run fails,
	// and 1 when the run, which changes into www, ends in another directory than it began in.
	run_result run = run_forked([&] {
		if (chdir(dir.path().c_str()) != 0)
			return 2;
		char* argv[] = {const_cast<char*>("ko_resource_builder"), const_cast<char*>("-q"),
		                const_cast<char*>("out.cpp"), const_cast<char*>("-dwww"), nullptr};
		if (run_builder(4, argv) != 0)
			return 3;
		char here[PATH_MAX];
		return getcwd(here, sizeof here) && dir.path() == here ? 0 : 1;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "");
}

TEST(Entry, TargetNameOf65536BytesIsRefused)
{
	temp_dir dir;
	// A 65536-byte name is refused before any file is created, with status 255 and the copy
	// failure on standard output.
	std::string target(65536, 'a');
	run_result run = run_tool({"-q", target, "-d"}, dir.path());
	EXPECT_EQ(run.status, 255);
	EXPECT_EQ(run.out, "failed to copy name to pNAME_DST [" + target + "]\n" + FAILED);
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(Entry, TargetThatCannotBeOpenedFails)
{
	temp_dir dir;
	// The missing directory makes the open fail with ENOENT, reported as a failure to open the
	// code file, with status 255.
	run_result run = run_tool({"-q", "nodir/out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 255);
	EXPECT_EQ(run.out, "open(nodir/out.cpp)\n   ^ERROR: 2, No such file or directory\n\n"
	                   "cannot open DST.cpp [nodir/out.cpp]\n"
		+ FAILED);
}

TEST(Entry, HeaderThatCannotBeOpenedFailsAndClosesEverything)
{
	temp_dir dir;
	// A directory named out.h makes the header's open fail, and the run leaves no code file
	// behind.
	ASSERT_EQ(mkdir((dir / "out.h").c_str(), 0755), 0);
	run_result run = run_tool({"-q", "out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 255);
	EXPECT_EQ(run.out, "open(out.h)\n   ^ERROR: 21, Is a directory\n\ncannot open DST.h [out.h]\n" + FAILED);
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.h"}) << "no code file without its header";
}

TEST(Entry, FullDeviceAsTargetFails)
{
	temp_dir dir;
	// /dev/full accepts the open, so the failure shows only when the buffered code is written,
	// with ENOSPC and status 255.
	run_result run = run_tool({"-q", "/dev/full", "-d"}, dir.path());
	EXPECT_EQ(run.status, 255);
	// The code is buffered: the device refuses it when the code file is finished.
	EXPECT_EQ(run.out, "failed to write [/dev/full]\n   ^ERROR: 28, No space left on device\n\nr_dst.write()  28\n" + FAILED);
}

TEST(Entry, TargetWithoutExtensionGetsHeaderWithDotH)
{
	temp_dir dir;
	// A target with no extension keeps its name and gets "res.h"; no temporary file remains.
	run_result run = run_tool({"res", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, BANNER + "<res>  \n<res.h>  \n<res.1.tmp>\n<res.2.tmp>\n<res.3.tmp>\n<res.4.tmp>\n\n" + FINISHED);
	EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"res", "res.h"}));
}

TEST(Entry, HeaderNameReplacesTheExtensionOfTheLastComponentOnly)
{
	struct {
		const char* target;
		const char* header;
	} cases[] = {
		{"out.cpp", "out.h"},           {"res", "res.h"},
		{"./res", "./res.h"},           {"config.d/res", "config.d/res.h"},
		{"../build/out", "../build/out.h"}, {"src/res.inc.cpp", "src/res.inc.h"},
		{".res", ".res.h"},             {"a.b/.res.cc", "a.b/.res.h"},
		{"-", "-.h"},
	};
	for (const auto& c : cases) {
		std::string target = c.target;
		// stem_length gives the length up to the last dot of the last component, ignoring a dot
		// that begins it: "a.b/.res.cc" keeps "a.b/.res", and "config.d/res" has no extension.
		EXPECT_EQ(target.substr(0, ko_resource_builder::stem_length(c.target)) + ".h", c.header) << c.target;
	}
	// A user's config.h beside a directory config.d stays as it is.
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "config.d").c_str(), 0755), 0);
	write_file(dir / "config.h", "#define USER 1\n");
	// The header goes into config.d as res.h, so the user's config.h is never touched.
	EXPECT_EQ(run_tool({"-q", "config.d/res", "-d"}, dir.path()).status, 0);
	EXPECT_EQ(read_file(dir / "config.h"), "#define USER 1\n");
	EXPECT_EQ(read_file(dir / "config.d/res.h"), EMPTY_H);
}

TEST(Entry, TemporaryStreamsLeaveNoNameAndTouchNoExistingFile)
{
	temp_dir dir;
	// Files with the names the console shows for the temporary streams belong to the user here;
	// the run must leave them as they are and add only out.cpp and out.h.
	for (const char* name : {"out.1.tmp", "out.2.tmp", "out.3.tmp", "out.4.tmp"})
		write_file(dir / name, std::string("user data in ") + name);
	run_result run = run_tool({"out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(list_dir(dir.path()),
	          (std::vector<std::string>{"out.1.tmp", "out.2.tmp", "out.3.tmp", "out.4.tmp", "out.cpp", "out.h"}));
	for (const char* name : {"out.1.tmp", "out.2.tmp", "out.3.tmp", "out.4.tmp"})
		EXPECT_EQ(read_file(dir / name), std::string("user data in ") + name);
	EXPECT_EQ(read_file(dir / "out.cpp"), EMPTY_CPP);
}

} // namespace

namespace {

TEST(Entry, MemoryBlockThatCannotBeHadEndsWith255)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
	temp_dir dir;
	// 12 MB of address space hold the program but not its 12 MiB block.
	run_result run = run_program(
		"/bin/sh", {"-c", "ulimit -v 12000; exec " + std::string(KO_RESOURCE_BUILDER_EXE) + " out.cpp -d"},
		dir.path());
	// Status 255, a short message on standard output, the failed allocation with ENOMEM on
	// standard error, and no files.
	EXPECT_EQ(run.status, 255);
	EXPECT_EQ(run.out, "cannot allocate memory\n");
	EXPECT_EQ(run.err, "!! _aligned_malloc() failed to allocate RAM!\n   ^ERROR: 12, Cannot allocate memory\n\n");
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

} // namespace

namespace {

// Swapped arguments, a header name that is a user's file: nothing is written.
TEST(Entry, FileTheToolDidNotWriteIsNeverOverwritten)
{
	// Each case names the file the run refuses to replace: a target the tool did not write, or the
	// header beside it. main.cpp begins with the same include line as generated code yet still
	// counts as a user's file; empty.cpp has nothing to lose, so its header empty.h is what gets
	// refused.
	struct {
		std::vector<std::string> args;
		std::string refused;
	} cases[] = {
		{{"-q", "index.html", "out.cpp"}, "index.html"},
		{{"-q", "index.cpp", "site/"}, "index.h"},
		{{"-q", "empty.cpp", "site/"}, "empty.h"},
		{{"-q", "main.cpp", "site/"}, "main.cpp"}, // it begins as the code file does, and no further
	};
	for (const auto& c : cases) {
		temp_dir dir;
		ASSERT_EQ(mkdir((dir / "site").c_str(), 0755), 0);
		write_file(dir / "site/a.txt", "a");
		write_file(dir / "index.html", "<!DOCTYPE html>\n");
		write_file(dir / "index.h", "#pragma once\n");
		write_file(dir / "empty.h", "int user_header;\n");
		write_file(dir / "empty.cpp", ""); // empty: nothing to lose
		write_file(dir / "main.cpp", "#include \"pch.h\"\n\nint main() {}\n");
		run_result run = run_tool(c.args, dir.path());
		// A refusal is status 1, which run_builder gives when open_dst returns OPEN_REFUSED.
		EXPECT_EQ(run.status, 1) << c.refused;
		EXPECT_EQ(run.out, "not overwriting [" + c.refused + "]: ko_resource_builder did not write it\n" + FAILED);
		EXPECT_EQ(read_file(dir / "index.html"), "<!DOCTYPE html>\n");
		EXPECT_EQ(read_file(dir / "index.h"), "#pragma once\n");
		EXPECT_EQ(read_file(dir / "empty.h"), "int user_header;\n");
		// Each run leaves the directory as prepared: no new code file, header or temporary file.
		EXPECT_EQ(list_dir(dir.path()),
		          (std::vector<std::string>{"empty.cpp", "empty.h", "index.h", "index.html", "main.cpp", "site"}));
	}
}

// Every form the tool writes is its own to replace: a named set, its data
// parts, the table and the dependency file.
TEST(Entry, OutputOfEveryFormIsReplacedByTheNextRun)
{
	// Each form is a set of options put between -q and the target: a named set, data included by
	// the assembler in one or four parts, the table, a dependency file and big-endian words.
	const std::vector<std::string> forms[] = {
		{}, {"-n", "admin"}, {"-i"}, {"-i", "-n", "admin"}, {"-n", "admin", "-t"},
		{"-i4", "-M", "out.d", "-n", "admin", "-t"}, {"-b", "-M", "out.d", "-t"},
	};
	for (const auto& form : forms) {
		temp_dir dir;
		write_tree_file(dir / "site/a.txt", "a");
		std::vector<std::string> args = {"-q"};
		args.insert(args.end(), form.begin(), form.end());
		args.insert(args.end(), {"out.cpp", "site/"});
		std::vector<std::string> first_files;
		// Three runs rewrite a.txt with longer content; each must succeed and leave exactly the
		// files of the first run, so no earlier output is kept aside or refused.
		for (const char* edit : {"a", "ab", "abc"}) {
			write_file(dir / "site/a.txt", edit);
			run_result run = run_tool(args, dir.path());
			EXPECT_EQ(run.status, 0) << testing::PrintToString(form) << run.out;
			// The record holds the file's size on a line "\t\tN,", and each run's new size must
			// appear in out.cpp.
			EXPECT_NE(read_file(dir / "out.cpp").find("\t\t" + std::to_string(strlen(edit)) + ",\n"), std::string::npos);
			if (first_files.empty())
				first_files = list_dir(dir.path());
			EXPECT_EQ(list_dir(dir.path()), first_files);
		}
	}
}

// Appending loses nothing: a file the tool did not write is added to.
TEST(Entry, AppendingAddsToAFileTheToolDidNotWrite)
{
	temp_dir dir;
	write_tree_file(dir / "site/a.txt", "a");
	write_file(dir / "index.html", "<!DOCTYPE html>\n");
	write_file(dir / "index.h", "#pragma once\n");
	// -a writes behind foreign content instead of refusing it: index.html gets the data namespace
	// and index.h the ko_res namespace right after their old text, with no include line.
	run_result run = run_tool({"-q", "-a", "index.html", "site/"}, dir.path());
	EXPECT_EQ(run.status, 0) << run.out;
	// rfind at position 0 only tests whether the file begins with the text.
	EXPECT_EQ(read_file(dir / "index.html").rfind("<!DOCTYPE html>\nnamespace ko_res_data\n", 0), 0u);
	EXPECT_EQ(read_file(dir / "index.h").rfind("#pragma once\nnamespace ko_res\n", 0), 0u);
}

TEST(Entry, TargetThatWouldBeItsOwnHeaderIsRefused)
{
	temp_dir dir;
	// The target "out.h" would get the header name "out.h", the same file, so the run is refused
	// with status 1 and creates nothing.
	run_result run = run_tool({"-q", "out.h", "-d"}, dir.path());
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.out, "not writing [out.h]: it would be its own header\n" + FAILED);
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(Entry, OutputOfAnEarlierRunIsReplacedWithItsModeAndLinks)
{
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "site").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
	write_file(dir / "site/a.txt", "a");
	ASSERT_EQ(run_tool({"-q", "real/out.cpp", "-d"}, dir.path()).status, 0);
	ASSERT_EQ(chmod((dir / "real/out.cpp").c_str(), 0600), 0);
	ASSERT_EQ(symlink("real/out.cpp", (dir / "out.cpp").c_str()), 0);
	ASSERT_EQ(run_tool({"-q", "out.cpp", "site/"}, dir.path()).status, 0);
	struct stat status;
	ASSERT_EQ(lstat((dir / "out.cpp").c_str(), &status), 0);
	EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays a link";
	ASSERT_EQ(stat((dir / "real/out.cpp").c_str(), &status), 0);
	// The replaced file keeps mode 0600, and the data of site/a.txt is written through the link
	// into real/.
	EXPECT_EQ(status.st_mode & 07777, 0600u);
	EXPECT_NE(read_file(dir / "real/out.cpp").find("site_a_txt"), std::string::npos);
	// real holds only the code file and header: no temporary name remains beside them.
	EXPECT_EQ(list_dir(dir / "real"), (std::vector<std::string>{"out.cpp", "out.h"}));

	// A link to a file not there yet makes it there.
	ASSERT_EQ(symlink("real/new.cpp", (dir / "new.cpp").c_str()), 0);
	// The link's target does not exist yet; the run creates real/new.cpp through it, and new.cpp
	// stays a link.
	ASSERT_EQ(run_tool({"-q", "new.cpp", "site/"}, dir.path()).status, 0);
	ASSERT_EQ(lstat((dir / "new.cpp").c_str(), &status), 0);
	EXPECT_TRUE(S_ISLNK(status.st_mode));
	EXPECT_NE(read_file(dir / "real/new.cpp").find("site_a_txt"), std::string::npos);
}

TEST(Entry, ExitStatusTellsWhatFailed)
{
	struct {
		const char* what;
		std::vector<std::string> args;
		// Statuses: 0 when every source is embedded or one is only left out by name, 2 when a
		// source, a directory or a linked file fails, 1 for an option out of place, and 255 when
		// output cannot be written.
		int status;
	} cases[] = {
		{"every source embedded", {"-q", "out.cpp", "site/"}, 0},
		{"left out by name only", {"-q", "out.cpp", "site/x.rc"}, 0},
		{"a missing source", {"-q", "out.cpp", "site/", "missing"}, 2},
		{"a missing directory to change to", {"-q", "out.cpp", "-d", "missing", "*"}, 2},
		{"a file that cannot be opened", {"-q", "out.cpp", "site/", "dangling/"}, 2},
		{"a file that cannot be read", {"-q", "out.cpp", "site/", "link-to-dir/"}, 2},
		{"an option out of place", {"-q", "out.cpp", "site/", "-x"}, 1},
		{"output that cannot be written", {"-q", "/dev/full", "site/"}, 255},
		{"output in a missing directory", {"-q", "missing/out.cpp", "site/"}, 255},
	};
	for (const auto& c : cases) {
		temp_dir dir;
		ASSERT_EQ(mkdir((dir / "site").c_str(), 0755), 0);
		write_file(dir / "site/a.txt", "a");
		write_file(dir / "site/x.rc", "left out");
		for (const char* name : {"dangling", "link-to-dir"})
			ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0);
		// dangling/link points nowhere and link-to-dir/link leads to the site directory, giving
		// the two source failures in the cases.
		ASSERT_EQ(symlink("nowhere", (dir / "dangling/link").c_str()), 0);
		ASSERT_EQ(symlink("../site", (dir / "link-to-dir/link").c_str()), 0);
		EXPECT_EQ(run_tool(c.args, dir.path()).status, c.status) << c.what;
	}
}

} // namespace
