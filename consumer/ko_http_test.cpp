/*
 * Tests the HTTP helpers of consumer/ko_http.h: the date formatter and parser, the choice of a
 * content coding from Accept-Encoding with or without the copies' sizes, and the four
 * conditional-request tests and their evaluation in order. Most tests walk a table of cases with
 * one call each and print the input when a case fails. The date formatter is checked against the C
 * library's broken-down time, and every formatted date must parse back to the same second.
 */
#include "consumer/ko_http.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>

namespace {

// Formats into a buffer of KO_HTTP_DATE_SIZE and returns it up to its terminator, so comparisons
// see only the date text.
std::string format_date(int64_t seconds)
{
	char out[KO_HTTP_DATE_SIZE];
	ko_http_date_format(seconds, out);
	return out;
}

TEST(HttpDate, FormatsAsTheCLibraryDoes)
{
	// A fixed seed gives the same random times on each run, so a failing time can be reproduced.
	std::mt19937_64 random(7);
	// The fixed times cover the epoch, one second before it, the last and first second of a day, a
	// leap day, a century year that is not a leap year, and the two ends that format without
	// clamping.
	std::vector<int64_t> times = {0, -1, 86399, 86400, 951782400 /* 2000-02-29 */, 4107542400 /* 2100-03-01 */,
	                              -62167219200 /* 0000-01-01 */, 253402300799 /* 9999-12-31 23:59:59 */};
	// Each random time is the start of year 0 plus a remainder below the modulus, so none falls
	// before 0000-01-01.
	for (int i = 0; i < 2000; ++i)
		times.push_back(int64_t(random() % 315537897600u) - 62167219200);
	for (int64_t seconds : times) {
		time_t t = time_t(seconds);
		tm broken = {};
		char expected[64];
		ASSERT_NE(gmtime_r(&t, &broken), nullptr);
		// strftime's %Y does not pad years below 1000 to four digits.
		snprintf(expected, sizeof expected, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT",
		         "SunMonTueWedThuFriSat" + 3 * broken.tm_wday, broken.tm_mday,
		         "JanFebMarAprMayJunJulAugSepOctNovDec" + 3 * broken.tm_mon, broken.tm_year + 1900, broken.tm_hour,
		         broken.tm_min, broken.tm_sec);
		ASSERT_EQ(format_date(seconds), expected) << seconds;
		int64_t parsed = 0;
		// Parsing the expected text back, with no reference time given, must give the same second,
		// so format and parse are inverses over the whole range.
		ASSERT_TRUE(ko_http_date_parse(expected, &parsed)) << expected;
		ASSERT_EQ(parsed, seconds);
	}
	// Times outside the range clamp to its ends: one second before year 0 still formats as that
	// midnight, and INT64_MAX as the last second of 9999.
	EXPECT_EQ(format_date(-62167219201), "Sat, 01 Jan 0000 00:00:00 GMT");
	EXPECT_EQ(format_date(INT64_MAX), "Fri, 31 Dec 9999 23:59:59 GMT");
}

// The marker -1 means that a case cannot expect one second before the epoch as a parse result.
struct date_case {
	const char* text;
	int64_t seconds; // -1: not a date
};

TEST(HttpDate, ReadsTheThreeFormsAndNothingElse)
{
	// The reference for the two-digit years of the RFC 850 form: 01-Jan-76 reads as 2076 because
	// that is within 50 years ahead of now, but 01-Jan-77 would fall more than 50 years ahead and
	// reads as 1977. The window is measured to the second, so 01-Dec-76 stays in 2076 while
	// 13-Dec-76 falls back to 1976.
	const int64_t now = 1797119025; // December 2026
	// Leading and trailing whitespace is allowed. These are rejected: a zone other than GMT, a
	// one-digit day in the fixed form, lower-case day or month names, 31 February, hour 24, a list
	// of two dates, an asctime date whose one-digit day has a single space, a bare number, and
	// empty text.
	const date_case cases[] = {
		// The three forms of one instant, as RFC 9110 shows them.
		{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
		{"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
		{"Sun Nov  6 08:49:37 1994", 784111777},
		{"  Sun, 06 Nov 1994 08:49:37 GMT\t", 784111777},
		{"Sat, 07 Mar 2026 09:08:07 GMT", 1772874487},
		// Two-digit years: no more than 50 years ahead of now.
		{"Thursday, 01-Jan-76 00:00:00 GMT", 3345062400},
		{"Saturday, 01-Jan-77 00:00:00 GMT", 220924800},
		// More than 50 years ahead is to the second, not by the year alone.
		{"Tuesday, 01-Dec-76 00:00:00 GMT", 3374006400},
		{"Monday, 13-Dec-76 00:00:00 GMT", 219283200},
		{"Friday, 31-Dec-76 23:59:59 GMT", 220924799},
		{"Sun Nov 16 08:49:37 1994", 784975777},
		{"Sun, 06 Nov 1994 08:49:37 UTC", -1},
		{"Sun, 6 Nov 1994 08:49:37 GMT", -1},
		{"sun, 06 Nov 1994 08:49:37 GMT", -1},
		{"Sun, 06 nov 1994 08:49:37 GMT", -1},
		{"Sun, 31 Feb 1994 08:49:37 GMT", -1},
		{"Sun, 06 Nov 1994 24:00:00 GMT", -1},
		{"Sun, 06 Nov 1994 08:49:37 GMT, Mon, 07 Nov 1994 08:49:37 GMT", -1},
		{"Sun Nov 6 08:49:37 1994", -1},
		{"784111777", -1},
		{"", -1},
	};
	for (const date_case& c : cases) {
		// The result is checked only after a successful parse, so a failing call is judged by its
		// return value alone.
		int64_t seconds = -1;
		bool parsed = ko_http_date_parse(c.text, &seconds, now);
		EXPECT_EQ(parsed, c.seconds != -1) << c.text;
		if (parsed) {
			EXPECT_EQ(seconds, c.seconds) << c.text;
		}
	}
}

// The fields gzip, br and zstd say whether a copy exists in that coding; chosen is the expected
// answer.
struct coding_case {
	const char* accept_encoding;
	bool gzip;
	bool br;
	bool zstd;
	ko_content_coding chosen;
};

// Worked examples: "*" with gzip and br copies gives br, because all weights tie at 1 and brotli
// is the smaller coding. "br;q=0.8, gzip" gives gzip by weight. "zstd;q=0, *" with gzip and zstd
// copies gives gzip, because zstd's explicit 0 overrides the wildcard. KO_CODING_NONE means not
// even identity is acceptable.
TEST(HttpCoding, ChoosesByWeightThenBySize)
{
	// An element is dropped whole when its weight is above 1, not a number, or has more than three
	// decimals, or when it carries a parameter other than q. So "gzip;q=1.5" falls back to
	// identity and "zstd;q=1.5, gzip" still gives gzip. Coding names compare without case, and
	// "x-gzip" counts as gzip.
	const coding_case cases[] = {
		// The examples of RFC 9110, 12.5.3.
		{"compress, gzip", true, true, false, KO_CODING_GZIP},
		{"", true, true, false, KO_CODING_IDENTITY},
		{"*", true, true, false, KO_CODING_BR},
		{"compress;q=0.5, gzip;q=1.0", true, true, false, KO_CODING_GZIP},
		{"gzip;q=1.0, identity; q=0.5, *;q=0", true, true, false, KO_CODING_GZIP},
		{"gzip;q=1.0, identity; q=0.5, *;q=0", false, true, false, KO_CODING_IDENTITY},
		// Weights decide; a tie goes to the smaller coding.
		{"gzip, deflate, br", true, true, false, KO_CODING_BR},
		{"gzip, deflate, br", true, false, false, KO_CODING_GZIP},
		{"br;q=0.8, gzip", true, true, false, KO_CODING_GZIP},
		{"br;q=0.001", true, true, false, KO_CODING_BR},
		{"gzip;q=0", true, true, false, KO_CODING_IDENTITY},
		{"GZIP", true, true, false, KO_CODING_GZIP},
		{"x-gzip", true, false, false, KO_CODING_GZIP},
		{"br", false, false, false, KO_CODING_IDENTITY},
		{" , gzip ,, ", true, false, false, KO_CODING_GZIP},
		// Identity is acceptable unless its weight is 0, by name or by "*".
		{"identity;q=0", false, false, false, KO_CODING_NONE},
		{"gzip, identity;q=0", true, false, false, KO_CODING_GZIP},
		{"*;q=0", false, false, false, KO_CODING_NONE},
		{"*;q=0, identity", false, false, false, KO_CODING_IDENTITY},
		{"identity;q=0.5, *;q=0", true, true, false, KO_CODING_IDENTITY},
		// An element that cannot be read is left out.
		{"gzip;q=1.5", true, false, false, KO_CODING_IDENTITY},
		{"gzip;q=abc", true, false, false, KO_CODING_IDENTITY},
		{"gzip;q=0.0001", true, false, false, KO_CODING_IDENTITY},
		{"gzip;level=9", true, false, false, KO_CODING_IDENTITY},
		// zstd: by name, by "*", by weight, and on a tie after brotli and before gzip.
		{"zstd", true, true, true, KO_CODING_ZSTD},
		{"ZSTD", false, false, true, KO_CODING_ZSTD},
		{"zstd", true, true, false, KO_CODING_IDENTITY},
		{"*", false, false, true, KO_CODING_ZSTD},
		{"*", true, false, true, KO_CODING_ZSTD},
		{"gzip, deflate, br, zstd", true, true, true, KO_CODING_BR},
		{"gzip, deflate, br, zstd", true, false, true, KO_CODING_ZSTD},
		{"gzip, deflate, zstd", true, true, true, KO_CODING_ZSTD},
		{"gzip, deflate, br", true, false, true, KO_CODING_GZIP},
		{"zstd;q=0.5, gzip", true, true, true, KO_CODING_GZIP},
		{"br;q=0.5, zstd;q=0.9, gzip;q=0.8", true, true, true, KO_CODING_ZSTD},
		{"zstd;q=0, *", true, false, true, KO_CODING_GZIP},
		{"zstd;q=0, *;q=0.5, identity", false, false, true, KO_CODING_IDENTITY},
		{"zstd, identity;q=0", true, true, false, KO_CODING_NONE},
		{"zstd;q=1.5, gzip", true, false, true, KO_CODING_GZIP},
	};
	// This is the four-argument form, where each copy is only present or absent.
	for (const coding_case& c : cases)
		EXPECT_EQ(ko_choose_coding(c.accept_encoding, c.gzip, c.br, c.zstd), c.chosen)
			<< c.accept_encoding << " gzip " << c.gzip << " br " << c.br << " zstd " << c.zstd;
}

// With the copies' sizes: the highest weight first, then the fewest bytes,
// then the order brotli, zstd, gzip, the file. A size of 0 is no copy.
TEST(HttpCoding, ATieGoesToTheCopyOfTheFewestBytes)
{
	// The sizes in bytes of the gzip, brotli and zstd copies and of the file itself; a copy size
	// of 0 means that copy does not exist.
	struct sized_case {
		const char* accept_encoding;
		size_t gzip, br, zstd, size;
		ko_content_coding chosen;
	};
	// Worked examples: "gzip, zstd" at 317 and 323 bytes gives gzip, and swapping the sizes gives
	// zstd. With three copies of 300 bytes, brotli wins by order. "*" with 100, 200 and 300 gives
	// gzip, the smallest. "gzip;q=0.5, zstd" gives zstd even though gzip is smaller, because
	// weight comes first.
	const sized_case cases[] = {
		{"gzip, zstd", 317, 210, 323, 473, KO_CODING_GZIP},
		{"gzip, zstd", 323, 210, 317, 473, KO_CODING_ZSTD},
		{"gzip, deflate, br, zstd", 317, 330, 323, 473, KO_CODING_GZIP},
		{"gzip, deflate, br, zstd", 317, 0, 300, 473, KO_CODING_ZSTD},
		{"gzip, deflate, br, zstd", 300, 300, 300, 473, KO_CODING_BR},
		{"gzip, zstd", 300, 0, 300, 473, KO_CODING_ZSTD},
		{"*", 100, 200, 300, 473, KO_CODING_GZIP},
		// The weight comes before the size.
		{"gzip;q=0.5, zstd", 100, 0, 300, 473, KO_CODING_ZSTD},
		{"br;q=0.9, gzip", 300, 100, 0, 473, KO_CODING_GZIP},
		{"gzip, identity;q=0", 0, 0, 0, 473, KO_CODING_NONE},
		{"zstd", 0, 0, 0, 473, KO_CODING_IDENTITY},
		{"", 0, 0, 0, 0, KO_CODING_IDENTITY},
	};
	// This is the five-argument form, which also passes the sizes.
	for (const sized_case& c : cases)
		EXPECT_EQ(ko_choose_coding(c.accept_encoding, c.gzip, c.br, c.zstd, c.size), c.chosen)
			<< c.accept_encoding << " gzip " << c.gzip << " br " << c.br << " zstd " << c.zstd;
}

// The check returns true when the condition holds and the content would be sent, and false when a
// listed tag matched.
TEST(HttpConditions, IfNoneMatchComparesWeakly)
{
	// The weak comparison of RFC 9110, 8.8.3.2, with the tag the server holds
	// ("1", a strong tag), and the examples of 13.1.2.
	EXPECT_FALSE(ko_if_none_match_holds("\"1\"", "\"1\""));
	// Weak comparison ignores the W/ flag, so W/"1" matches the strong "1" and the condition
	// fails.
	EXPECT_FALSE(ko_if_none_match_holds("W/\"1\"", "\"1\""));
	EXPECT_TRUE(ko_if_none_match_holds("W/\"2\"", "\"1\""));
	EXPECT_FALSE(ko_if_none_match_holds("\"xyzzy\", \"r2d2xxxx\", \"c3piozzzz\"", "\"c3piozzzz\""));
	EXPECT_FALSE(ko_if_none_match_holds("W/\"xyzzy\", W/\"r2d2xxxx\", W/\"c3piozzzz\"", "\"r2d2xxxx\""));
	EXPECT_TRUE(ko_if_none_match_holds("\"xyzzy\", \"r2d2xxxx\"", "\"c3piozzzz\""));
	// A "*" matches whatever tag the server holds, with surrounding spaces allowed.
	EXPECT_FALSE(ko_if_none_match_holds("*", "\"1\""));
	EXPECT_FALSE(ko_if_none_match_holds(" * ", "\"1\""));
	// A tag compares with its quotes; a list that cannot be read matches nothing.
	EXPECT_TRUE(ko_if_none_match_holds("1", "\"1\""));
	EXPECT_TRUE(ko_if_none_match_holds("\"1", "\"1\""));
	// The weak prefix is case-sensitive: "w/" makes the element unreadable, so nothing matches and
	// the condition holds.
	EXPECT_TRUE(ko_if_none_match_holds("w/\"1\"", "\"1\""));
	// A tag may hold a comma (etagc, RFC 9110 8.8.3): the list is read tag by tag.
	EXPECT_FALSE(ko_if_none_match_holds("\"a,b\", \"1\"", "\"1\""));
	EXPECT_FALSE(ko_if_none_match_holds("W/\"a, b\",W/\"1\"", "\"1\""));
	EXPECT_TRUE(ko_if_none_match_holds("\"a,b\"", "\"1\""));
	// Empty elements between commas are skipped, so "1" still matches.
	EXPECT_FALSE(ko_if_none_match_holds(",, \"1\" ,", "\"1\""));
	// Tags need a comma between them. With none here, or with text after a closing quote on the
	// next line, the list is unreadable and matches nothing, even though "1" appears in it.
	EXPECT_TRUE(ko_if_none_match_holds("\"1\" \"2\"", "\"1\""));
	EXPECT_TRUE(ko_if_none_match_holds("\"2\"x, \"1\"", "\"1\""));
}

TEST(HttpConditions, IfModifiedSinceHoldsForLaterChanges)
{
	const int64_t modified = 783459811; // Sat, 29 Oct 1994 19:43:31 GMT, the example of 13.1.3
	// The check holds only when the file changed after the date, to the second: an equal date or a
	// later one does not hold.
	EXPECT_FALSE(ko_if_modified_since_holds("Sat, 29 Oct 1994 19:43:31 GMT", modified));
	EXPECT_FALSE(ko_if_modified_since_holds("Sun, 30 Oct 1994 19:43:31 GMT", modified));
	EXPECT_TRUE(ko_if_modified_since_holds("Sat, 29 Oct 1994 19:43:30 GMT", modified));
	// An unreadable date, including a list of two dates, is ignored, so the condition holds and
	// the content is sent.
	EXPECT_TRUE(ko_if_modified_since_holds("yesterday", modified));
	EXPECT_TRUE(ko_if_modified_since_holds("Sat, 29 Oct 1994 19:43:31 GMT, Sat, 29 Oct 1994 19:43:31 GMT", modified));
}

TEST(HttpConditions, IfMatchHoldsForTheSameStrongTag)
{
	// A "*" holds for any tag the server has.
	EXPECT_TRUE(ko_if_match_holds("*", "\"1\""));
	EXPECT_TRUE(ko_if_match_holds("\"1\"", "\"1\""));
	EXPECT_TRUE(ko_if_match_holds(" \"0\", \"1\" ", "\"1\""));
	EXPECT_FALSE(ko_if_match_holds("W/\"1\"", "\"1\"")) << "a weak tag never matches";
	EXPECT_FALSE(ko_if_match_holds("\"2\"", "\"1\""));
	EXPECT_FALSE(ko_if_match_holds("\"a,1\"", "\"1\"")) << "a tag may hold a comma";
	EXPECT_TRUE(ko_if_match_holds("\"2\" x", "\"1\"")) << "a list that cannot be read is ignored";
}

TEST(HttpConditions, IfUnmodifiedSinceHoldsUntilTheNextChange)
{
	const int64_t modified = 783459811; // Sat, 29 Oct 1994 19:43:31 GMT
	// The check holds while the file's time is at or before the date, and it also holds for an
	// unreadable date, which is ignored.
	EXPECT_TRUE(ko_if_unmodified_since_holds("Sat, 29 Oct 1994 19:43:31 GMT", modified));
	EXPECT_TRUE(ko_if_unmodified_since_holds("Sun, 30 Oct 1994 19:43:31 GMT", modified));
	EXPECT_FALSE(ko_if_unmodified_since_holds("Sat, 29 Oct 1994 19:43:30 GMT", modified));
	EXPECT_TRUE(ko_if_unmodified_since_holds("yesterday", modified));
}

// One request's conditional fields, where null stands for an absent field.
struct precondition_case {
	bool get_or_head;
	const char* if_match;            // null: absent
	const char* if_unmodified_since; // null: absent
	const char* if_none_match;       // null: absent
	const char* if_modified_since;   // null: absent
	ko_precondition_outcome outcome;
};

TEST(HttpConditions, EvaluatedInTheOrderOfTheStandard)
{
	// These values are the server's current tag and time; before and after are dates on either
	// side of that time.
	const char* etag = "\"abc\"";
	const int64_t modified = 783459811;
	const char* before = "Fri, 28 Oct 1994 00:00:00 GMT";
	const char* after = "Sun, 30 Oct 1994 00:00:00 GMT";
	// Worked examples: If-None-Match "abc" gives 304 on GET but FAILED on another method. If-Match
	// "other" fails even when If-None-Match would give 304, because If-Match is checked first.
	// If-Match "abc" passes, and then If-None-Match "abc" gives 304. An If-Unmodified-Since of
	// after passes, and then an If-Modified-Since of after gives 304.
	const precondition_case cases[] = {
		{true, nullptr, nullptr, nullptr, nullptr, KO_PRECONDITION_SEND},
		{true, nullptr, nullptr, "\"abc\"", nullptr, KO_PRECONDITION_NOT_MODIFIED},
		{false, nullptr, nullptr, "\"abc\"", nullptr, KO_PRECONDITION_FAILED},
		{false, nullptr, nullptr, "*", nullptr, KO_PRECONDITION_FAILED},
		{true, nullptr, nullptr, "\"other\"", nullptr, KO_PRECONDITION_SEND},
		// If-None-Match, when present, leaves If-Modified-Since aside.
		{true, nullptr, nullptr, "\"other\"", after, KO_PRECONDITION_SEND},
		{true, nullptr, nullptr, "\"abc\"", before, KO_PRECONDITION_NOT_MODIFIED},
		{true, nullptr, nullptr, nullptr, after, KO_PRECONDITION_NOT_MODIFIED},
		{true, nullptr, nullptr, nullptr, before, KO_PRECONDITION_SEND},
		{true, nullptr, nullptr, nullptr, "not a date", KO_PRECONDITION_SEND},
		// If-Modified-Since counts only for GET and HEAD.
		{false, nullptr, nullptr, nullptr, after, KO_PRECONDITION_SEND},
		// If-Match first, If-Unmodified-Since only without it; either fails any method.
		{true, "\"abc\"", nullptr, nullptr, nullptr, KO_PRECONDITION_SEND},
		{true, "\"other\"", nullptr, nullptr, nullptr, KO_PRECONDITION_FAILED},
		{false, "\"other\"", nullptr, nullptr, nullptr, KO_PRECONDITION_FAILED},
		{true, "\"abc\"", before, nullptr, nullptr, KO_PRECONDITION_SEND},
		{true, nullptr, before, nullptr, nullptr, KO_PRECONDITION_FAILED},
		{false, nullptr, before, nullptr, nullptr, KO_PRECONDITION_FAILED},
		{true, nullptr, after, nullptr, nullptr, KO_PRECONDITION_SEND},
		// ... and both before If-None-Match.
		{true, "\"other\"", nullptr, "\"abc\"", nullptr, KO_PRECONDITION_FAILED},
		{true, "\"abc\"", nullptr, "\"abc\"", nullptr, KO_PRECONDITION_NOT_MODIFIED},
		{true, nullptr, after, nullptr, after, KO_PRECONDITION_NOT_MODIFIED},
	};
	for (const precondition_case& c : cases) {
		// Turns a field that may be null into null, or into the address of a view declared in the
		// loop body that the assignment has just filled, so the view outlives the call.
		auto field = [](const char* value, std::string_view& view) { return value ? &(view = value) : nullptr; };
		std::string_view match, unmodified_since, none_match, modified_since;
		EXPECT_EQ(ko_evaluate_preconditions(c.get_or_head, field(c.if_match, match),
		                                    field(c.if_unmodified_since, unmodified_since),
		                                    field(c.if_none_match, none_match), field(c.if_modified_since, modified_since),
		                                    etag, modified),
		          c.outcome)
			<< c.get_or_head << " " << match << " | " << unmodified_since << " | " << none_match << " | "
			<< modified_since;
	}
}

} // namespace
