/*
 * Implements ko_file as a thin layer over one POSIX descriptor per handle. open first tries the
 * standard-stream names, then open(2), retrying once without O_CREAT on EEXIST or without O_DIRECT
 * on EINVAL. open_temporary tries an O_TMPFILE file and falls back to an exclusively created name
 * that is unlinked at once. Each later query or request is one system call or a short sequence on
 * fd, with its errno kept in error or error_write. init_move, init_clone and reopen hand a
 * descriptor between handles, and the borrowed flag decides whose close or destructor closes it.
 */
#include "lib/file.h"

#include "lib/console.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Process-wide: these apply to every handle, and default_silent reaches only handles constructed
// after it changes.
bool ko_file::disallow_stdio = false;
bool ko_file::default_silent = false;

namespace {

// Stripped before every open(2) call, and also dropped from the options of the retries in open.
constexpr unsigned int OWN_OPTIONS = FILE_OPTION_TEMPORARY | FILE_OPTION_DELETE_ON_CLOSE;

// Writes the directory part of `path`, with its final '/', into `out`
// ("" when the path has none). Returns its length, or -1 when it does not fit
// together with `reserve` more bytes.
long directory_prefix(const char* path, char* out, size_t size, size_t reserve)
{
	// Example: "out/x.cpp" gives "out/" and 4, while "con" gives "" and 0. The check keeps room
	// for `reserve` more bytes after the prefix within `size`.
	const char* slash = strrchr(path, '/');
	size_t length = slash ? size_t(slash - path) + 1 : 0;
	if (length + reserve >= size)
		return -1;
	memcpy(out, path, length);
	out[length] = 0;
	return long(length);
}

} // namespace

ko_file::ko_file() : silent(default_silent) {}

ko_file::~ko_file()
{
	// A closed handle owns nothing, and a borrowed one leaves the descriptor to its owner.
	if (!is_open)
		return;
	is_open = false;
	if (!borrowed)
		::close(fd);
}

int ko_file::fail_open(const char* path, int e)
{
	// Returns `e` so callers can pass it straight on as their own result.
	if (!silent)
		print_open_failure(e, path);
	error = uint32_t(e);
	return e;
}

int ko_file::open(const char* path, unsigned int access, unsigned int creation, unsigned int options,
                  unsigned short mode)
{
	if (is_open)
		return -1;
	// O_RDONLY is 0, so O_RDONLY | O_APPEND would give a descriptor that cannot write; it becomes
	// O_WRONLY | O_APPEND.
	if ((access & O_APPEND) && !(access & O_RDWR))
		access |= O_WRONLY;
	if (mode == 0xffff)
		mode = 0644;
	// Cleared so that the errno copied into error after a successful create does not come from an
	// earlier call.
	errno = 0;
	error = 0;
	// open_stdio gives -1 for any other name, and the path is then opened as a file.
	if (!disallow_stdio && open_stdio(path, (access & (O_WRONLY | O_RDWR)) != 0) == 0)
		return 0;

	int descriptor = ::open(path, int(access | creation | (options & ~OWN_OPTIONS)), mode_t(mode));
	if (descriptor != -1) {
		fd = descriptor;
		is_open = true;
		if (creation & O_CREAT)
			error = uint32_t(errno);
		// The descriptor keeps the file's data reachable until it is closed, though no name is
		// left.
		if (options & FILE_OPTION_DELETE_ON_CLOSE)
			unlink(path);
		return 0;
	}
	int e = errno;
	// An existing file met by O_CREAT | O_EXCL is opened as it stands. The retry has no O_CREAT,
	// so it cannot come back here, and it clears errno and error again.
	if ((creation & O_CREAT) && e == EEXIST)
		return open(path, access, creation & ~unsigned(O_CREAT), options & ~OWN_OPTIONS, 0xffff);
	// Some file systems refuse O_DIRECT with EINVAL; the retry drops the bit, so this branch runs
	// at most once.
	if ((options & O_DIRECT) && e == EINVAL)
		return open(path, access, creation, options & ~(unsigned(O_DIRECT) | OWN_OPTIONS), 0xffff);
	return fail_open(path, e);
}

bool ko_file::is_stdio(const char* name)
{
	// Exact, case-sensitive comparisons: "Con" and "-x" are ordinary names.
	return strcmp(name, "-") == 0 || strcmp(name, "con") == 0 || strcmp(name, "CON") == 0;
}

int ko_file::open_stdio(const char* name, bool output)
{
	if (is_open || !is_stdio(name))
		return -1;
	if (output) {
		// Console text still buffered for standard output is written out before descriptor 1 is
		// redirected below.
		fflush(stdout);
		// Above the standard descriptors: were standard error closed, a plain
		// dup would return 2, and the console would be written into this handle.
		fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
		if (fd == -1)
			return -1;
		is_open = true;
		// From now on the program's own console output goes to standard error,
		// so it never mixes with what this handle writes; with standard error
		// closed, it goes nowhere.
		if (dup2(STDERR_FILENO, STDOUT_FILENO) == -1) {
			// When standard error is closed, 2 is the lowest free descriptor, so open takes it:
			// /dev/null then also serves as standard error and stays open, and only a descriptor
			// above 2 is closed after the copy.
			int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
			dup2(null_device, STDOUT_FILENO);
			if (null_device > STDERR_FILENO)
				::close(null_device);
		}
	} else {
		fflush(stdin);
		// The handle reads standard input through its own copy; descriptor 0 stays as it is.
		fd = dup(STDIN_FILENO);
		if (fd == -1)
			return -1;
		is_open = true;
	}
	return 0;
}

int ko_file::open_temporary(const char* beside)
{
	if (is_open)
		return -1;
	// "<dir>/." rather than "<dir>": a directory called "con" or "-" must not
	// be taken for a standard stream.
	char directory[PATH_MAX];
	// Reserve 2 leaves room for the "." and its terminating zero: "out/x.cpp" becomes "out/.", and
	// a bare name becomes ".", the working directory.
	long length = directory_prefix(beside, directory, sizeof directory, 2);
	if (length < 0)
		return fail_open(beside, ENAMETOOLONG);
	strcpy(directory + length, ".");

	bool was_silent = silent;
	// Silent during the O_TMPFILE attempt, so a refusal that leads to the fallback prints nothing;
	// the handle's own setting is back before any report.
	silent = true;
	// O_TMPFILE is not one of the handle's own bits, so it reaches open(2) together with O_RDWR
	// and mode 0600.
	int result = open(directory, O_RDWR, 0, O_TMPFILE, 0600);
	silent = was_silent;
	if (result == 0)
		return 0;
	// Kernels and file systems without O_TMPFILE refuse it with one of these.
	if (result == EOPNOTSUPP || result == EISDIR || result == EINVAL)
		return open_temporary_by_name(beside);
	return fail_open(directory, result);
}

int ko_file::open_temporary_by_name(const char* beside)
{
	if (is_open)
		return -1;
	// Shared by every handle of the process and bumped at each attempt, so successive attempts in
	// this process build different names.
	static unsigned serial = 0;
	constexpr size_t NAME_RESERVE = 64;
	char path[PATH_MAX];
	long length = directory_prefix(beside, path, sizeof path, NAME_RESERVE);
	if (length < 0)
		return fail_open(beside, ENAMETOOLONG);

	timespec now = {};
	clock_gettime(CLOCK_REALTIME, &now);
	// Starts as EEXIST so the loop runs; at most 100 attempts are made, and any other error ends
	// the loop at once.
	int e = EEXIST;
	for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
		// snprintf writes at most NAME_RESERVE bytes, zero included, which directory_prefix left
		// free after the prefix.
		snprintf(path + length, NAME_RESERVE, ".ko_tmp.%d.%u.%lx", int(getpid()), serial++,
		         (unsigned long)now.tv_nsec + (unsigned long)attempt * 7919u);
		// O_EXCL: a name that exists already is never opened, so no file of the
		// user's can be touched; the name goes away at once.
		int descriptor = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (descriptor != -1) {
			// Unlinked right after creation: from here on the file lives only through the
			// descriptor.
			unlink(path);
			fd = descriptor;
			is_open = true;
			error = 0;
			return 0;
		}
		e = errno;
	}
	// After 100 names that were taken, the report names the last one tried, with EEXIST.
	return fail_open(path, e);
}

long ko_file::read(char* buffer, unsigned long size)
{
	ssize_t count = ::read(fd, buffer, size);
	// A success leaves error as it was, so error holds the last failure rather than the state of
	// this call.
	if (count == -1)
		error = uint32_t(errno);
	return count;
}

long ko_file::write(const char* data, unsigned long length)
{
	ssize_t count = ::write(fd, data, length);
	// As in read, a success does not clear error_write.
	if (count == -1)
		error_write = uint32_t(errno);
	return count;
}

int ko_file::seek(long offset, unsigned int whence)
{
	// The new offset is dropped; error is cleared on success, so the result is 0 or the errno.
	error = lseek(fd, offset, int(whence)) == -1 ? uint32_t(errno) : 0;
	return int(error);
}

int ko_file::set_eof()
{
	// The file ends at the current position: at 3 in a 6-byte file, 3 bytes are kept.
	off_t position = lseek(fd, 0, SEEK_CUR);
	if (position == -1) {
		// A descriptor that cannot seek, such as a pipe (ESPIPE), marks both fields: error_write
		// all ones and error the errno.
		error_write = 0xffffffff;
		error = uint32_t(errno);
		return -1;
	}
	error = 0;
	if (ftruncate(fd, position) == 0)
		return 0;
	error_write = uint32_t(errno);
	return int(error_write);
}

long ko_file::get_file_pointer()
{
	off_t position = lseek(fd, 0, SEEK_CUR);
	error = position == -1 ? uint32_t(errno) : 0;
	return position;
}

namespace {

ko_file_info info_of(const struct stat& status)
{
	// The brace order follows the fields of ko_file_info: size, modification time, directory,
	// mode, st_rdev, st_dev, st_ino.
	return {status.st_size, status.st_mtim, S_ISDIR(status.st_mode), status.st_mode, status.st_rdev, status.st_dev,
	        status.st_ino};
}

} // namespace

long ko_file::size_file_of(const ko_file_info& status)
{
	// Example: an empty regular file has st_size 0 and st_rdev 0 and gives 0, while /dev/null has
	// st_size 0 and a non-zero st_rdev and gives -1.
	if (status.size != 0)
		return long(status.size);
	// A device special file has no size in the file system.
	return status.device != 0 ? -1 : 0;
}

long ko_file::get_size_file()
{
	struct stat status;
	error = 0;
	if (fstat(fd, &status) != 0) {
		error = uint32_t(errno);
		return -1;
	}
	return size_file_of(info_of(status));
}

timespec ko_file::get_time_modified()
{
	struct stat status;
	if (fstat(fd, &status) != 0) {
		error = uint32_t(errno);
		return {0, 0};
	}
	error = 0;
	return status.st_mtim;
}

timespec ko_file::get_time_created()
{
	// No creation time is read: the result is always zero, with error all ones.
	error = 0xffffffff;
	return {0, 0};
}

int ko_file::close()
{
	if (!is_open)
		return -1;
	is_open = false;
	// Closing a clone only clears borrowed and leaves the descriptor open for its owner.
	if (borrowed)
		borrowed = false;
	else
		::close(fd);
	fd = -1;
	return 0;
}

void ko_file::destroy()
{
	// Nothing is closed here: the descriptor must already belong to another handle, as in
	// init_move.
	fd = -1;
	is_open = false;
	silent = false;
	borrowed = false;
	error = 0;
	error_write = 0;
	info = {};
}

int ko_file::init_move(ko_file& source)
{
	if (is_open || !source.is_open)
		return -1;
	// source is marked closed, its fields are copied, and destroy then resets it, clearing its
	// silent flag too; error is not carried over.
	source.is_open = false;
	fd = source.fd;
	silent = source.silent;
	borrowed = source.borrowed;
	error_write = source.error_write;
	info = source.info;
	source.destroy();
	error = 0;
	is_open = true;
	return 0;
}

int ko_file::init_clone(ko_file& source)
{
	if (is_open || !source.is_open)
		return -1;
	fd = source.fd;
	silent = source.silent;
	error_write = source.error_write;
	info = source.info;
	// The source keeps ownership: it may close first, and this handle's close then only resets
	// itself.
	borrowed = true;
	error = 0;
	is_open = true;
	return 0;
}

int ko_file::reopen(ko_file* source, unsigned int access, unsigned int creation, unsigned int options)
{
	if (is_open)
		return -1;
	// A dup shares the open file description with source, so the status flags set next are
	// source's too; a closed source (fd -1) fails here with EBADF.
	fd = dup(source->fd);
	if (fd == -1) {
		error = uint32_t(errno);
		return int(error);
	}
	// F_SETFL changes only status flags such as O_APPEND or O_NONBLOCK; access-mode and creation
	// bits in the word are ignored, and the result is not checked.
	fcntl(fd, F_SETFL, int(access | creation | options));
	is_open = true;
	error = 0;
	return 0;
}

namespace {

int record_lock(int fd, short type)
{
	struct flock lock = {};
	lock.l_type = type;
	lock.l_whence = SEEK_SET; // start 0, length 0: the whole file, however it grows
	// F_SETLKW waits; a signal ends the wait with EINTR and the loop asks again, so only another
	// failure returns.
	while (fcntl(fd, F_SETLKW, &lock) == -1) {
		if (errno != EINTR)
			return errno;
		errno = 0;
	}
	return 0;
}

int file_lock(int fd, int operation)
{
	// flock locks belong to the open file description, unlike the per-process record locks above;
	// EINTR is retried the same way.
	while (flock(fd, operation) == -1) {
		if (errno != EINTR)
			return errno;
		errno = 0;
	}
	return 0;
}

bool is_device(const struct stat& status)
{
	// Any special file with a device number counts, character devices such as /dev/null included.
	return status.st_rdev != 0;
}

} // namespace

int ko_file::lock(bool shared)
{
	return record_lock(fd, shared ? F_RDLCK : F_WRLCK);
}

int ko_file::unlock()
{
	return record_lock(fd, F_UNLCK);
}

int ko_file::lock_bsd(bool shared)
{
	return file_lock(fd, shared ? LOCK_SH : LOCK_EX);
}

int ko_file::unlock_bsd()
{
	return file_lock(fd, LOCK_UN);
}

int ko_file::file_flush()
{
	// error_write is set on success too, to 0.
	error_write = fsync(fd) == 0 ? 0 : uint32_t(errno);
	return int(error_write);
}

int ko_file::refuse_unless_device()
{
	struct stat status;
	if (fstat(fd, &status) != 0) {
		error_write = uint32_t(errno);
		return int(error_write);
	}
	if (!is_device(status)) {
		error_write = 0xffffffff;
		return -1;
	}
	return 0;
}

int ko_file::volume_flush()
{
	fsync(fd); // a failure here shows in the request that follows
	// The fsync outcome is not kept: error_write is overwritten by the check or by the ioctl.
	if (int refused = refuse_unless_device())
		return refused;
	error_write = ioctl(fd, BLKFLSBUF, 0) == 0 ? 0 : uint32_t(errno);
	return int(error_write);
}

int ko_file::volume_extended_access()
{
	// The flush still runs, and its outcome is then overwritten by the refusal.
	volume_flush();
	error_write = 0xffffffff;
	return -1;
}

int ko_file::volume_dismount()
{
	volume_flush();
	error_write = 0xffffffff;
	return -1;
}

int ko_file::volume_unlock()
{
	error_write = 0xffffffff;
	return -1;
}

int ko_file::set_readonly(bool readonly)
{
	// BLKROSET reads the flag through a pointer to int.
	if (int refused = refuse_unless_device())
		return refused;
	int value = readonly ? 1 : 0;
	if (ioctl(fd, BLKROSET, &value) == 0)
		return 0;
	error_write = uint32_t(errno);
	return int(error_write);
}

int ko_file::disk_offline(bool)
{
	// The outcome of the check or of the ioctl is kept only in error_write; the result stays 0.
	if (refuse_unless_device() == 0)
		error_write = ioctl(fd, BLKRRPART, 0) == 0 ? 0 : uint32_t(errno);
	return 0;
}

long ko_file::get_size_disk_volume()
{
	struct stat status;
	if (fstat(fd, &status) != 0) {
		error = uint32_t(errno);
		return 0;
	}
	error = 0;
	// Tried in order: the file system's size, then the block device's own size, then seeking to
	// the end.
	if (status.st_size != 0)
		return status.st_size;
	if (is_device(status)) {
		uint64_t size = 0;
		// A failed ioctl leaves error all ones even when the seek below then yields a size.
		error = ioctl(fd, BLKGETSIZE64, &size) == 0 ? 0 : 0xffffffff;
		if (size != 0)
			return long(size);
	}
	// Neither the file system nor the device knows: measure by seeking.
	off_t position = lseek(fd, 0, SEEK_CUR);
	if (position == -1) {
		error = uint32_t(errno);
		return 0;
	}
	off_t end = lseek(fd, 0, SEEK_END);
	// The position is restored so measuring does not move the file pointer; a pipe already fails
	// the first lseek with ESPIPE and gives 0.
	lseek(fd, position, SEEK_SET);
	return end;
}

long ko_file::get_size()
{
	struct stat status;
	if (fstat(fd, &status) != 0) {
		error = uint32_t(errno);
		// get_size_disk_volume repeats the fstat, so error ends up as its errno and the result is
		// 0.
		return get_size_disk_volume();
	}
	error = 0;
	// An st_size of -1 is also sent on to the device and seek path.
	if (status.st_size != 0 && status.st_size != -1)
		return status.st_size;
	// Empty files that are not devices give 0 at once. /dev/null goes on: st_size 0, a device with
	// no block size, and a seek that ends at 0.
	if (status.st_size == 0 && !is_device(status))
		return 0;
	return get_size_disk_volume();
}

bool ko_file::is_directory()
{
	struct stat status;
	// Also false when fstat fails, as on a closed handle.
	return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

const ko_file_info* ko_file::get_info()
{
	struct stat status;
	if (fstat(fd, &status) != 0) {
		// Cleared on failure, so data from an earlier call never remains.
		info = {};
		return nullptr;
	}
	info = info_of(status);
	// The pointer is to this handle's own member, refilled by each call and valid while the handle
	// lives.
	return &info;
}
