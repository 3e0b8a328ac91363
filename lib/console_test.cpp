/*
 * Tests the console printers by running each call through run_forked and comparing what was
 * captured on standard output and standard error. The cases cover the three duration layouts with
 * the hour wrap, tenths, the printed character counts, the error report forms, the redirect of
 * standard output, and console_safe escaping and cutting.
 */
#include "lib/console.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace {

// Returns only the captured standard output of the run; its status and standard error are dropped.
std::string printed(const std::function<void()>& print)
{
	run_result run = run_forked([&] {
		print();
		return 0;
	});
	return run.out;
}

TEST(ConsoleTime, ThreeFormsWithMilliseconds)
{
	struct {
		unsigned long milliseconds;
		const char* text;
	} cases[] = {
		{1234, " 1.234 s "},
		{0, " 0.000 s "},
		{59999, "59.999 s "},
		{60000, " 1:00.000 [mm:ss.ms]"},
		{61000, " 1:01.000 [mm:ss.ms]"},
		{3723004, " 1:02:03.004 [hh:mm:ss.ms]"},
		{36000000, "10:00:00.000 [hh:mm:ss.ms]"},
		{235929600000, " 0.000 s "}, // 65536 hours wrap to 0
		{235933200000, " 1:00:00.000 [hh:mm:ss.ms]"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(printed([&] { print_time(c.milliseconds); }), c.text) << c.milliseconds;
}

TEST(ConsoleTime, ShortFormsWithTenths)
{
	struct {
		unsigned long milliseconds;
		const char* text;
	} cases[] = {
		{1299, " 1.2 "}, {3723004, " 1:02:03.0 "}, {61999, " 1:01.9 "}, {0, " 0.0 "},
	};
	for (const auto& c : cases)
		EXPECT_EQ(printed([&] { print_time_short(c.milliseconds); }), c.text) << c.milliseconds;
}

TEST(ConsoleTime, ReturnsTheCharactersPrinted)
{
	// 9 is the length of " 1.234 s " and 5 the length of " 1.2 ".
	run_result run = run_forked([] { return print_time(1234) == 9 && print_time_short(1299) == 5 ? 0 : 1; });
	EXPECT_EQ(run.status, 0);
}

TEST(ConsoleReport, ThreeFormsOfTheErrorReport)
{
	run_result run = run_forked([] {
		bool returned = print_format_message(2, L"opening: ") == 2 && print_format_inline(13, L"inline") == 13
			&& print_format_inline(2, nullptr) == 2 && print_format_stderr(28, L"on stderr") == 28
			&& print_format_message(-1, L"") == -1;
		return returned ? 0 : 1;
	});
	EXPECT_EQ(run.status, 0);
	// The expected texts are the strerror strings of the C library in use. The error -1 prints as
	// 4294967295 through the unsigned cast, and the empty message adds nothing before its text.
	EXPECT_EQ(run.out, "2 opening: No such file or directory"
	                   "inline\n   ^ERROR: 13, Permission denied\n\n"
	                   "   ^ERROR: 2, No such file or directory\n\n"
	                   "4294967295 Unknown error -1");
	EXPECT_EQ(run.err, "on stderr\n   ^ERROR: 28, No space left on device\n\n");
}

TEST(ConsoleRedirect, StandardOutputGoesToStandardError)
{
	run_result run = run_forked([] {
		if (redirect_stdout_to_stderr() != 1)
			return 1;
		wprintf(L"moved\n");
		return 0;
	});
	EXPECT_EQ(run.status, 0);
	// After the redirect, output written to descriptor 1 reaches the captured standard error and
	// none of it reaches standard output.
	EXPECT_EQ(run.out, "");
	EXPECT_EQ(run.err, "moved\n");
}

TEST(ConsoleSafe, PrintableAsciiIsKeptEverythingElseEscaped)
{
	char buffer[32];
	const char* plain = "index.html";
	EXPECT_EQ(console_safe(plain, buffer, sizeof buffer), plain);
	EXPECT_STREQ(console_safe("caf\xC3\xA9\t\x7F", buffer, sizeof buffer), "caf\\xc3\\xa9\\x09\\x7f");
	// A 16-byte buffer holds three escapes plus "..." and the terminator.
	EXPECT_STREQ(console_safe("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", buffer, 16), "\\xff\\xff\\xff...");
	EXPECT_EQ(printed([] { print_text(L"[%s] %u\n", "\x01z", 7); }), "[\\x01z] 7\n");
}

} // namespace
