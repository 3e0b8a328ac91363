// The I/O floor of the generator's design, with no conversion at all: reads
// every input in 2 MiB reads and writes the same number of output bytes as
// the tool, in one write(2) per chunk read.
//
//   io_floor OUTPUT OUTPUT_BYTES [--at-end] INPUT...
//
// The output bytes are shared out over the chunks in proportion to their
// sizes. With --at-end every input is read first (as cat would) and the
// output follows in writes of 2 MiB: the baseline for a tree of small files.
// Directories are walked in full.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t CHUNK = 2 << 20;
std::vector<std::string> inputs;

int collect(const char* path, const struct stat* status, int type, struct FTW*)
{
	if (type == FTW_F && S_ISREG(status->st_mode))
		inputs.push_back(path);
	return 0;
}

void write_all(int fd, const char* data, size_t length)
{
	while (length > 0) {
		ssize_t written = write(fd, data, length);
		if (written <= 0) {
			perror("write");
			exit(1);
		}
		data += written;
		length -= size_t(written);
	}
}

} // namespace

int main(int argc, char* argv[])
{
	if (argc < 4) {
		fprintf(stderr, "usage: io_floor OUTPUT OUTPUT_BYTES [--at-end] INPUT...\n");
		return 2;
	}
	int first = 3;
	bool at_end = strcmp(argv[3], "--at-end") == 0;
	if (at_end)
		++first;
	for (int i = first; i < argc; ++i)
		nftw(argv[i], collect, 64, FTW_PHYS);

	size_t input_total = 0;
	for (const std::string& path : inputs) {
		struct stat status;
		if (stat(path.c_str(), &status) == 0)
			input_total += size_t(status.st_size);
	}
	size_t output_total = strtoull(argv[2], nullptr, 10);
	double ratio = input_total ? double(output_total) / double(input_total) : 0;

	char* chunk = static_cast<char*>(aligned_alloc(CHUNK, CHUNK));
	size_t text_size = CHUNK * 5;
	char* text = static_cast<char*>(aligned_alloc(CHUNK, text_size));
	memset(chunk, 0, CHUNK);
	memset(text, 'x', text_size);

	int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (out < 0) {
		perror(argv[1]);
		return 1;
	}
	size_t read_total = 0;
	size_t written_total = 0;
	for (const std::string& path : inputs) {
		int in = open(path.c_str(), O_RDONLY);
		if (in < 0) {
			perror(path.c_str());
			continue;
		}
		ssize_t count;
		while ((count = read(in, chunk, CHUNK)) > 0) {
			read_total += size_t(count);
			if (at_end)
				continue;
			size_t due = size_t(double(read_total) * ratio + 0.5);
			size_t share = due - written_total;
			write_all(out, text, share < text_size ? share : text_size);
			written_total += share;
		}
		close(in);
	}
	while (written_total < output_total) {
		size_t share = output_total - written_total < CHUNK ? output_total - written_total : CHUNK;
		write_all(out, text, share);
		written_total += share;
	}
	close(out);
	return 0;
}
