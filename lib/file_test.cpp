#include "lib/file.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string read_all(ko_file& file)
{
	std::string content;
	char buffer[256];
	long count;
	while ((count = file.read(buffer, sizeof buffer)) > 0)
		content.append(buffer, size_t(count));
	return content;
}

TEST(FileOpen, AlreadyOpenHandleIsRefusedAndKept)
{
	temp_dir dir;
	write_file(dir / "a", "abc");
	ko_file file;
	ASSERT_EQ(file.open((dir / "a").c_str(), O_RDONLY, 0, 0), 0);
	int fd = file.fd;
	file.error = 77;
	errno = 55;
	EXPECT_EQ(file.open((dir / "missing").c_str(), O_RDONLY, 0, 0), -1);
	EXPECT_EQ(file.fd, fd);
	EXPECT_EQ(file.error, 77u);
	EXPECT_EQ(errno, 55);
	EXPECT_EQ(read_all(file), "abc");
}

TEST(FileOpen, AppendWithoutWriteAccessOpensForWriting)
{
	temp_dir dir;
	write_file(dir / "a", "abc");
	ko_file file;
	ASSERT_EQ(file.open((dir / "a").c_str(), O_RDONLY | O_APPEND, 0, 0), 0);
	EXPECT_EQ(file.write("def", 3), 3);
	file.close();
	EXPECT_EQ(read_file(dir / "a"), "abcdef");
}

TEST(FileOpen, ExclusiveCreateOfExistingFileOpensIt)
{
	temp_dir dir;
	write_file(dir / "a", "abc");
	ko_file file;
	EXPECT_EQ(file.open((dir / "a").c_str(), O_RDONLY, O_CREAT | O_EXCL, 0), 0);
	EXPECT_TRUE(file.is_open);
	EXPECT_EQ(file.error, 0u);
	EXPECT_EQ(read_all(file), "abc");
}

TEST(FileOpen, DefaultModeIs0644)
{
	temp_dir dir;
	mode_t old_mask = umask(0);
	ko_file file;
	int result = file.open((dir / "a").c_str(), O_WRONLY, O_CREAT, 0, 0xffff);
	umask(old_mask);
	ASSERT_EQ(result, 0);
	struct stat status;
	ASSERT_EQ(fstat(file.fd, &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST(FileOpen, DeleteOnCloseLeavesNoEntryButKeepsData)
{
	temp_dir dir;
	ko_file file;
	ASSERT_EQ(file.open((dir / "t").c_str(), O_RDWR, O_CREAT | O_TRUNC,
	                    FILE_OPTION_DELETE_ON_CLOSE | FILE_OPTION_TEMPORARY),
	          0);
	EXPECT_FALSE(exists(dir / "t"));
	EXPECT_EQ(file.write("hello", 5), 5);
	EXPECT_EQ(file.seek(0, SEEK_SET), 0);
	EXPECT_EQ(read_all(file), "hello");
}

TEST(FileOpen, MissingPathReportsOnStandardOutput)
{
	temp_dir dir;
	std::string missing = dir / "missing";
	run_result run = run_forked([&] {
		ko_file file;
		int result = file.open(missing.c_str(), O_RDONLY, 0, 0);
		return result == ENOENT && file.error == ENOENT && !file.is_open && file.fd == -1 ? 0 : 1;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "open(" + missing + ")\n   ^ERROR: 2, No such file or directory\n\n");
	EXPECT_EQ(run.err, "");
}

TEST(FileOpen, MissingPathIsQuietWhenSilent)
{
	temp_dir dir;
	std::string missing = dir / "missing";
	run_result run = run_forked([&] {
		ko_file file;
		file.silent = true;
		return file.open(missing.c_str(), O_RDONLY, 0, 0) == ENOENT && file.error == ENOENT ? 0 : 1;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "");
}

TEST(FileOpen, LongPathReportIsCutToItsBuffer)
{
	std::string missing = "/nonexistent/" + std::string(600, 'x');
	run_result run = run_forked([&] {
		ko_file file;
		return file.open(missing.c_str(), O_RDONLY, 0, 0) == ENOENT ? 0 : 1;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, ("open(" + missing).substr(0, 511) + "\n   ^ERROR: 2, No such file or directory\n\n");
}

TEST(FileOpen, MinusForOutputWritesToFormerStandardOutput)
{
	temp_dir dir;
	run_result run = run_forked([&] {
		if (chdir(dir.path().c_str()) != 0)
			return 2;
		ko_file file;
		if (file.open("-", O_WRONLY, O_CREAT | O_TRUNC, 0) != 0)
			return 1;
		file.write("data\n", 5);
		wprintf(L"console\n"); // now on standard error
		return 0;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "data\n");
	EXPECT_EQ(run.err, "console\n");
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(FileOpen, MinusForInputReadsStandardInput)
{
	std::string content;
	run_result run = run_forked(
		[&] {
			ko_file file;
			if (file.open("-", O_RDONLY, 0, 0) != 0)
				return 1;
			char buffer[16] = {};
			return file.read(buffer, sizeof buffer) == 5 && std::string(buffer) == "input" ? 0 : 3;
		},
		"input");
	EXPECT_EQ(run.status, 0);
}

TEST(FileOpen, SpecialNamesAreOrdinaryWhenStdioIsDisallowed)
{
	temp_dir dir;
	run_result run = run_forked([&] {
		if (chdir(dir.path().c_str()) != 0)
			return 2;
		ko_file::disallow_stdio = true;
		ko_file file;
		return file.open("-", O_WRONLY, O_CREAT, 0) == 0 && file.write("x", 1) == 1 ? 0 : 1;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(read_file(dir / "-"), "x");
}

TEST(FileOpen, SpecialNames)
{
	struct {
		const char* name;
		bool special;
	} cases[] = {{"-", true},   {"con", true},   {"CON", true}, {"Con", false},
	             {"cON", false}, {"console", false}, {"-x", false}, {"", false}};
	for (const auto& c : cases)
		EXPECT_EQ(ko_file::is_stdio(c.name), c.special) << '"' << c.name << '"';
}

TEST(FileIo, WriteToFullDeviceFailsWithNoSpace)
{
	ko_file file;
	ASSERT_EQ(file.open("/dev/full", O_WRONLY, 0, 0), 0);
	EXPECT_EQ(file.write("abc", 3), -1);
	EXPECT_EQ(file.error_write, uint32_t(ENOSPC));
	EXPECT_EQ(file.error, 0u);
}

TEST(FileIo, OperationsOnClosedHandleFailWithBadDescriptor)
{
	ko_file file;
	char buffer[4];
	EXPECT_EQ(file.read(buffer, sizeof buffer), -1);
	EXPECT_EQ(file.error, uint32_t(EBADF));
	EXPECT_EQ(file.write("a", 1), -1);
	EXPECT_EQ(file.error_write, uint32_t(EBADF));
	file.error = 0;
	EXPECT_EQ(file.seek(0, SEEK_SET), EBADF);
	EXPECT_EQ(file.get_size_file(), -1);
	timespec time = file.get_time_modified();
	EXPECT_EQ(time.tv_sec, 0);
	EXPECT_EQ(file.error, uint32_t(EBADF));
}

TEST(FileIo, ReadReturnsZeroAtEnd)
{
	temp_dir dir;
	write_file(dir / "a", "ab");
	ko_file file;
	ASSERT_EQ(file.open((dir / "a").c_str(), O_RDONLY, 0, 0), 0);
	char buffer[8];
	EXPECT_EQ(file.read(buffer, sizeof buffer), 2);
	EXPECT_EQ(file.read(buffer, sizeof buffer), 0);
}

TEST(FileIo, SetEofAtStartEmptiesFile)
{
	temp_dir dir;
	write_file(dir / "a", "abcdef");
	ko_file file;
	ASSERT_EQ(file.open((dir / "a").c_str(), O_RDWR, 0, 0), 0);
	ASSERT_EQ(file.seek(3, SEEK_SET), 0);
	EXPECT_EQ(file.get_file_pointer(), 3);
	EXPECT_EQ(file.set_eof(), 0);
	EXPECT_EQ(file.get_size_file(), 3);
	ASSERT_EQ(file.seek(0, SEEK_SET), 0);
	EXPECT_EQ(file.set_eof(), 0);
	EXPECT_EQ(file.get_size_file(), 0);
}

TEST(FileIo, SetEofOnPipeFails)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	ko_file file;
	file.fd = fds[1];
	file.is_open = true;
	EXPECT_EQ(file.set_eof(), -1);
	EXPECT_EQ(file.error_write, 0xffffffffu);
	EXPECT_EQ(file.error, uint32_t(ESPIPE));
	::close(fds[0]);
}

TEST(FileQuery, SizeOfEmptyFileIsZeroAndOfDeviceMinusOne)
{
	temp_dir dir;
	write_file(dir / "empty", "");
	ko_file empty;
	ASSERT_EQ(empty.open((dir / "empty").c_str(), O_RDONLY, 0, 0), 0);
	EXPECT_EQ(empty.get_size_file(), 0);
	ko_file device;
	ASSERT_EQ(device.open("/dev/null", O_RDONLY, 0, 0), 0);
	EXPECT_EQ(device.get_size_file(), -1);
}

TEST(FileQuery, TimesOfAFile)
{
	temp_dir dir;
	write_file(dir / "a", "a");
	timespec times[2] = {{1766656800, 5}, {1766656800, 5}};
	ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
	ko_file file;
	ASSERT_EQ(file.open((dir / "a").c_str(), O_RDONLY, 0, 0), 0);
	timespec modified = file.get_time_modified();
	EXPECT_EQ(modified.tv_sec, 1766656800);
	EXPECT_EQ(modified.tv_nsec, 5);
	timespec created = file.get_time_created();
	EXPECT_EQ(created.tv_sec, 0);
	EXPECT_EQ(created.tv_nsec, 0);
	EXPECT_EQ(file.error, 0xffffffffu);
}

TEST(FileClose, SecondCloseIsRefused)
{
	temp_dir dir;
	write_file(dir / "a", "a");
	ko_file file;
	ASSERT_EQ(file.open((dir / "a").c_str(), O_RDONLY, 0, 0), 0);
	EXPECT_EQ(file.close(), 0);
	EXPECT_EQ(file.fd, -1);
	EXPECT_EQ(file.close(), -1);
}

TEST(FileTemporary, LeavesNoNameAndTouchesNoFileBesideIt)
{
	temp_dir dir;
	write_file(dir / "out.1.tmp", "user");
	for (bool by_name : {false, true}) {
		ko_file file;
		std::string beside = dir / "out.cpp";
		ASSERT_EQ(by_name ? file.open_temporary_by_name(beside.c_str()) : file.open_temporary(beside.c_str()), 0);
		EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.1.tmp"});
		EXPECT_EQ(file.write("data", 4), 4);
		EXPECT_EQ(file.seek(0, SEEK_SET), 0);
		EXPECT_EQ(read_all(file), "data");
		EXPECT_EQ(file.open_temporary(beside.c_str()), -1);
	}
	EXPECT_EQ(read_file(dir / "out.1.tmp"), "user");
}

TEST(FileTemporary, NameWithoutDirectoryUsesWorkingDirectory)
{
	temp_dir dir;
	run_result run = run_forked([&] {
		if (chdir(dir.path().c_str()) != 0)
			return 2;
		ko_file file;
		return file.open_temporary("con") == 0 && file.write("x", 1) == 1 ? 0 : 1;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(FileTemporary, MissingDirectoryFails)
{
	temp_dir dir;
	ko_file file;
	file.silent = true;
	EXPECT_EQ(file.open_temporary((dir / "nodir/out.cpp").c_str()), ENOENT);
	EXPECT_FALSE(file.is_open);
	EXPECT_EQ(file.open_temporary_by_name((dir / "nodir/out.cpp").c_str()), ENOENT);
	EXPECT_FALSE(file.is_open);
}

} // namespace
