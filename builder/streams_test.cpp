// The output streams on their own, over real files: what lands in a file and
// in what order, the position they keep, cutting back, appending one stream
// to another, and the report of a failed write.

#include "builder/streams.h"

#include "testing/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr size_t SIZE = output_streams::BUFFER_SIZE;

// A run's side of the streams: the failure flag, the last write's result and
// a buffer for each stream.
struct run_state {
	bool failed = false;
	int64_t written = 0;
	std::vector<char> memory = std::vector<char>(2 * SIZE);
	output_streams streams{failed, written, [](ko_file&, char*, size_t) { return "shown name.cpp"; }};

	char* buffer(size_t k) { return memory.data() + k * SIZE; }
};

std::string pattern(size_t length, size_t seed)
{
	std::string text(length, 0);
	for (size_t i = 0; i < length; ++i)
		text[i] = char('a' + (i * 7 + seed) % 26);
	return text;
}

long size_on_disk(const std::string& path)
{
	struct stat status;
	return stat(path.c_str(), &status) == 0 ? long(status.st_size) : -1;
}

void open_new(ko_file& file, const std::string& path)
{
	ASSERT_EQ(file.open(path.c_str(), O_RDWR, O_CREAT | O_TRUNC, 0), 0);
}

TEST(OutputStreams, FragmentsOfEverySizeLandInOrderAtTheKnownPosition)
{
	temp_dir dir;
	ko_file file;
	write_file(dir / "out", "kept");
	ASSERT_EQ(file.open((dir / "out").c_str(), O_RDWR, 0, 0), 0);
	ASSERT_EQ(file.seek(0, SEEK_END), 0);
	run_state run;
	run.streams.attach(file, run.buffer(0));
	run.streams.begin(file);
	EXPECT_EQ(run.streams.position(file), 4u);

	// Smaller than the buffer, filling it exactly, overflowing it, as large as
	// it and larger: buffered or written past it, each after the ones before.
	std::string expected = "kept";
	for (size_t length : {size_t(1), SIZE - 1, size_t(100), SIZE, SIZE + 5, size_t(3), SIZE - 3, size_t(0), size_t(9)}) {
		std::string fragment = pattern(length, expected.size());
		ASSERT_TRUE(run.streams.write(file, fragment.data(), fragment.size()));
		expected += fragment;
		EXPECT_EQ(run.streams.position(file), expected.size()) << "after a fragment of " << length;
	}
	ASSERT_TRUE(run.streams.write_text(file, "end\n"));
	expected += "end\n";
	EXPECT_EQ(run.streams.position(file), expected.size());
	EXPECT_LT(size_on_disk(dir / "out"), long(expected.size())) << "the last fragments are still buffered";
	ASSERT_TRUE(run.streams.flush(file));
	EXPECT_EQ(run.streams.position(file), expected.size());
	EXPECT_EQ(read_file(dir / "out"), expected);
	EXPECT_FALSE(run.failed);
}

TEST(OutputStreams, CutWithinTheBufferOrBeforeItTruncates)
{
	struct {
		size_t before; // bytes written before the cut
		uint64_t offset;
		long on_disk; // the file's size right after the cut
	} cases[] = {
		{10, 4, 0},                                 // all buffered
		{10, 10, 0},                                // nothing cut
		{SIZE + 100, 50, 50},                       // into what was written directly
		{SIZE + 100 + 20, SIZE + 100, long(SIZE + 100)}, // at the buffer's start
		{SIZE + 100 + 20, SIZE + 110, long(SIZE + 100)}, // within the buffer after that
	};
	for (const auto& c : cases) {
		temp_dir dir;
		ko_file file;
		open_new(file, dir / "out");
		run_state run;
		run.streams.attach(file, run.buffer(0));
		run.streams.begin(file);
		std::string text = pattern(c.before, 0);
		// A first fragment larger than the buffer goes past it; the rest stays in it.
		size_t direct = c.before > SIZE ? SIZE + 100 : 0;
		ASSERT_TRUE(run.streams.write(file, text.data(), direct));
		ASSERT_TRUE(run.streams.write(file, text.data() + direct, c.before - direct));

		ASSERT_TRUE(run.streams.cut(file, c.offset)) << c.before << " cut to " << c.offset;
		EXPECT_EQ(size_on_disk(dir / "out"), c.on_disk) << c.before << " cut to " << c.offset;
		EXPECT_EQ(run.streams.position(file), c.offset);
		ASSERT_TRUE(run.streams.write_text(file, "XY"));
		ASSERT_TRUE(run.streams.flush(file));
		EXPECT_EQ(read_file(dir / "out"), text.substr(0, c.offset) + "XY") << c.before << " cut to " << c.offset;
	}
}

TEST(OutputStreams, AppendsAnotherStreamFromAnOffsetWithWhatItBuffers)
{
	temp_dir dir;
	ko_file to, from;
	open_new(to, dir / "to");
	open_new(from, dir / "from");
	run_state run;
	run.streams.attach(to, run.buffer(0));
	run.streams.attach(from, run.buffer(1));
	run.streams.begin(to);
	run.streams.begin(from);
	std::string large = pattern(SIZE + 10, 1);
	ASSERT_TRUE(run.streams.write(from, large.data(), large.size()));
	ASSERT_TRUE(run.streams.write_text(from, "buffered"));
	ASSERT_TRUE(run.streams.write_text(to, "head:"));

	char scratch[64];
	run.streams.append(to, from, 3, scratch, sizeof scratch);
	std::string expected = "head:" + large.substr(3) + "buffered";
	EXPECT_EQ(run.streams.position(to), expected.size());
	ASSERT_TRUE(run.streams.write_text(to, ":tail"));
	ASSERT_TRUE(run.streams.flush(to));
	EXPECT_EQ(read_file(dir / "to"), expected + ":tail");
	EXPECT_FALSE(run.failed);
}

// The first failed write is reported, naming the file, and sets the flag; a
// failure after it, or after the run failed otherwise, is not reported again.
TEST(OutputStreams, FailedWriteIsReportedOnceNamingTheFile)
{
	const std::string report = "failed to write [shown name.cpp]\n   ^ERROR: 28, No space left on device\n\n";
	for (bool failed_before : {false, true}) {
		run_result run = run_forked([&] {
			run_state state;
			state.failed = failed_before;
			ko_file full;
			if (full.open("/dev/full", O_WRONLY, 0, 0) != 0)
				return 10;
			state.streams.attach(full, state.buffer(0));
			state.streams.begin(full);
			if (!state.streams.write_text(full, "buffered"))
				return 11;
			if (state.streams.flush(full))
				return 12;
			if (!state.failed || state.written != -1)
				return 13;
			std::string large(SIZE + 1, 'x');
			if (state.streams.write(full, large.data(), large.size()))
				return 14;
			if (!state.streams.write_text(full, "more") || state.streams.flush(full))
				return 15;
			return state.failed ? 0 : 16;
		});
		EXPECT_EQ(run.status, 0) << "failed before: " << failed_before;
		EXPECT_EQ(run.out, failed_before ? "" : report);
	}
}

} // namespace
