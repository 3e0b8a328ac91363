/*
 * Tests ko_date_gmt against fixed moments. The cases cover each layout's text and length at
 * exactly its minimum size, one-digit day and hour, no writes below the minimum, the timespec and
 * leap-second cases, seconds that cannot be broken down, years cut to four digits, the empty table
 * entries and compare order.
 */
#include "lib/date.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(DateGmt, TextFormsOfOneMoment)
{
	ko_date_gmt date(1766671509L); // Thursday, 25 December 2025, 14:05:09 UTC
	ASSERT_TRUE(date.valid);
	char text[40];
	// Each call passes exactly its form's minimum size. For this moment's full-length texts, the
	// returned length is that size minus one.
	EXPECT_EQ(date.to_string(text, 30), 29u);
	EXPECT_STREQ(text, "Thu, 25 Dec 2025 14:05:09 GMT");
	EXPECT_EQ(date.to_string_ko(text, 24), 23u);
	EXPECT_STREQ(text, "2025-12-25 GMT 14:05:09");
	EXPECT_EQ(date.to_string_ko2(text, 19), 18u);
	EXPECT_STREQ(text, "2025-12-25 / 14:05");
	EXPECT_EQ(date.to_string_log(text, 22), 21u);
	EXPECT_STREQ(text, "2025-12-25 / 14:05:09");
	wchar_t wide[40];
	EXPECT_EQ(date.to_wstring_ko2(wide, 19), 18u);
	EXPECT_STREQ(wide, L"2025-12-25 / 14:05");
	EXPECT_EQ(date.to_wstring_log(wide, 22), 21u);
	EXPECT_STREQ(wide, L"2025-12-25 / 14:05:09");
	char16_t units[40];
	EXPECT_EQ(date.to_ustring_ko2(units, 19), 18u);
	EXPECT_EQ(std::u16string(units), u"2025-12-25 / 14:05");
}

TEST(DateGmt, OneDigitDayAndHourHaveNoLeadingZero)
{
	struct {
		long seconds;
		const char* text;
	} cases[] = {
		{0, "Thu, 1 Jan 1970 0:00:00 GMT"},
		{1772874487, "Sat, 7 Mar 2026 9:08:07 GMT"},
		{1767261600, "Thu, 1 Jan 2026 10:00:00 GMT"},
		{1765443600, "Thu, 11 Dec 2025 9:00:00 GMT"},
		{1766656800, "Thu, 25 Dec 2025 10:00:00 GMT"},
	};
	for (const auto& c : cases) {
		char text[30];
		// The 30-byte buffer meets to_string's minimum. The expected length comes from strlen
		// because a one-digit day or hour shortens the text.
		EXPECT_EQ(ko_date_gmt(c.seconds).to_string(text, sizeof text), strlen(c.text));
		EXPECT_STREQ(text, c.text);
	}
	char text[24];
	// 24 is exactly to_string_ko's minimum and above the 22 that to_string_log needs.
	ko_date_gmt(0L).to_string_ko(text, sizeof text);
	EXPECT_STREQ(text, "1970-01-01 GMT 00:00:00");
	ko_date_gmt(1772874487L).to_string_log(text, sizeof text);
	EXPECT_STREQ(text, "2026-03-07 / 09:08:07");
}

TEST(DateGmt, CapacityBelowMinimumWritesNothing)
{
	ko_date_gmt date(0L); // a 27-character text still needs 30
	char text[40];
	memset(text, '#', sizeof text);
	EXPECT_EQ(date.to_string(text, 29), 0u);
	EXPECT_EQ(date.to_string_ko(text, 23), 0u);
	EXPECT_EQ(date.to_string_ko2(text, 18), 0u);
	EXPECT_EQ(date.to_string_log(text, 21), 0u);
	// These tiny arrays suffice because a size below the minimum makes the forms write nothing.
	wchar_t wide[4] = {L'#'};
	EXPECT_EQ(date.to_wstring_ko2(wide, 18), 0u);
	EXPECT_EQ(date.to_wstring_log(wide, 21), 0u);
	char16_t units[4] = {u'#'};
	EXPECT_EQ(date.to_ustring_ko2(units, 18), 0u);
	// Only the first element of each buffer is checked, as a call below the minimum writes nothing
	// at all.
	EXPECT_EQ(text[0], '#');
	EXPECT_EQ(wide[0], L'#');
	EXPECT_EQ(units[0], u'#');
}

TEST(DateGmt, TimespecConstructorIgnoresNanoseconds)
{
	timespec when = {1766671509, 999999999};
	char text[30];
	ko_date_gmt(&when).to_string(text, sizeof text);
	EXPECT_STREQ(text, "Thu, 25 Dec 2025 14:05:09 GMT");
}

TEST(DateGmt, LeapSecondIsWrittenAsSixty)
{
	ko_date_gmt date(0L);
	// `date` is public, so the text forms write whatever tm holds, including a seconds field of
	// 60.
	date.date.tm_sec = 60;
	char text[30];
	date.to_string(text, sizeof text);
	EXPECT_STREQ(text, "Thu, 1 Jan 1970 0:00:60 GMT");
}

TEST(DateGmt, UnrepresentableSecondsAreInvalid)
{
	// The largest long gives a year beyond the range of int, so gmtime_r fails.
	EXPECT_FALSE(ko_date_gmt(0x7fffffffffffffffL).valid);
	EXPECT_TRUE(ko_date_gmt().valid);
}

TEST(DateGmt, YearsBeyondFourDigitsAreWrittenByTheirLastFour)
{
	struct {
		long seconds;
		const char* text;
	} cases[] = {
		{253402300799L, "Fri, 31 Dec 9999 23:59:59 GMT"},
		{253402300800L, "Sat, 1 Jan 0000 0:00:00 GMT"},     // year 10000
		{-62167219200L, "Sat, 1 Jan 0000 0:00:00 GMT"},     // year 0
		{67768036191676799L, "Wed, 31 Dec 5547 23:59:59 GMT"}, // year 2147485547: tm_year is INT_MAX
	};
	for (const auto& c : cases) {
		ko_date_gmt date(c.seconds);
		ASSERT_TRUE(date.valid) << c.seconds;
		char text[30];
		date.to_string(text, sizeof text);
		EXPECT_STREQ(text, c.text) << c.seconds;
	}
}

TEST(DateGmt, NameTablesEndWithAnEmptyEntry)
{
	EXPECT_STREQ(DATE_WEEK3_ARR[DATE_WEEK3_LENGTH], "");
	EXPECT_STREQ(DATE_WEEK2_ARR[DATE_WEEK2_LENGTH], "");
	EXPECT_STREQ(DATE_WEEK_ARR[DATE_WEEK_LENGTH], "");
	EXPECT_STREQ(DATE_MONTH3_ARR[DATE_MONTH3_LENGTH], "");
	EXPECT_STREQ(DATE_MONTH_ARR[DATE_MONTH_LENGTH], "");
	EXPECT_STREQ(DATE_WEEK_ARR[DATE_WEEK_LENGTH - 1], "Saturday");
	EXPECT_STREQ(DATE_MONTH_ARR[DATE_MONTH_LENGTH - 1], "December");
}

TEST(DateGmt, Compare)
{
	struct {
		timespec a, b;
		int order;
	} cases[] = {
		{{5, 5}, {5, 5}, 0},  {{5, 6}, {5, 5}, 1}, {{5, 5}, {5, 6}, -1},
		{{6, 0}, {5, 9}, 1},  {{4, 9}, {5, 0}, -1},
		{{-1, 0}, {5, 0}, 1}, // seconds compare as unsigned: before 1970 sorts last
	};
	for (const auto& c : cases)
		EXPECT_EQ(ko_date_gmt::compare(&c.a, &c.b), c.order) << c.a.tv_sec << "." << c.a.tv_nsec;
}

} // namespace
