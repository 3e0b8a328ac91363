#pragma once

#include <functional>
#include <sys/types.h>
#include <string>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class temp_dir {
public:
	temp_dir();
	explicit temp_dir(const std::string& base); // a fresh directory under `base` instead
	~temp_dir();
	temp_dir(const temp_dir&) = delete;
	temp_dir& operator=(const temp_dir&) = delete;

	const std::string& path() const { return root; }
	std::string operator/(const std::string& name) const { return root + "/" + name; }

private:
	std::string root;
};

struct run_result {
	int status = -1; // exit status, or 128 + signal
	std::string out;
	std::string err;
};

// Runs `program` in `directory` with standard input from `input`.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& directory, const std::string& input = "");
// Runs `program` in `directory` and keeps only the last `keep` bytes of what it
// writes on standard output, read through a wide pipe: for outputs too large
// to store. Its standard error is dropped.
run_result run_program_tail(const std::string& program, const std::vector<std::string>& args,
                            const std::string& directory, size_t keep);
// Runs the ko_resource_builder that this build made.
run_result run_tool(const std::vector<std::string>& args, const std::string& directory,
                    const std::string& input = "");

// Compiles a generated code file of `dir` with g++ against the consumer layer
// (writing the "pch.h" that includes it and the generated header); `more` goes
// before the file, for example {"-fsyntax-only"} or {"-c", "-o", "x.o"}.
run_result compile_generated(const temp_dir& dir, const std::string& code_file, const std::vector<std::string>& more);

// Compiles `code_files` of `dir` (generated code, data parts) with a main.cpp
// of `main_source` into one program and runs it: its standard output. The
// "pch.h" holds the consumer's headers and `pch`; a failed compile fails the
// test with the compiler's messages.
std::string compile_and_run(const temp_dir& dir, const std::vector<std::string>& code_files, const std::string& pch,
                            const std::string& main_source, const std::vector<std::string>& program_args = {});

// The units that a run with target "<stem>.cpp" wrote in `dir`: the code
// file, its data parts and its table.
std::vector<std::string> generated_units(const temp_dir& dir, const std::string& stem);

// Runs `body` in a forked child whose standard streams are fresh (unoriented)
// and captured; its result is the child's exit status. Code that prints with
// wprintf must run this way: the test runner's own stdout is narrow.
run_result run_forked(const std::function<int()>& body, const std::string& input = "");

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// write_file, making the directories of `path` first.
void write_tree_file(const std::string& path, const std::string& content);
bool exists(const std::string& path);
// Names in `directory`, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& directory);

// A server started in the background that prints "listening on ADDRESS:PORT"
// on its first line; stopped (SIGTERM) when this object goes.
class server_process {
public:
	server_process(const std::string& program, const std::vector<std::string>& args, const std::string& directory);
	~server_process();
	server_process(const server_process&) = delete;
	server_process& operator=(const server_process&) = delete;

	int port() const { return listening_port; } // 0 when it did not start
	pid_t pid() const { return child; }
	// Stops it with SIGTERM and waits: its exit status (128 + signal when a
	// signal ended it), or -1 when it is not running.
	int stop();

private:
	pid_t child = -1;
	int listening_port = 0;
};

// Sends `request` to 127.0.0.1:`port` and returns everything the server sent
// back before closing the connection.
std::string http_exchange(int port, const std::string& request);
