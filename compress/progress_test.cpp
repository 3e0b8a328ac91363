/*
 * Checks the display choice and the text, and drives progress_printer with a settable clock into a
 * temporary file, reading back what it wrote.
 */
#include "compress/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(Progress, DisplayFollowsQuietTheTerminalAndCi)
{
	struct {
		bool quiet, terminal;
		const char* ci;
		progress_display display;
	} cases[] = {
		{false, true, nullptr, progress_display::terminal}, {false, false, nullptr, progress_display::lines},
		{true, true, nullptr, progress_display::none},      {false, true, "true", progress_display::none},
		{false, false, "1", progress_display::none},        {false, true, "", progress_display::terminal},
		{false, true, "false", progress_display::terminal}, {false, false, "0", progress_display::lines},
	};
	for (const auto& c : cases)
		EXPECT_EQ(progress_display_of(c.quiet, c.terminal, c.ci), c.display)
			<< c.quiet << c.terminal << (c.ci ? c.ci : "(unset)");
}

TEST(Progress, TextGivesFilesBytesRateAndTimeLeft)
{
	struct {
		variant_progress progress;
		double seconds;
		const char* text;
	} cases[] = {
		{{0, 3000, 0, 69000000}, 0, "0 of 3,000 files, 0.0 of 69.0 MB"},
		{{120, 3000, 12300000, 69000000}, 10, "120 of 3,000 files, 12.3 of 69.0 MB, 1.2 MB/s, about 46 s left"},
		{{1234567, 1234567, 5000000, 5000000}, 2, "1,234,567 of 1,234,567 files, 5.0 of 5.0 MB, 2.5 MB/s"},
	};
	// In the second case 12.3 MB in 10 s is 1.23 MB/s, shown as 1.2, and 56.7 MB left takes 46.1
	// s; the third has all bytes done, so no time left is given.
	for (const auto& c : cases)
		EXPECT_EQ(progress_text(c.progress, c.seconds), c.text);
}

// What a printer writes when called at each of `times`.
std::string printed(progress_display display, std::initializer_list<double> times)
{
	FILE* out = tmpfile();
	double now = 0;
	progress_printer show(display, out, [&now] { return now; });
	for (double t : times) {
		now = t;
		// The rate shown is 1 MB divided by the clock's time.
		show({1, 2, 1000000, 2000000});
	}
	show.finish();
	std::string text(size_t(ftell(out)), '\0');
	rewind(out);
	text.resize(fread(text.data(), 1, text.size(), out));
	fclose(out);
	return text;
}

TEST(Progress, TerminalLineIsWrittenOverAtMostFourTimesASecondAndCleared)
{
	EXPECT_EQ(printed(progress_display::terminal, {0.1, 0.4}), "") << "a short run shows nothing";
	std::string line = "\rko_compress: 1 of 2 files, 1.0 of 2.0 MB, 2.0 MB/s, about 1 s left\033[K";
	// At 0.5 the rate is 2.0 MB/s and next_at becomes 0.75, so 0.6 and 0.7 write nothing; finish
	// clears the line.
	EXPECT_EQ(printed(progress_display::terminal, {0.5, 0.6, 0.7}), line + "\r\033[K");
}

TEST(Progress, LinesComeOnlyOnceTheRunIsLongAndThenEveryTenSeconds)
{
	EXPECT_EQ(printed(progress_display::lines, {1, 5, 9.9}), "");
	// 10 writes and sets next_at to 20, skipping 12 and 19. At 20.5 the rate of 0.049 shows as
	// 0.0, and 1 MB left rounds to 21 s.
	std::string text = printed(progress_display::lines, {10, 12, 19, 20.5});
	EXPECT_EQ(text, "ko_compress: 1 of 2 files, 1.0 of 2.0 MB, 0.1 MB/s, about 10 s left\n"
	                "ko_compress: 1 of 2 files, 1.0 of 2.0 MB, 0.0 MB/s, about 21 s left\n");
	EXPECT_EQ(printed(progress_display::none, {0.5, 10, 20}), "");
}

} // namespace
