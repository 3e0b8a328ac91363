#include "builder/ko_resource_builder.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

namespace {

const std::string BANNER = ":: resource builder for tovrik  2025-12-25\n\n";
const std::string USAGE = BANNER
	+ "::usage::\n"
	  "\tko_resource_builder [-a] [-f] [-h] <target.cpp> [-d dir] <source 1-n>\n"
	  "\t-q  quiet\n"
	  "\t-a  append\n"
	  "\t-b  use big endianess output\n"
	  "\t-d  change directory to dir\n"
	  "\t-f  use flat labels\n"
	  "\t-h  use hierarchy structure, implies -f\n\n";

const std::string EMPTY_CPP = "#include \"pch.h\"\n\n\n"
                              "namespace ko_res_data\n{\n}\n\n\n"
                              "namespace ko_res\n{\n"
                              "\n\tvoid sort_all()\n\t{\n\t}\n"
                              "}\n\n\n";
const std::string EMPTY_H = "namespace ko_res\n{\n}\n\n\n";
// Without the all[] arrays (appending runs) there is no sort_all() either.
const std::string EMPTY_APPENDED_CPP = "namespace ko_res_data\n{\n}\n\n\nnamespace ko_res\n{\n}\n\n\n";

std::string opened_lines(const std::string& stem, char cpp_mark = ' ', char h_mark = ' ')
{
	return "<" + stem + ".cpp> " + cpp_mark + "\n<" + stem + ".h> " + h_mark + "\n<" + stem + ".1.tmp>\n<" + stem
		+ ".2.tmp>\n<" + stem + ".3.tmp>\n<" + stem + ".4.tmp>\n\n";
}

const std::string FINISHED = "\n[finished]\n";
const std::string FAILED = "\n[FAILED]\n\n";

struct usage_case {
	std::vector<std::string> args;
	int status;
};

void PrintTo(const usage_case& c, std::ostream* out)
{
	*out << c.args.size() << " arguments";
	for (const std::string& arg : c.args)
		*out << " " << arg;
}

class EntryUsage : public testing::TestWithParam<usage_case> {};

TEST_P(EntryUsage, IncompleteCommandLinePrintsUsage)
{
	temp_dir dir;
	run_result run = run_tool(GetParam().args, dir.path());
	EXPECT_EQ(run.status, GetParam().status);
	EXPECT_EQ(run.out, USAGE);
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Arguments, EntryUsage,
                         testing::Values(usage_case{{}, 0}, usage_case{{"out.cpp"}, 1},
                                         usage_case{{"-q", "out.cpp"}, 1}, usage_case{{"-q", "-a", "out.cpp"}, 1},
                                         usage_case{{"-q", "-a", "-b", "-f", "-h", "out.cpp"}, 1}));

TEST(Entry, EmptySourceListWritesCompleteEmptySources)
{
	temp_dir dir;
	run_result run = run_tool({"out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, BANNER + opened_lines("out") + FINISHED);
	EXPECT_EQ(read_file(dir / "out.cpp"), EMPTY_CPP);
	EXPECT_EQ(read_file(dir / "out.h"), EMPTY_H);
}

TEST(Entry, QuietRunPrintsNothing)
{
	temp_dir dir;
	run_result run = run_tool({"-quiet", "out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(read_file(dir / "out.cpp"), EMPTY_CPP);
}

TEST(Entry, OptionsAreTestedOnceInFixedOrder)
{
	temp_dir dir;
	// -b is recognised, then -a is out of order and becomes the target.
	run_result run = run_tool({"-b", "-a", "out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(read_file(dir / "-a"), EMPTY_CPP);
	EXPECT_EQ(read_file(dir / "-ah"), EMPTY_H);
	EXPECT_FALSE(exists(dir / "out.cpp"));
}

TEST(Entry, AppendToNewFileCreatesItWithoutIncludeLine)
{
	temp_dir dir;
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
	EXPECT_EQ(read_file(dir / "out.cpp"), EMPTY_CPP + EMPTY_APPENDED_CPP);
	EXPECT_EQ(read_file(dir / "out.h"), EMPTY_H + EMPTY_H);
}

TEST(Entry, AppendToStandardOutputWritesHeaderAndTruncatesHeaderFile)
{
	temp_dir dir;
	write_file(dir / "-h", "old content that must go\n");
	// Standard output is a file the tool cannot seek here (a pipe would do the
	// same): it is run through a shell pipe.
	run_result run = run_program("/bin/sh", {"-c", std::string(KO_RESOURCE_BUILDER_EXE) + " -a - -d | cat"}, dir.path());
	EXPECT_EQ(run.status, 0);
	// The generated code alone reaches standard output; the console goes to
	// standard error, the banner included.
	EXPECT_EQ(run.out, "#include \"pch.h\"\n\n\n" + EMPTY_APPENDED_CPP);
	EXPECT_EQ(run.err, BANNER + "<->  \n<-h>  \n<-1.tmp>\n<-2.tmp>\n<-3.tmp>\n<-4.tmp>\n\n" + FINISHED);
	EXPECT_EQ(read_file(dir / "-h"), EMPTY_H);
}

TEST(Entry, StandardOutputTargetGetsOnlyGeneratedCode)
{
	temp_dir dir;
	run_result run = run_tool({"-", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, EMPTY_CPP);
	EXPECT_EQ(run.err.substr(0, BANNER.size()), BANNER);
}

TEST(Entry, ChangeDirectoryFailureEndsSourceList)
{
	temp_dir dir;
	run_result run = run_tool({"out.cpp", "-d", "nosuchdir", "a", "b"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, BANNER + opened_lines("out") + "failed to change directory to [nosuchdir]\n" + FINISHED);
	EXPECT_EQ(read_file(dir / "out.cpp"), EMPTY_CPP);
	EXPECT_EQ(read_file(dir / "out.h"), EMPTY_H);
}

TEST(Entry, DirectoryDirectiveInOneOrTwoArguments)
{
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "www").c_str(), 0755), 0);
	run_result joined = run_tool({"-dwww", "out.cpp", "-dwww"}, dir.path());
	EXPECT_EQ(joined.status, 0);
	run_result split = run_tool({"out.cpp", "-d", "www", "-d", ""}, dir.path());
	EXPECT_EQ(split.status, 0);
	EXPECT_EQ(split.out, BANNER + opened_lines("out") + "cd [www]\n" + FINISHED);
	// The first run took "-dwww" as its target: no options but those five.
	EXPECT_TRUE(exists(dir / "-dwww"));
}

TEST(Entry, RunEndsInTheDirectoryItStartedIn)
{
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "www").c_str(), 0755), 0);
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
	std::string target(65536, 'a');
	run_result run = run_tool({"-q", target, "-d"}, dir.path());
	EXPECT_EQ(run.status, 255);
	EXPECT_EQ(run.out, "failed to copy name to pNAME_DST [" + target + "]\n" + FAILED);
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(Entry, TargetThatCannotBeOpenedFails)
{
	temp_dir dir;
	run_result run = run_tool({"-q", "nodir/out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 255);
	EXPECT_EQ(run.out, "open(nodir/out.cpp)\n   ^ERROR: 2, No such file or directory\n\n"
	                   "cannot open DST.cpp [nodir/out.cpp]\n"
		+ FAILED);
}

TEST(Entry, HeaderThatCannotBeOpenedFailsAndClosesEverything)
{
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "out.h").c_str(), 0755), 0);
	run_result run = run_tool({"-q", "out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 255);
	EXPECT_EQ(run.out, "open(out.h)\n   ^ERROR: 21, Is a directory\n\ncannot open DST.h [out.h]\n" + FAILED);
	EXPECT_EQ(read_file(dir / "out.cpp"), "#include \"pch.h\"\n\n\nnamespace ko_res_data\n{\n");
	EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.cpp", "out.h"}));
}

TEST(Entry, FullDeviceAsTargetFails)
{
	temp_dir dir;
	run_result run = run_tool({"-q", "/dev/full", "-d"}, dir.path());
	EXPECT_EQ(run.status, 255);
	EXPECT_EQ(run.out, "failed to write header [#include \"pch.h\"\n\n\n]\n" + FAILED);
}

TEST(Entry, TargetWithoutDotDerivesNamesAtItsEnd)
{
	temp_dir dir;
	run_result run = run_tool({"res", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, BANNER + "<res>  \n<resh>  \n<res1.tmp>\n<res2.tmp>\n<res3.tmp>\n<res4.tmp>\n\n" + FINISHED);
	EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"res", "resh"}));
}

TEST(Entry, DotInDirectoryPartCutsDerivedNames)
{
	temp_dir dir;
	run_result run = run_tool({"-q", "./res", "-d"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(read_file(dir / ".h"), EMPTY_H);
	EXPECT_EQ(read_file(dir / "res"), EMPTY_CPP);
}

TEST(Entry, TemporaryStreamsLeaveNoNameAndTouchNoExistingFile)
{
	temp_dir dir;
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
	EXPECT_EQ(run.status, 255);
	EXPECT_EQ(run.out, "cannot allocate memory\n");
	EXPECT_EQ(run.err, "!! _aligned_malloc() failed to allocate RAM!\n   ^ERROR: 12, Cannot allocate memory\n\n");
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

} // namespace
