/*
 * Checks ko_file against real files, pipes and the /dev/full and /dev/null devices. Tests that
 * change state shared by the process, such as the working directory, the standard descriptors or
 * the static flags, run their body inside run_forked and compare its status and captured output.
 * Lock tests pair this process with a child made by LockRace, which reports through a pipe once
 * its lock call returns, so no report within a time limit means the child is still waiting.
 */
#include "lib/file.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads from the current position until read gives 0 or -1; a failure ends the loop quietly with
// what was read so far.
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
	// Marker values: a refused open must touch neither error nor errno, and the first file must
	// still read.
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
	// Read-only plus append becomes write-only plus append, and the write lands after "abc".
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
	// The exclusive create fails with EEXIST, and the retry without O_CREAT opens the file as it
	// is; error is 0 again after the retry.
	EXPECT_EQ(file.open((dir / "a").c_str(), O_RDONLY, O_CREAT | O_EXCL, 0), 0);
	EXPECT_TRUE(file.is_open);
	EXPECT_EQ(file.error, 0u);
	EXPECT_EQ(read_all(file), "abc");
}

TEST(FileOpen, DefaultModeIs0644)
{
	temp_dir dir;
	// A umask of 0 makes the permission bits come straight from the mode; it is restored before
	// any assertion can return.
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
	// Both handle bits together: the name is removed right after opening, yet the data written
	// stays readable through the descriptor.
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
	// The report goes to standard output, not standard error: the path inside open(...), then a
	// line with the errno number and its text, then an empty line.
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
	// "open(" plus the 613-character path makes 618 characters; the report keeps the first 511, so
	// the closing parenthesis is lost.
	EXPECT_EQ(run.out, ("open(" + missing).substr(0, 511) + "\n   ^ERROR: 2, No such file or directory\n\n");
}

TEST(FileOpen, MinusForOutputWritesToFormerStandardOutput)
{
	temp_dir dir;
	run_result run = run_forked([&] {
		if (chdir(dir.path().c_str()) != 0)
			return 2;
		ko_file file;
		// From here on the handle holds the old standard output, and descriptor 1 is a copy of
		// standard error.
		if (file.open("-", O_WRONLY, O_CREAT | O_TRUNC, 0) != 0)
			return 1;
		file.write("data\n", 5);
		// wprintf writes through stdout, so it lands in run.err; the empty directory listing shows
		// that no file named "-" was created.
		wprintf(L"console\n"); // now on standard error
		return 0;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "data\n");
	EXPECT_EQ(run.err, "console\n");
	EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

// With standard error closed, a plain dup of standard output would return
// descriptor 2, and the console would then be written into the handle.
TEST(FileOpen, MinusForOutputWithStandardErrorClosedKeepsTheConsoleOut)
{
	run_result run = run_forked([&] {
		// With descriptor 2 free, the handle's descriptor must still be above 2, and the console
		// then goes to /dev/null.
		close(STDERR_FILENO);
		ko_file file;
		if (file.open("-", O_WRONLY, O_CREAT | O_TRUNC, 0) != 0 || file.fd <= STDERR_FILENO)
			return 1;
		wprintf(L"console\n");
		// Flushed before the data, so any console text would appear in run.out ahead of it.
		fflush(stdout);
		file.write("data\n", 5);
		return 0;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "data\n");
}

TEST(FileOpen, MinusForInputReadsStandardInput)
{
	std::string content;
	// The second argument reaches the child as standard input; the five bytes come back through
	// the handle's copy of descriptor 0.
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
		// Set in the child only, so the rest of the suite keeps the standard names; here "-" is
		// created as an ordinary file.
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
	// Only the three exact spellings count; mixed case, longer names and the empty string are
	// ordinary.
	for (const auto& c : cases)
		EXPECT_EQ(ko_file::is_stdio(c.name), c.special) << '"' << c.name << '"';
}

TEST(FileIo, WriteToFullDeviceFailsWithNoSpace)
{
	ko_file file;
	ASSERT_EQ(file.open("/dev/full", O_WRONLY, 0, 0), 0);
	// /dev/full refuses every write with ENOSPC; the failure goes to error_write only, and error
	// stays 0.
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
	// A closed handle has fd -1, so every call fails with EBADF; get_size_file answers -1 because
	// of the failed fstat, not because of a device.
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
	// Cutting at 3 keeps "abc", and cutting at 0 then empties the file.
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
	// The write end of a pipe taken over by hand; the handle owns it and closes it when destroyed.
	file.fd = fds[1];
	file.is_open = true;
	// A pipe cannot seek, so set_eof fails before ftruncate: error_write all ones and error
	// ESPIPE.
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
	// Both files have st_size 0; only the device number of /dev/null turns its answer into -1.
	EXPECT_EQ(empty.get_size_file(), 0);
	ko_file device;
	ASSERT_EQ(device.open("/dev/null", O_RDONLY, 0, 0), 0);
	EXPECT_EQ(device.get_size_file(), -1);
}

TEST(FileQuery, TimesOfAFile)
{
	temp_dir dir;
	write_file(dir / "a", "a");
	// The 5 nanoseconds check that the fraction of the second is kept, not only whole seconds.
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
	// No creation time is available: zero, with error all ones.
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
	// fd is -1 after the first close, and a closed handle refuses a second close.
	EXPECT_EQ(file.close(), -1);
}

TEST(FileTemporary, LeavesNoNameAndTouchesNoFileBesideIt)
{
	temp_dir dir;
	// A user's file sits beside the target; neither way of making a temporary file may create,
	// open or change any name in the directory.
	write_file(dir / "out.1.tmp", "user");
	for (bool by_name : {false, true}) {
		ko_file file;
		std::string beside = dir / "out.cpp";
		// The loop runs the O_TMPFILE path first, then the named fallback directly.
		ASSERT_EQ(by_name ? file.open_temporary_by_name(beside.c_str()) : file.open_temporary(beside.c_str()), 0);
		EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.1.tmp"});
		EXPECT_EQ(file.write("data", 4), 4);
		EXPECT_EQ(file.seek(0, SEEK_SET), 0);
		EXPECT_EQ(read_all(file), "data");
		// Refused with -1 while the handle holds its temporary file.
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
		// "con" has no directory part, so the directory becomes ".", which is not a
		// standard-stream name: nothing is written to standard output and nothing is left behind.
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
	// O_TMPFILE in a missing directory fails with ENOENT, which is not one of the fallback codes,
	// so it is returned directly; the named way fails the same way on its first create.
	EXPECT_EQ(file.open_temporary((dir / "nodir/out.cpp").c_str()), ENOENT);
	EXPECT_FALSE(file.is_open);
	EXPECT_EQ(file.open_temporary_by_name((dir / "nodir/out.cpp").c_str()), ENOENT);
	EXPECT_FALSE(file.is_open);
}

} // namespace

namespace {

TEST(FileShare, MoveLeavesTheSourceClosed)
{
	temp_dir dir;
	write_file(dir / "a", "abc");
	ko_file source;
	ko_file target;
	// Refused while the source is closed, and below while the target is open, which leaves the
	// source open.
	EXPECT_EQ(target.init_move(source), -1); // source closed
	ASSERT_EQ(source.open((dir / "a").c_str(), O_RDWR, 0, 0), 0);
	source.silent = true;
	ko_file open_target;
	ASSERT_EQ(open_target.open((dir / "a").c_str(), O_RDONLY, 0, 0), 0);
	EXPECT_EQ(open_target.init_move(source), -1); // target open
	EXPECT_TRUE(source.is_open);

	EXPECT_EQ(target.init_move(source), 0);
	EXPECT_EQ(source.fd, -1);
	EXPECT_FALSE(source.is_open);
	// destroy reset the source's flags, and the target took over silent = true.
	EXPECT_FALSE(source.silent);
	EXPECT_TRUE(target.silent);
	EXPECT_EQ(read_all(target), "abc");
	EXPECT_EQ(target.write("d", 1), 1);
}

TEST(FileShare, CloneNeverClosesTheOwnersDescriptor)
{
	temp_dir dir;
	write_file(dir / "a", "abc");
	ko_file owner;
	ASSERT_EQ(owner.open((dir / "a").c_str(), O_RDWR, 0, 0), 0);
	{
		ko_file clone;
		EXPECT_EQ(clone.init_clone(owner), 0);
		EXPECT_TRUE(clone.borrowed);
		EXPECT_EQ(clone.fd, owner.fd);
		// Closing a clone only clears borrowed; the owner's descriptor stays open, as the later
		// read shows.
		EXPECT_EQ(clone.close(), 0);
		EXPECT_FALSE(clone.borrowed);
		ko_file destroyed_clone;
		// Destroyed at the end of the block while borrowed, so its destructor leaves the
		// descriptor alone.
		EXPECT_EQ(destroyed_clone.init_clone(owner), 0);
	}
	EXPECT_EQ(read_all(owner), "abc");
	EXPECT_EQ(owner.write("d", 1), 1);
	int fd = owner.fd;
	ko_file late_clone;
	ASSERT_EQ(late_clone.init_clone(owner), 0);
	EXPECT_EQ(owner.close(), 0);
	EXPECT_EQ(late_clone.close(), 0);
	// F_GETFD fails because the owner's close closed the descriptor; the clone's later close only
	// reset itself.
	EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed once, by its owner
}

TEST(FileShare, ReopenDuplicatesAndSetsSharedStatusFlags)
{
	temp_dir dir;
	write_file(dir / "a", "abc");
	ko_file source;
	ASSERT_EQ(source.open((dir / "a").c_str(), O_WRONLY | O_APPEND, 0, 0), 0);
	ko_file copy;
	// With flags 0, F_SETFL on the copy clears O_APPEND on the shared open file description, so
	// the source loses it too.
	EXPECT_EQ(copy.reopen(&source, 0, 0, 0), 0);
	EXPECT_NE(copy.fd, source.fd);
	EXPECT_EQ(fcntl(source.fd, F_GETFL) & O_APPEND, 0); // the open file description is shared
	EXPECT_EQ(copy.reopen(&source, 0, 0, 0), -1);
	EXPECT_EQ(copy.close(), 0);
	EXPECT_EQ(source.write("x", 1), 1);

	ko_file closed;
	ko_file failed;
	// A closed source has fd -1, so the dup fails with EBADF and the handle stays closed.
	EXPECT_EQ(failed.reopen(&closed, 0, 0, 0), EBADF);
	EXPECT_FALSE(failed.is_open);
	EXPECT_EQ(failed.error, uint32_t(EBADF));
}

// Runs `locker` in a child that reports on a pipe once it holds its lock.
class LockRace {
public:
	// The child runs `locker`, writes 'L' when it returned 0 and 'E' otherwise, then leaves
	// through _exit so no exit handlers or static destructors run in it.
	explicit LockRace(const std::function<int()>& locker)
	{
		if (pipe(fds) != 0)
			throw std::runtime_error("pipe");
		child = fork();
		if (child == 0) {
			::close(fds[0]);
			int result = locker();
			char byte = result == 0 ? 'L' : 'E';
			if (::write(fds[1], &byte, 1) != 1)
				_exit(2);
			_exit(0);
		}
		::close(fds[1]);
	}
	~LockRace()
	{
		::close(fds[0]);
		int status;
		// Waits for the child, so a child still blocked on a lock keeps this destructor waiting
		// until the lock is released.
		waitpid(child, &status, 0);
	}
	// The child's report within `milliseconds`, or 0 when there is none yet.
	char report(int milliseconds)
	{
		// Gives 0 both when nothing arrives in time and when the child closed the pipe without
		// writing.
		pollfd p = {fds[0], POLLIN, 0};
		if (poll(&p, 1, milliseconds) != 1)
			return 0;
		char byte = 0;
		return ::read(fds[0], &byte, 1) == 1 ? byte : 0;
	}
	pid_t child;

private:
	int fds[2];
};

void lock_from_two_processes(bool bsd)
{
	temp_dir dir;
	write_file(dir / "a", "abc");
	std::string path = dir / "a";
	// Picks fcntl record locks or flock locks for the same steps.
	auto lock = [&](ko_file& file, bool shared) { return bsd ? file.lock_bsd(shared) : file.lock(shared); };

	ko_file mine;
	ASSERT_EQ(mine.open(path.c_str(), O_RDWR, 0, 0), 0);
	ASSERT_EQ(lock(mine, true), 0);
	{
		// Block scope, so this child is reaped before this process unlocks.
		LockRace shared_too([&] {
			ko_file theirs;
			return theirs.open(path.c_str(), O_RDONLY, 0, 0) == 0 ? lock(theirs, true) : -1;
		});
		EXPECT_EQ(shared_too.report(10000), 'L') << "a shared lock admits another";
	}
	ASSERT_EQ(bsd ? mine.unlock_bsd() : mine.unlock(), 0);
	ASSERT_EQ(lock(mine, false), 0);
	LockRace exclusive([&] {
		ko_file theirs;
		return theirs.open(path.c_str(), O_RDWR, 0, 0) == 0 ? lock(theirs, false) : -1;
	});
	// 300 ms without a report: the child is still waiting for the exclusive lock held here.
	EXPECT_EQ(exclusive.report(300), 0) << "an exclusive lock waits";
	ASSERT_EQ(bsd ? mine.unlock_bsd() : mine.unlock(), 0);
	// Once the lock is released, the child's wait ends and it reports.
	EXPECT_EQ(exclusive.report(10000), 'L');
}

TEST(FileLock, RecordLocksBetweenTwoProcesses)
{
	lock_from_two_processes(false);
}

TEST(FileLock, WholeFileLocksBetweenTwoProcesses)
{
	lock_from_two_processes(true);
}

// Written by the signal handler and read after the lock wait returns, hence volatile sig_atomic_t.
volatile sig_atomic_t signals_seen = 0;

TEST(FileLock, SignalDuringTheWaitDoesNotEndIt)
{
	temp_dir dir;
	write_file(dir / "a", "abc");
	std::string path = dir / "a";
	// Set before the fork, so the child has it from its first instruction on.
	struct sigaction action = {};
	struct sigaction previous;
	// A SIGUSR1 that reaches the child before its wait begins is counted rather than ending the
	// child, which is the default action of that signal.
	action.sa_handler = [](int) { signals_seen = signals_seen + 1; };
	sigaction(SIGUSR1, &action, &previous); // no SA_RESTART: the wait sees EINTR
	for (bool bsd : {false, true}) {
		ko_file mine;
		ASSERT_EQ(mine.open(path.c_str(), O_RDWR, 0, 0), 0);
		ASSERT_EQ(bsd ? mine.lock_bsd(false) : mine.lock(false), 0);
		LockRace waiting([&] {
			ko_file theirs;
			if (theirs.open(path.c_str(), O_RDWR, 0, 0) != 0)
				return -1;
			int result = bsd ? theirs.lock_bsd(false) : theirs.lock(false);
			// Success needs a signal seen, so a wait that was never interrupted proves nothing.
			return result == 0 && signals_seen > 0 ? 0 : -1;
		});
		// Three signals 100 ms apart while the child waits; each one interrupts the wait, which
		// must resume.
		for (int i = 0; i < 3; ++i) {
			EXPECT_EQ(waiting.report(100), 0);
			kill(waiting.child, SIGUSR1);
		}
		EXPECT_EQ(waiting.report(100), 0);
		ASSERT_EQ(bsd ? mine.unlock_bsd() : mine.unlock(), 0);
		EXPECT_EQ(waiting.report(10000), 'L') << (bsd ? "flock" : "fcntl");
	}
	sigaction(SIGUSR1, &previous, nullptr);
}

TEST(FileLock, ExclusiveRecordLockNeedsWriteAccess)
{
	temp_dir dir;
	write_file(dir / "a", "abc");
	ko_file reader;
	ASSERT_EQ(reader.open((dir / "a").c_str(), O_RDONLY, 0, 0), 0);
	// An fcntl write lock needs a descriptor opened for writing, so a read-only one gives EBADF.
	EXPECT_EQ(reader.lock(false), EBADF);
}

TEST(FileDevice, RegularFilesAreRefused)
{
	temp_dir dir;
	write_file(dir / "a", "abc");
	ko_file file;
	ASSERT_EQ(file.open((dir / "a").c_str(), O_RDWR, 0, 0), 0);
	struct {
		const char* name;
		std::function<int()> request;
		int result;
	} cases[] = {
		{"set_readonly", [&] { return file.set_readonly(true); }, -1},
		{"volume_flush", [&] { return file.volume_flush(); }, -1},
		{"disk_offline", [&] { return file.disk_offline(true); }, 0},
		{"volume_extended_access", [&] { return file.volume_extended_access(); }, -1},
		{"volume_dismount", [&] { return file.volume_dismount(); }, -1},
		{"volume_unlock", [&] { return file.volume_unlock(); }, -1},
	};
	for (const auto& c : cases) {
		// Reset before each request, so the all-ones value checked next comes from that request.
		file.error_write = 0;
		EXPECT_EQ(c.request(), c.result) << c.name;
		EXPECT_EQ(file.error_write, 0xffffffffu) << c.name;
	}
	// fsync works on a regular file and clears error_write.
	EXPECT_EQ(file.file_flush(), 0);
	EXPECT_EQ(file.error_write, 0u);
	EXPECT_EQ(read_all(file), "abc");
}

TEST(FileDevice, RequestsOnAClosedHandleFailWithBadDescriptor)
{
	ko_file closed;
	EXPECT_EQ(closed.file_flush(), EBADF);
	EXPECT_EQ(closed.volume_flush(), EBADF);
	EXPECT_EQ(closed.set_readonly(false), EBADF);
	// disk_offline returns 0 even here; the EBADF of its failed check is left only in error_write.
	EXPECT_EQ(closed.disk_offline(false), 0);
	EXPECT_EQ(closed.error_write, uint32_t(EBADF));
}

TEST(FileQuery, SizesOfFilesPipesAndClosedHandles)
{
	temp_dir dir;
	write_file(dir / "a", "abcdef");
	ko_file file;
	ASSERT_EQ(file.open((dir / "a").c_str(), O_RDONLY, 0, 0), 0);
	EXPECT_EQ(file.get_size(), 6);
	EXPECT_EQ(file.get_size_disk_volume(), 6);
	ko_file closed;
	// get_size falls through to get_size_disk_volume, which fails the same fstat: 0 with EBADF.
	EXPECT_EQ(closed.get_size(), 0);
	EXPECT_EQ(closed.error, uint32_t(EBADF));
	EXPECT_EQ(closed.get_size_disk_volume(), 0);

	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	ko_file pipe_end;
	pipe_end.fd = fds[0];
	pipe_end.is_open = true;
	// The pipe has no size and no device number, and it cannot seek: 0 with ESPIPE.
	EXPECT_EQ(pipe_end.get_size_disk_volume(), 0);
	EXPECT_EQ(pipe_end.error, uint32_t(ESPIPE));
	EXPECT_EQ(pipe_end.get_size(), 0);
	::close(fds[1]);

	ko_file device;
	ASSERT_EQ(device.open("/dev/null", O_RDONLY, 0, 0), 0);
	EXPECT_EQ(device.get_size(), 0); // a character device knows no size and seeks to 0
}

TEST(FileQuery, DirectoryAndInfo)
{
	temp_dir dir;
	write_file(dir / "a", "abcd");
	timespec times[2] = {{1766656800, 7}, {1766656800, 7}};
	ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
	ko_file file;
	ASSERT_EQ(file.open((dir / "a").c_str(), O_RDONLY, 0, 0), 0);
	EXPECT_FALSE(file.is_directory());
	const ko_file_info* info = file.get_info();
	// The pointer is to the handle's own info member.
	ASSERT_EQ(info, &file.info);
	EXPECT_EQ(info->size, 4);
	EXPECT_EQ(info->time_modified.tv_sec, 1766656800);
	EXPECT_EQ(info->time_modified.tv_nsec, 7);
	EXPECT_FALSE(info->directory);

	ko_file directory;
	// A directory opens read-only like a file, and fstat reports it as a directory.
	ASSERT_EQ(directory.open(dir.path().c_str(), O_RDONLY, 0, 0), 0);
	EXPECT_TRUE(directory.is_directory());
	ASSERT_NE(directory.get_info(), nullptr);
	EXPECT_TRUE(directory.info.directory);

	EXPECT_EQ(file.close(), 0);
	EXPECT_FALSE(file.is_directory());
	// After close, fstat fails: the result is null and info is cleared to zeros.
	EXPECT_EQ(file.get_info(), nullptr);
	EXPECT_EQ(file.info.size, 0);
	EXPECT_EQ(file.info.time_modified.tv_sec, 0);
}

} // namespace
