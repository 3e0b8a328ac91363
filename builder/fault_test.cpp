// The tool under faults: files that vanish, grow or shrink while read, paths
// too long for the system, unreadable files, outputs that stop accepting
// bytes, and a run under valgrind. Each ends with a clear message, no crash,
// no hang and no file of the user's lost.

#include "builder/ko_resource_builder.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string FAILED = "\n[FAILED]\n\n";

void put(const std::string& path, const std::string& content)
{
	for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
		mkdir(path.substr(0, slash).c_str(), 0755);
	write_file(path, content);
}

std::string pattern_bytes(size_t size)
{
	std::string bytes(size, '\0');
	for (size_t i = 0; i < size; ++i)
		bytes[i] = char(i * 131 + i / 997);
	return bytes;
}

// The bytes that the data array `label` of a code file holds.
std::string embedded_bytes(const std::string& code, const std::string& label)
{
	size_t open = code.find("\tuint64_t " + label + "[");
	size_t first = code.find("{\n\t\t", open) + 4;
	size_t close = code.find("\n\t};", first);
	std::string bytes;
	for (size_t at = code.find("0x", first); at < close; at = code.find("0x", at + 18)) {
		unsigned long long word = std::stoull(code.substr(at + 2, 16), nullptr, 16);
		for (int k = 0; k < 8; ++k)
			bytes += char(word >> (8 * k));
	}
	return bytes;
}

// Slot 8 of the record `label`: the size it claims.
size_t record_size(const std::string& code, const std::string& label)
{
	size_t record = code.find("const ko_resource " + label + " =");
	size_t encoding = code.find("TXT_ENCODING_", record);
	size_t number = code.find(",\n", encoding) + 2;
	while (code[number] == '\t')
		++number;
	return std::stoull(code.substr(number));
}

// Runs the builder in a forked child on `source` in `dir`, quietly, with the seam.
run_result run_with_seam(const temp_dir& dir, const char* source, void (*seam)(source_step, const char*))
{
	return run_forked([&] {
		if (chdir(dir.path().c_str()) != 0)
			return 2;
		ko_resource_builder builder;
		builder.quiet = true;
		builder.source_seam = seam;
		if (builder.open_dst("out.cpp", false) != 0)
			return 3;
		builder.search(source, 0);
		builder.close();
		builder.commit();
		return builder.exit_status();
	});
}

int seam_reads = 0;
int seam_signal = SIGKILL;

TEST(Fault, SourceRemovedBetweenListingAndOpening)
{
	temp_dir dir;
	put(dir / "site/a.txt", "a");
	put(dir / "site/gone.txt", "gone");
	put(dir / "site/z.txt", "z");
	run_result run = run_with_seam(dir, "site/", [](source_step step, const char* path) {
		if (step == source_step::opening && std::string(path) == "site/gone.txt")
			unlink(path);
	});
	EXPECT_EQ(run.status, 2);
	EXPECT_EQ(run.out, "open(site/gone.txt)\n   ^ERROR: 2, No such file or directory\n\ncannot open SRC [site/gone.txt]\n");
	std::string code = read_file(dir / "out.cpp");
	EXPECT_EQ(embedded_bytes(code, "site_a_txt").substr(0, 1), "a");
	EXPECT_EQ(embedded_bytes(code, "site_z_txt").substr(0, 1), "z");
	EXPECT_EQ(code.find("gone"), std::string::npos);
	EXPECT_EQ(compile_generated(dir, "out.cpp", {"-fsyntax-only"}).status, 0);
}

TEST(Fault, FileThatGrowsWhileReadKeepsTheSizeItHadWhenOpened)
{
	temp_dir dir;
	const size_t size = 3 * 1024 * 1024 + 5;
	std::string original = pattern_bytes(size);
	put(dir / "site/grows.bin", original);
	seam_reads = 0;
	run_result run = run_with_seam(dir, "site/", [](source_step step, const char* path) {
		if (step == source_step::read && ++seam_reads == 1) {
			int fd = open(path, O_WRONLY | O_APPEND);
			std::string more(1024 * 1024, 'G');
			if (write(fd, more.data(), more.size()) != ssize_t(more.size()))
				abort();
			close(fd);
		}
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "");
	std::string code = read_file(dir / "out.cpp");
	EXPECT_NE(code.find("\tuint64_t site_grows_bin[393217] =\n"), std::string::npos);
	EXPECT_EQ(record_size(code, "site_grows_bin"), size);
	std::string bytes = embedded_bytes(code, "site_grows_bin");
	EXPECT_EQ(bytes.size(), 393217u * 8);
	EXPECT_TRUE(bytes.substr(0, size) == original) << "the first size bytes are the file's";
	EXPECT_EQ(compile_generated(dir, "out.cpp", {"-fsyntax-only"}).status, 0);
}

TEST(Fault, FileThatShrinksWhileReadClaimsOnlyTheBytesEmbedded)
{
	temp_dir dir;
	const size_t size = 3 * 1024 * 1024;
	const size_t shrunk = 2621440 + 3;
	std::string original = pattern_bytes(size);
	put(dir / "site/shrinks.bin", original);
	seam_reads = 0;
	run_result run = run_with_seam(dir, "site/", [](source_step step, const char* path) {
		if (step == source_step::read && ++seam_reads == 1 && truncate(path, 2621440 + 3) != 0)
			abort();
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "");
	std::string code = read_file(dir / "out.cpp");
	// The array keeps the size it was declared with; the record claims what it holds.
	EXPECT_NE(code.find("\tuint64_t site_shrinks_bin[393216] =\n"), std::string::npos);
	EXPECT_EQ(record_size(code, "site_shrinks_bin"), shrunk);
	std::string bytes = embedded_bytes(code, "site_shrinks_bin");
	EXPECT_EQ(bytes.size(), (shrunk + 7) / 8 * 8);
	EXPECT_TRUE(bytes.substr(0, shrunk) == original.substr(0, shrunk));
	EXPECT_EQ(compile_generated(dir, "out.cpp", {"-fsyntax-only"}).status, 0);
}

TEST(Fault, PathTooLongForTheSystemIsReportedAndTheWalkGoesOn)
{
	temp_dir dir;
	ASSERT_EQ(mkdir((dir / "deep").c_str(), 0755), 0);
	// Sixteen levels of 255-byte names pass PATH_MAX (4096) on the way down;
	// each level holds a file, the first one a file with a 255-byte name.
	auto level = [](int depth) { return std::string(255, char('a' + depth)); };
	std::string long_file = std::string(251, 'f') + ".txt";
	int fd = open((dir / "deep").c_str(), O_RDONLY | O_DIRECTORY);
	for (int depth = 0; depth < 17; ++depth) {
		int file = openat(fd, depth == 0 ? long_file.c_str() : "f.txt", O_WRONLY | O_CREAT, 0644);
		ASSERT_GE(file, 0);
		ASSERT_EQ(write(file, "x", 1), 1);
		close(file);
		ASSERT_EQ(mkdirat(fd, level(depth).c_str(), 0755), 0);
		int next = openat(fd, level(depth).c_str(), O_RDONLY | O_DIRECTORY);
		close(fd);
		fd = next;
	}
	close(fd);

	run_result run = run_tool({"-q", "out.cpp", "deep/"}, dir.path());
	EXPECT_EQ(run.status, 2);
	std::string too_long = "deep/";
	for (int depth = 0; depth < 16; ++depth)
		too_long += level(depth) + "/";
	EXPECT_EQ(run.out, "h_dir(" + too_long + ") failed: 36\n");
	std::string header = read_file(dir / "out.h");
	size_t records = 0;
	for (size_t at = header.find("extern const ko_resource deep_"); at != std::string::npos;
	     at = header.find("extern const ko_resource deep_", at + 1))
		++records;
	EXPECT_EQ(records, 16u);
	EXPECT_EQ(compile_generated(dir, "out.cpp", {"-fsyntax-only"}).status, 0);
}

TEST(Fault, FileTheProcessMayNotReadIsReported)
{
	temp_dir dir;
	put(dir / "site/a.txt", "a");
	put(dir / "site/secret.txt", "secret");
	ASSERT_EQ(chmod((dir / "site/secret.txt").c_str(), 0), 0);
	for (const char* writable : {"", "site"})
		chmod((dir.path() + "/" + writable).c_str(), 0777);
	// A copy of the tool that nobody may run, wherever the build folder lies.
	std::string tool = dir / "tool";
	write_file(tool, read_file(KO_RESOURCE_BUILDER_EXE));
	ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
	// As root, the tool runs as nobody; as anyone else, the mode alone refuses.
	run_result run = run_forked([&] {
		if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
			return 125;
		if (chdir(dir.path().c_str()) != 0)
			return 126;
		execl(tool.c_str(), tool.c_str(), "-q", "out.cpp", "site/", nullptr);
		return 127;
	});
	EXPECT_EQ(run.status, 2);
	EXPECT_EQ(run.out,
	          "open(site/secret.txt)\n   ^ERROR: 13, Permission denied\n\ncannot open SRC [site/secret.txt]\n");
	EXPECT_NE(read_file(dir / "out.h").find("site_a_txt"), std::string::npos);
}

TEST(Fault, HeaderOnFullDeviceFailsTheRun)
{
	temp_dir dir;
	ASSERT_EQ(symlink("/dev/full", (dir / "out.h").c_str()), 0);
	run_result run = run_tool({"-q", "out.cpp", "-d"}, dir.path());
	EXPECT_EQ(run.status, 255);
	EXPECT_EQ(run.out, "failed to write [out.h]\n   ^ERROR: 28, No space left on device\n\nr_dst.write()  28\n" + FAILED);
}

// A tree and the output of an earlier run over it, which later runs that fail
// must leave exactly as it is.
class PreviousOutput : public testing::Test {
protected:
	void SetUp() override
	{
		// Large enough for its words to pass the stream's buffer.
		put(dir / "site/a.txt", std::string(200000, 'a'));
		put(dir / "site/b.txt", std::string(1000, 'b'));
		ASSERT_EQ(run_tool({"-q", "out.cpp", "site/"}, dir.path()).status, 0);
		previous_cpp = read_file(dir / "out.cpp");
		previous_h = read_file(dir / "out.h");
		put(dir / "site/c.txt", "a new file");
	}

	void expect_previous_output_alone()
	{
		EXPECT_TRUE(read_file(dir / "out.cpp") == previous_cpp);
		EXPECT_TRUE(read_file(dir / "out.h") == previous_h);
		EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.cpp", "out.h", "site"}));
	}

	temp_dir dir;
	std::string previous_cpp;
	std::string previous_h;
};

TEST_F(PreviousOutput, OutputThatStopsAcceptingBytesMidRunChangesNothing)
{
	// Writes past 1000 bytes of any file fail with EFBIG (the signal ignored),
	// as on a full disk. The limit holds for the tool alone: its console
	// reaches the captured standard output through a pipe and this child.
	run_result run = run_forked([&] {
		int console[2];
		if (pipe(console) != 0)
			return 124;
		pid_t tool = fork();
		if (tool == 0) {
			rlimit limit = {1000, 1000};
			dup2(console[1], STDOUT_FILENO);
			// The tool ignores SIGXFSZ itself: a write past the limit fails.
			if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_DFL) == SIG_ERR
			    || chdir(dir.path().c_str()) != 0)
				_exit(125);
			execl(KO_RESOURCE_BUILDER_EXE, KO_RESOURCE_BUILDER_EXE, "-q", "out.cpp", "site/", nullptr);
			_exit(127);
		}
		close(console[1]);
		char buffer[4096];
		ssize_t count;
		while ((count = read(console[0], buffer, sizeof buffer)) > 0)
			fwrite(buffer, 1, size_t(count), stdout);
		int status = 0;
		waitpid(tool, &status, 0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
	});
	EXPECT_EQ(run.status, 255);
	// The report shows the first words of the chunk, not all of them.
	std::string words;
	for (int i = 0; i < 10; ++i)
		words += i ? ", 0x6161616161616161" : "0x6161616161616161";
	// The file that failed is named, then the fragment.
	EXPECT_EQ(run.out, "failed to write [out.cpp]\n   ^ERROR: 27, File too large\n\nfailed to write data [" + words + ", ...]\n\n[FAILED]\n\n");
	expect_previous_output_alone();
}

class KilledRun : public PreviousOutput, public testing::WithParamInterface<int> {};

TEST_P(KilledRun, ChangesNothing)
{
	seam_signal = GetParam();
	run_result run = run_with_seam(dir, "site/", [](source_step step, const char* path) {
		if (step == source_step::read && std::string(path) == "site/b.txt")
			raise(seam_signal);
	});
	EXPECT_EQ(run.status, 128 + GetParam());
	expect_previous_output_alone();
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRun, testing::Values(SIGKILL, SIGTERM, SIGINT));

TEST_F(PreviousOutput, ConcurrentRunsEachLeaveACompleteOutput)
{
	for (int i = 0; i < 40; ++i)
		put(dir / ("site/many/" + std::to_string(i) + ".txt"), std::string(100000, char('a' + i % 26)));
	ASSERT_EQ(run_program(KO_RESOURCE_BUILDER_EXE, {"-q", dir / "alone.cpp", "site/"}, dir.path()).status, 0);
	std::string expected_cpp = read_file(dir / "alone.cpp");
	unlink((dir / "alone.cpp").c_str());
	unlink((dir / "alone.h").c_str());

	std::vector<pid_t> runs;
	for (int i = 0; i < 4; ++i) {
		pid_t child = fork();
		if (child == 0) {
			int null_device = open("/dev/null", O_WRONLY);
			dup2(null_device, STDOUT_FILENO);
			if (chdir(dir.path().c_str()) == 0)
				execl(KO_RESOURCE_BUILDER_EXE, KO_RESOURCE_BUILDER_EXE, "-q", "out.cpp", "site/", nullptr);
			_exit(127);
		}
		runs.push_back(child);
	}
	for (pid_t child : runs) {
		int status = 0;
		waitpid(child, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	// The target's name is in no generated text: every run wrote the same.
	EXPECT_TRUE(read_file(dir / "out.cpp") == expected_cpp);
	EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.cpp", "out.h", "site"}));
}

TEST(Valgrind, CompleteRunHasNoErrorAndNoLeak)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "valgrind does not run a program built with AddressSanitizer";
#endif
	if (access("/usr/bin/valgrind", X_OK) != 0)
		GTEST_SKIP() << "valgrind is not installed";
	temp_dir dir;
	put(dir / "site/index.html", "<p>hi</p>\n");
	put(dir / "site/empty.txt", "");
	put(dir / "site/bom.txt", "\xEF\xBB\xBFtext");
	put(dir / "site/img/icons/b.png", pattern_bytes(3208));
	put(dir / "site/1dir/big.dat", pattern_bytes(2 * 1024 * 1024 + 1));
	put(dir / "site/new/x.txt", "keyword namespace");
	put(dir / "site/.DS_Store", "left out");
	ASSERT_EQ(symlink("nowhere", (dir / "site/dangling").c_str()), 0);
	ASSERT_EQ(mkfifo((dir / "site/pipe").c_str(), 0644), 0);
	run_result run = run_program("/usr/bin/valgrind",
	                             {"--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
	                              "--show-leak-kinds=definite,indirect", KO_RESOURCE_BUILDER_EXE, "out.cpp", "-d", "site",
	                              "*", "missing"},
	                             dir.path());
	EXPECT_EQ(run.status, 2) << run.err; // "missing" is not there
	EXPECT_NE(run.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << run.err;
	EXPECT_NE(run.out.find("[finished]"), std::string::npos);
}

} // namespace
