/*
 * Runs programs and callbacks in forked children for tests, and adds file, directory and loopback
 * HTTP helpers. run_program, run_tool and run_forked write the input to "in" in a fresh temp_dir
 * and point the child's streams at "in", "out" and "err" there. collect then waits for the child
 * and reads those files back. run_program_tail and server_process read a pipe instead.
 * compile_generated and compile_and_run write a pch.h into the test's directory and call g++
 * through run_program.
 */
#include "testing/support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Removes everything below the directory `fd` (which it closes), by
// descriptors, so that trees deeper than PATH_MAX go too, whatever their modes.
void remove_below(int fd)
{
	DIR* dir = fdopendir(fd);
	if (!dir) {
		::close(fd);
		return;
	}
	while (dirent* entry = readdir(dir)) {
		if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
			continue;
		// With flag 0, unlinkat removes anything but a directory, so only directories go on to the
		// chmod, recursion and rmdir below.
		if (unlinkat(fd, entry->d_name, 0) == 0)
			continue;
		// Gives the subdirectory 0700 first, so one that a test left unreadable or unwritable can
		// still be listed and emptied.
		fchmodat(fd, entry->d_name, 0700, 0);
		int child = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
		// The recursive call closes `child` itself, through closedir.
		if (child >= 0)
			remove_below(child);
		unlinkat(fd, entry->d_name, AT_REMOVEDIR);
	}
	closedir(dir);
}

int wait_status(pid_t child)
{
	int status = 0;
	// Retries until waitpid succeeds, so an interrupted wait does not lose the status.
	while (waitpid(child, &status, 0) == -1)
		;
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	// A child ended by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
	return 128 + WTERMSIG(status);
}

// Points the child's standard streams at files in `dir` and resets their
// stdio orientation.
void redirect_child(const temp_dir& dir)
{
	int in = open((dir / "in").c_str(), O_RDONLY);
	int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	// Exit code 126 marks a failed redirection, apart from 125 (chdir failed) and 127 (exec
	// failed) used elsewhere.
	if (in < 0 || out < 0 || err < 0)
		_exit(126);
	dup2(in, 0);
	dup2(out, 1);
	dup2(err, 2);
	::close(in);
	::close(out);
	::close(err);
	// freopen with a null path reopens each stream on its new descriptor, which clears its
	// orientation, so the child may print wide.
	if (!freopen(nullptr, "r", stdin) || !freopen(nullptr, "w", stdout) || !freopen(nullptr, "w", stderr))
		_exit(126);
}

// argv for execv: pointers into `program` and `args`, null-terminated.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args)
{
	std::vector<char*> argv;
	// execv takes non-const pointers. They stay valid only while `program` and `args` live.
	argv.push_back(const_cast<char*>(program.c_str()));
	for (const std::string& arg : args)
		argv.push_back(const_cast<char*>(arg.c_str()));
	argv.push_back(nullptr);
	return argv;
}

// In a forked child: standard output to the pipe `out`, then `program` in
// `directory`.
[[noreturn]] void exec_into_pipe(int out[2], const std::string& directory, const std::string& program,
                                 std::vector<char*>& argv)
{
	// Only standard output is redirected here; stdin and stderr stay as the caller left them.
	dup2(out[1], STDOUT_FILENO);
	::close(out[0]);
	::close(out[1]);
	if (chdir(directory.c_str()) != 0)
		_exit(125);
	execv(program.c_str(), argv.data());
	_exit(127);
}

run_result collect(const temp_dir& dir, pid_t child)
{
	run_result result;
	result.status = wait_status(child);
	result.out = read_file(dir / "out");
	result.err = read_file(dir / "err");
	return result;
}

} // namespace

temp_dir::temp_dir() : temp_dir(getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") {}

temp_dir::temp_dir(const std::string& base)
{
	std::string pattern = base + "/ko_test.XXXXXX";
	// mkdtemp rewrites the six X's in place, so the pattern is copied into a writable,
	// zero-terminated buffer.
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back(0);
	if (!mkdtemp(name.data()))
		throw std::runtime_error("mkdtemp failed");
	root = name.data();
}

temp_dir::~temp_dir()
{
	// Restores the root's permissions first, so a test that removed them cannot block cleanup.
	chmod(root.c_str(), 0700);
	int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
	if (fd >= 0)
		remove_below(fd);
	rmdir(root.c_str());
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& directory, const std::string& input)
{
	// The capture files live in their own directory, so they never show up in `directory`.
	temp_dir streams;
	write_file(streams / "in", input);
	std::vector<char*> argv = argv_of(program, args);

	// Flushes every stdio stream before fork, so buffered parent output is not written a second
	// time by the child.
	fflush(nullptr);
	pid_t child = fork();
	if (child == 0) {
		redirect_child(streams);
		if (chdir(directory.c_str()) != 0)
			_exit(125);
		execv(program.c_str(), argv.data());
		_exit(127);
	}
	return collect(streams, child);
}

run_result run_program_tail(const std::string& program, const std::vector<std::string>& args,
                            const std::string& directory, size_t keep)
{
	int out[2];
	if (pipe(out) != 0)
		throw std::runtime_error("pipe failed");
	// Widening the pipe to 1 MiB is best effort; on failure the default size stays.
	fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
	std::vector<char*> argv = argv_of(program, args);
	fflush(nullptr);
	pid_t child = fork();
	if (child == 0) {
		int null_device = open("/dev/null", O_RDWR);
		dup2(null_device, STDIN_FILENO);
		dup2(null_device, STDERR_FILENO);
		exec_into_pipe(out, directory, program, argv);
	}
	::close(out[1]);
	run_result result;
	std::vector<char> buffer(1 << 20);
	ssize_t count;
	while ((count = ::read(out[0], buffer.data(), buffer.size())) > 0) {
		result.out.append(buffer.data(), size_t(count));
		// Trimming only past 2*keep plus one buffer keeps erases rare, since each one leaves just
		// `keep` bytes. With keep=100 it trims once the output passes 1048776 bytes.
		if (result.out.size() > 2 * keep + buffer.size())
			result.out.erase(0, result.out.size() - keep);
	}
	::close(out[0]);
	// A final trim cuts to the last `keep` bytes: 500 bytes of output with keep=100 leaves bytes
	// 400..499.
	if (result.out.size() > keep)
		result.out.erase(0, result.out.size() - keep);
	// The child is reaped only after its output reaches end of file.
	result.status = wait_status(child);
	return result;
}

run_result run_tool(const std::vector<std::string>& args, const std::string& directory, const std::string& input)
{
	return run_program(KO_RESOURCE_BUILDER_EXE, args, directory, input);
}

run_result compile_generated(const temp_dir& dir, const std::string& code_file, const std::vector<std::string>& more)
{
	// Swaps the extension after the last dot, so "x.cpp" becomes "x.h". A name with no dot gives
	// just "h".
	std::string header = code_file.substr(0, code_file.rfind('.') + 1) + "h";
	write_file(dir / "pch.h", "#include \"consumer/ko_resource.h\"\n#include \"" + header + "\"\n");
	// Generated code is checked as C++20 here, while compile_and_run builds with C++17.
	std::vector<std::string> args = {"-std=c++20", "-Wall", "-Werror", "-Wno-ignored-qualifiers", "-I", KO_SOURCE_DIR,
	                                 "-I", dir.path()};
	args.insert(args.end(), more.begin(), more.end());
	args.push_back(code_file);
	return run_program("/usr/bin/g++", args, dir.path());
}

std::string compile_and_run(const temp_dir& dir, const std::vector<std::string>& code_files, const std::string& pch,
                            const std::string& main_source, const std::vector<std::string>& program_args)
{
	write_file(dir / "pch.h", "#include \"consumer/ko_resource.h\"\n#include \"consumer/ko_assets.h\"\n" + pch);
	write_file(dir / "main.cpp", "#include \"pch.h\"\n#include <cstdio>\n" + main_source);
	std::vector<std::string> args = {"-std=c++17", "-Wall", "-Werror", "-Wno-ignored-qualifiers", "-I", KO_SOURCE_DIR,
	                                 "-I", dir.path(), "-o", "program", "main.cpp"};
	args.insert(args.end(), code_files.begin(), code_files.end());
	run_result compiled = run_program("/usr/bin/g++", args, dir.path());
	EXPECT_EQ(compiled.status, 0) << compiled.err.substr(0, 3000);
	// EXPECT_EQ does not stop the test, so a failed compile still reaches this run, whose exec
	// fails and gives empty output.
	return run_program(dir / "program", program_args, dir.path()).out;
}

std::vector<std::string> generated_units(const temp_dir& dir, const std::string& stem)
{
	std::vector<std::string> units = {stem + ".cpp"};
	for (const std::string& name : list_dir(dir.path()))
		if (name.rfind(stem + ".data", 0) == 0 || name == stem + ".table.cpp")
			units.push_back(name);
	return units;
}

run_result run_forked(const std::function<int()>& body, const std::string& input)
{
	temp_dir streams;
	write_file(streams / "in", input);
	fflush(nullptr);
	pid_t child = fork();
	if (child == 0) {
		redirect_child(streams);
		int status = body();
		// _exit skips stdio cleanup, so the body's buffered output must be flushed first or it is
		// lost.
		fflush(nullptr);
		_exit(status);
	}
	return collect(streams, child);
}

std::string read_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream content;
	// A file that cannot be opened gives an empty string.
	content << in.rdbuf();
	return content.str();
}

void write_file(const std::string& path, const std::string& content)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(content.data(), std::streamsize(content.size()));
	if (!out)
		throw std::runtime_error("cannot write " + path);
}

void write_tree_file(const std::string& path, const std::string& content)
{
	// The search starts at index 1, so the leading slash of an absolute path is not taken as an
	// empty directory. "a/b/c" makes "a" and then "a/b". mkdir errors, such as a directory that
	// already exists, are ignored.
	for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
		mkdir(path.substr(0, slash).c_str(), 0755);
	write_file(path, content);
}

bool exists(const std::string& path)
{
	struct stat status;
	// lstat counts a dangling symlink as existing.
	return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> list_dir(const std::string& directory)
{
	std::vector<std::string> names;
	DIR* dir = opendir(directory.c_str());
	if (!dir)
		return names;
	while (dirent* entry = readdir(dir))
		if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
			names.push_back(entry->d_name);
	closedir(dir);
	std::sort(names.begin(), names.end());
	return names;
}

server_process::server_process(const std::string& program, const std::vector<std::string>& args,
                               const std::string& directory)
{
	int out[2];
	// On a pipe failure `child` stays -1 and the port stays 0, so port() reports that it did not
	// start and stop() returns -1.
	if (pipe(out) != 0)
		return;
	std::vector<char*> argv = argv_of(program, args);
	fflush(nullptr);
	child = fork();
	if (child == 0)
		exec_into_pipe(out, directory, program, argv);
	::close(out[1]);
	std::string line;
	char c;
	// Reads one byte at a time, so nothing past the first line is consumed.
	while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1)
		line += c;
	::close(out[0]);
	size_t colon = line.rfind(':');
	if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos)
		listening_port = atoi(line.c_str() + colon + 1);
}

server_process::~server_process()
{
	stop();
}

int server_process::stop()
{
	if (child <= 0)
		return -1;
	kill(child, SIGTERM);
	int status = 0;
	waitpid(child, &status, 0);
	// Resetting `child` makes a second stop, such as the destructor's, return -1 without
	// signalling again.
	child = -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string http_exchange(int port, const std::string& request)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in server = {};
	server.sin_family = AF_INET;
	server.sin_port = htons(uint16_t(port));
	server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	std::string response;
	if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0
	    && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
		char buffer[65536];
		ssize_t count;
		while ((count = recv(fd, buffer, sizeof buffer, 0)) > 0)
			response.append(buffer, size_t(count));
	}
	::close(fd);
	return response;
}
