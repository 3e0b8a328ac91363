#pragma once

// What a server needs to send embedded assets over HTTP the way clients and
// caches expect: dates in the IMF-fixdate form (and the two obsolete forms
// read back), the choice of a content coding from Accept-Encoding (and of an
// asset's representation by it), and the preconditions (If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since). Nothing here
// allocates.

#include "consumer/ko_assets.h"

#include <stddef.h>
#include <stdint.h>
#include <string_view>
#include <time.h>

// "Sun, 06 Nov 1994 08:49:37 GMT" and its terminator.
inline constexpr size_t KO_HTTP_DATE_SIZE = 30;

namespace ko_http_detail {

inline constexpr const char* WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr const char* LONG_WEEKDAYS[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};
inline constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and
// back (the eras of 400 years that repeat the calendar exactly).
constexpr int64_t days_from_civil(int64_t year, unsigned month, unsigned day)
{
	year -= month <= 2;
	const int64_t era = (year >= 0 ? year : year - 399) / 400;
	const unsigned year_of_era = unsigned(year - era * 400);
	const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
	const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
	return era * 146097 + int64_t(day_of_era) - 719468;
}

struct civil_date {
	int64_t year;
	unsigned month; // 1 to 12
	unsigned day;   // 1 to 31
};

constexpr civil_date civil_from_days(int64_t days)
{
	days += 719468;
	const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
	const unsigned day_of_era = unsigned(days - era * 146097);
	const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
	const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
	const unsigned shifted_month = (5 * day_of_year + 2) / 153;
	const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
	const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
	return {int64_t(year_of_era) + era * 400 + (month <= 2), month, day};
}

constexpr bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

constexpr int hex_value(char c)
{
	return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

constexpr char lower(char c)
{
	return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i)
		if (lower(a[i]) != lower(b[i]))
			return false;
	return true;
}

constexpr std::string_view trim(std::string_view text)
{
	while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
		text.remove_prefix(1);
	while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
		text.remove_suffix(1);
	return text;
}

// Reads exactly `count` digits at `at`, moving past them; false otherwise.
constexpr bool read_number(std::string_view text, size_t& at, size_t count, unsigned& value)
{
	value = 0;
	for (size_t i = 0; i < count; ++i, ++at) {
		if (at >= text.size() || !is_digit(text[at]))
			return false;
		value = value * 10 + unsigned(text[at] - '0');
	}
	return true;
}

constexpr bool read_literal(std::string_view text, size_t& at, std::string_view literal)
{
	if (text.substr(at, literal.size()) != literal)
		return false;
	at += literal.size();
	return true;
}

// The index of the name (of `count` in `names`) at `at`, moving past it; -1 for none.
constexpr int read_name(std::string_view text, size_t& at, const char* const* names, int count)
{
	for (int i = 0; i < count; ++i) {
		std::string_view name = names[i];
		if (text.substr(at, name.size()) == name) {
			at += name.size();
			return i;
		}
	}
	return -1;
}

// "hh:mm:ss" at `at`, in seconds of the day.
constexpr bool read_time(std::string_view text, size_t& at, int64_t& seconds)
{
	unsigned hour = 0, minute = 0, second = 0;
	if (!read_number(text, at, 2, hour) || !read_literal(text, at, ":") || !read_number(text, at, 2, minute)
	    || !read_literal(text, at, ":") || !read_number(text, at, 2, second))
		return false;
	// 60 is a leap second, which HTTP dates may carry.
	if (hour > 23 || minute > 59 || second > 60)
		return false;
	seconds = hour * 3600 + minute * 60 + second;
	return true;
}

constexpr bool is_valid_day(int64_t year, unsigned month, unsigned day)
{
	constexpr unsigned LENGTHS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
	return day >= 1 && day <= LENGTHS[month - 1] && (month != 2 || day <= 28 || leap);
}

// A weight: "0", "0.5", "1", "1.000" and so on, in thousandths; -1 when it
// is not one.
constexpr int parse_qvalue(std::string_view text)
{
	if (text.empty() || (text[0] != '0' && text[0] != '1'))
		return -1;
	int value = (text[0] - '0') * 1000;
	if (text.size() == 1)
		return value;
	if (text[1] != '.' || text.size() > 5)
		return -1;
	int scale = 100;
	for (size_t i = 2; i < text.size(); ++i, scale /= 10) {
		if (!is_digit(text[i]))
			return -1;
		value += (text[i] - '0') * scale;
	}
	return value <= 1000 ? value : -1;
}

// Calls use(element) for each element of a comma-separated list, trimmed,
// empty ones left out; stops when use returns false.
template <typename Use>
constexpr void for_each_element(std::string_view list, Use use)
{
	while (!list.empty()) {
		size_t comma = list.find(',');
		std::string_view element = trim(list.substr(0, comma));
		if (!element.empty() && !use(element))
			return;
		if (comma == std::string_view::npos)
			return;
		list.remove_prefix(comma + 1);
	}
}

// The weight, in thousandths, that the parameters of a list element (what
// follows its first ';': "q=0.5") give it: 1000 without q; -1 for a q that
// is not a weight, and for any other parameter unless `others_allowed`.
constexpr int element_weight(std::string_view parameters, bool others_allowed)
{
	int weight = 1000;
	while (!parameters.empty()) {
		size_t next = parameters.find(';');
		std::string_view parameter = trim(parameters.substr(0, next));
		if (parameter.size() >= 2 && lower(parameter[0]) == 'q' && parameter[1] == '=')
			weight = parse_qvalue(parameter.substr(2));
		else if (!parameter.empty() && !others_allowed)
			weight = -1;
		parameters = next == std::string_view::npos ? "" : parameters.substr(next + 1);
	}
	return weight;
}

} // namespace ko_http_detail

// Writes `seconds` since 1970 as an IMF-fixdate, "Sun, 06 Nov 1994 08:49:37
// GMT", into `out`. Times before year 0 or after year 9999 are written as the
// nearer end of that range.
inline void ko_http_date_format(int64_t seconds, char out[KO_HTTP_DATE_SIZE])
{
	using namespace ko_http_detail;
	constexpr int64_t EARLIEST = -62167219200; // 0000-01-01 00:00:00
	constexpr int64_t LATEST = 253402300799;   // 9999-12-31 23:59:59
	seconds = seconds < EARLIEST ? EARLIEST : seconds > LATEST ? LATEST : seconds;
	int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
	int64_t second_of_day = seconds - days * 86400;
	civil_date date = civil_from_days(days);
	unsigned weekday = unsigned((days % 7 + 7 + 4) % 7); // 1970-01-01 was a Thursday
	auto put2 = [](char* at, unsigned value) {
		at[0] = char('0' + value / 10);
		at[1] = char('0' + value % 10);
	};
	const char* week = WEEKDAYS[weekday];
	const char* month = MONTHS[date.month - 1];
	out[0] = week[0], out[1] = week[1], out[2] = week[2], out[3] = ',', out[4] = ' ';
	put2(out + 5, date.day);
	out[7] = ' ', out[8] = month[0], out[9] = month[1], out[10] = month[2], out[11] = ' ';
	put2(out + 12, unsigned(date.year / 100));
	put2(out + 14, unsigned(date.year % 100));
	out[16] = ' ';
	put2(out + 17, unsigned(second_of_day / 3600));
	out[19] = ':';
	put2(out + 20, unsigned(second_of_day / 60 % 60));
	out[22] = ':';
	put2(out + 23, unsigned(second_of_day % 60));
	out[25] = ' ', out[26] = 'G', out[27] = 'M', out[28] = 'T', out[29] = 0;
}

// Reads an HTTP date in any of its three forms: IMF-fixdate ("Sun, 06 Nov 1994
// 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun
// Nov  6 08:49:37 1994"), with blanks around it. An RFC 850 year that would
// lie more than 50 years after `now` is taken from the century before. False
// when `text` is no such date (or more than one).
inline bool ko_http_date_parse(std::string_view text, int64_t* seconds, int64_t now = int64_t(time(nullptr)))
{
	using namespace ko_http_detail;
	text = trim(text);
	size_t at = 0;
	unsigned day = 0, year = 0;
	int month = -1;
	int64_t time_of_day = 0;
	int64_t full_year = 0;
	if (read_name(text, at, WEEKDAYS, 7) >= 0 && read_literal(text, at, ", ")) { // IMF-fixdate
		if (!read_number(text, at, 2, day) || !read_literal(text, at, " ")
		    || (month = read_name(text, at, MONTHS, 12)) < 0 || !read_literal(text, at, " ")
		    || !read_number(text, at, 4, year) || !read_literal(text, at, " ") || !read_time(text, at, time_of_day)
		    || !read_literal(text, at, " GMT"))
			return false;
		full_year = year;
	} else if (at = 0; read_name(text, at, LONG_WEEKDAYS, 7) >= 0 && read_literal(text, at, ", ")) { // RFC 850
		if (!read_number(text, at, 2, day) || !read_literal(text, at, "-")
		    || (month = read_name(text, at, MONTHS, 12)) < 0 || !read_literal(text, at, "-")
		    || !read_number(text, at, 2, year) || !read_literal(text, at, " ") || !read_time(text, at, time_of_day)
		    || !read_literal(text, at, " GMT"))
			return false;
		// More than 50 years after now, to the second: a year later than this
		// one's plus 50, or that year and a later moment of it.
		int64_t now_days = (now >= 0 ? now : now - 86399) / 86400;
		civil_date today = civil_from_days(now_days);
		int64_t this_year = today.year;
		full_year = this_year - this_year % 100 + year;
		auto moment = [](int64_t in_year, unsigned in_month, unsigned in_day, int64_t second) {
			return days_from_civil(in_year, in_month, in_day) * 86400 + second;
		};
		unsigned limit_day = today.month == 2 && today.day == 29 && !is_valid_day(this_year + 50, 2, 29) ? 28 : today.day;
		if (full_year > this_year + 50
		    || (full_year == this_year + 50 && is_valid_day(full_year, unsigned(month + 1), day)
		        && moment(full_year, unsigned(month + 1), day, time_of_day)
		               > moment(this_year + 50, today.month, limit_day, now - now_days * 86400)))
			full_year -= 100;
	} else if (at = 0; read_name(text, at, WEEKDAYS, 7) >= 0 && read_literal(text, at, " ")) { // asctime
		if ((month = read_name(text, at, MONTHS, 12)) < 0 || !read_literal(text, at, " "))
			return false;
		// A day of one digit is written after a second blank: "Nov  6".
		size_t digits = at < text.size() && text[at] == ' ' ? 1 : 2;
		at += 2 - digits;
		if (!read_number(text, at, digits, day) || !read_literal(text, at, " ") || !read_time(text, at, time_of_day)
		    || !read_literal(text, at, " ") || !read_number(text, at, 4, year))
			return false;
		full_year = year;
	} else {
		return false;
	}
	if (at != text.size() || !is_valid_day(full_year, unsigned(month + 1), day))
		return false;
	*seconds = days_from_civil(full_year, unsigned(month + 1), day) * 86400 + time_of_day;
	return true;
}

// What a response sends: the bytes of one representation and its headers.
struct ko_representation {
	const char* data; // null when no representation is acceptable (406)
	size_t size;
	const char* etag;
	const char* content_encoding; // "br", "zstd" or "gzip"; null for the file's own bytes
};

// The content codings a response can have, in the order that decides a tie
// between representations of one size.
enum ko_content_coding { KO_CODING_BR, KO_CODING_ZSTD, KO_CODING_GZIP, KO_CODING_IDENTITY, KO_CODING_NONE };

namespace ko_http_detail {

// The weight, in thousandths, that a request's Accept-Encoding value gives
// each coding (by ko_content_coding; 0: not acceptable). A coding not named
// takes the weight of "*", where there is one, and is not acceptable
// otherwise; identity is acceptable unless it is given weight 0 (by name, or
// by "*;q=0" without its name). An empty or absent field accepts identity
// alone.
inline void coding_weights(std::string_view accept_encoding, int weights[KO_CODING_NONE])
{
	// -1 where the field does not name the coding.
	int named[KO_CODING_NONE] = {-1, -1, -1, -1};
	int any = -1;
	for_each_element(accept_encoding, [&](std::string_view element) {
		size_t semicolon = element.find(';');
		std::string_view coding = trim(element.substr(0, semicolon));
		// Parameters other than q are not defined for codings: the element is left alone.
		int weight = semicolon == std::string_view::npos ? 1000 : element_weight(element.substr(semicolon + 1), false);
		if (weight < 0)
			return true;
		if (coding == "*")
			any = weight;
		else if (equal_ignoring_case(coding, "br"))
			named[KO_CODING_BR] = weight;
		else if (equal_ignoring_case(coding, "zstd"))
			named[KO_CODING_ZSTD] = weight;
		else if (equal_ignoring_case(coding, "gzip") || equal_ignoring_case(coding, "x-gzip"))
			named[KO_CODING_GZIP] = weight;
		else if (equal_ignoring_case(coding, "identity"))
			named[KO_CODING_IDENTITY] = weight;
		return true;
	});
	for (int coding = KO_CODING_BR; coding <= KO_CODING_IDENTITY; ++coding)
		weights[coding] = named[coding] >= 0 ? named[coding] : any >= 0 ? any : coding == KO_CODING_IDENTITY ? 1 : 0;
}

} // namespace ko_http_detail

// The coding to send, of identity (the file's `size` bytes) and the copies
// offered (the bytes of each; 0 for none), for a request's Accept-Encoding
// value (see coding_weights above): the one of the highest weight ("q"),
// the one of the fewest bytes on a tie, and the first in the order of
// ko_content_coding among those. KO_CODING_NONE when nothing offered is
// acceptable (a server sends 406, or identity anyway).
inline ko_content_coding ko_choose_coding(std::string_view accept_encoding, size_t gzip, size_t br, size_t zstd,
                                          size_t size)
{
	int weights[KO_CODING_NONE];
	ko_http_detail::coding_weights(accept_encoding, weights);
	const size_t sizes[KO_CODING_NONE] = {br, zstd, gzip, size};
	ko_content_coding best = KO_CODING_NONE;
	for (int coding = KO_CODING_BR; coding <= KO_CODING_IDENTITY; ++coding) {
		if ((coding != KO_CODING_IDENTITY && sizes[coding] == 0) || weights[coding] == 0)
			continue;
		if (best == KO_CODING_NONE || weights[coding] > weights[best]
		    || (weights[coding] == weights[best] && sizes[coding] < sizes[best]))
			best = ko_content_coding(coding);
	}
	return best;
}

// The same where the copies' sizes are not known: a tie goes by the order
// of ko_content_coding, brotli, zstd, gzip, then the file, the order of
// their usual sizes as ko_compress makes them.
inline ko_content_coding ko_choose_coding(std::string_view accept_encoding, bool gzip, bool br, bool zstd)
{
	return ko_choose_coding(accept_encoding, size_t(gzip), size_t(br), size_t(zstd), size_t(1));
}

namespace ko_http_detail {

// Whether a list of entity tags holds `etag` (a strong tag, quotes
// included): 1 when it does, by the weak comparison (W/ left aside) or the
// strong one (a weak tag never matches), 0 when it does not, -1 when the
// list cannot be read to its end.
inline int list_holds_tag(std::string_view field, std::string_view etag, bool strong)
{
	// Tags are read one after the other, not split at commas: a tag may hold one.
	bool matched = false;
	size_t at = 0;
	auto skip_separators = [&] {
		while (at < field.size() && (field[at] == ' ' || field[at] == '\t' || field[at] == ','))
			++at;
	};
	for (skip_separators(); at < field.size(); skip_separators()) {
		bool weak = field.substr(at, 2) == "W/";
		if (weak)
			at += 2;
		size_t close = at < field.size() && field[at] == '"' ? field.find('"', at + 1) : std::string_view::npos;
		if (close == std::string_view::npos)
			return -1;
		matched = matched || ((!weak || !strong) && field.substr(at, close + 1 - at) == etag);
		at = close + 1;
		while (at < field.size() && (field[at] == ' ' || field[at] == '\t'))
			++at;
		if (at < field.size() && field[at] != ',')
			return -1;
	}
	return matched ? 1 : 0;
}

} // namespace ko_http_detail

// Whether the If-Match condition holds (the request goes on) for a
// representation with the strong entity tag `etag` (quotes included): true
// when the field is "*" or lists that tag, by the strong comparison (a weak
// tag never matches). A list that cannot be read to its end is ignored, and
// so holds.
inline bool ko_if_match_holds(std::string_view field, std::string_view etag)
{
	field = ko_http_detail::trim(field);
	return field == "*" || ko_http_detail::list_holds_tag(field, etag, true) != 0;
}

// Whether the If-None-Match condition holds (the response is sent) for a
// representation with the strong entity tag `etag` (quotes included):
// false when the field is "*" or lists a tag that matches it by the weak
// comparison (W/ left aside). A list that cannot be read to its end holds.
inline bool ko_if_none_match_holds(std::string_view field, std::string_view etag)
{
	field = ko_http_detail::trim(field);
	return field != "*" && ko_http_detail::list_holds_tag(field, etag, false) != 1;
}

// Whether the If-Unmodified-Since condition holds (the request goes on) for
// a representation last modified at `modified` (seconds since 1970): true
// when the field is a valid HTTP date at or after it. A field that is not
// one date is ignored, and so holds.
inline bool ko_if_unmodified_since_holds(std::string_view field, int64_t modified)
{
	int64_t since = 0;
	return !ko_http_date_parse(field, &since) || modified <= since;
}

// Whether the If-Modified-Since condition holds (the response is sent) for a
// representation last modified at `modified` (seconds since 1970): false when
// the field is a valid HTTP date at or after it. A field that is not one
// date is ignored, and so holds.
inline bool ko_if_modified_since_holds(std::string_view field, int64_t modified)
{
	int64_t since = 0;
	return !ko_http_date_parse(field, &since) || modified > since;
}

// What the preconditions leave a request to do.
enum ko_precondition_outcome {
	KO_PRECONDITION_SEND,         // respond as usual
	KO_PRECONDITION_NOT_MODIFIED, // 304 Not Modified
	KO_PRECONDITION_FAILED,       // 412 Precondition Failed
};

// The conditions of a request for a representation that exists, in the
// order RFC 9110 (13.2.2) gives them: If-Match first, and If-Unmodified-Since
// only without it, either failing the request (412); then If-None-Match, and
// If-Modified-Since only without it and only for GET and HEAD. A field
// absent is a null value.
inline ko_precondition_outcome ko_evaluate_preconditions(bool get_or_head, const std::string_view* if_match,
                                                         const std::string_view* if_unmodified_since,
                                                         const std::string_view* if_none_match,
                                                         const std::string_view* if_modified_since,
                                                         std::string_view etag, int64_t modified)
{
	if (if_match ? !ko_if_match_holds(*if_match, etag)
	             : if_unmodified_since && !ko_if_unmodified_since_holds(*if_unmodified_since, modified))
		return KO_PRECONDITION_FAILED;
	if (if_none_match) {
		if (ko_if_none_match_holds(*if_none_match, etag))
			return KO_PRECONDITION_SEND;
		return get_or_head ? KO_PRECONDITION_NOT_MODIFIED : KO_PRECONDITION_FAILED;
	}
	if (get_or_head && if_modified_since && !ko_if_modified_since_holds(*if_modified_since, modified))
		return KO_PRECONDITION_NOT_MODIFIED;
	return KO_PRECONDITION_SEND;
}

// The representation of `asset` for a request's Accept-Encoding value (see
// ko_choose_coding): a compressed copy where the client takes one, the
// smallest of those it takes most.
inline ko_representation ko_select_representation(const ko_asset& asset, std::string_view accept_encoding)
{
	switch (ko_choose_coding(accept_encoding, asset.gzip.data ? asset.gzip.size : 0, asset.br.data ? asset.br.size : 0,
	                         asset.zstd.data ? asset.zstd.size : 0, asset.size)) {
	case KO_CODING_BR:
		return {asset.br.data, asset.br.size, asset.br.etag, "br"};
	case KO_CODING_ZSTD:
		return {asset.zstd.data, asset.zstd.size, asset.zstd.etag, "zstd"};
	case KO_CODING_GZIP:
		return {asset.gzip.data, asset.gzip.size, asset.gzip.etag, "gzip"};
	case KO_CODING_IDENTITY:
		return {asset.data, asset.size, asset.etag, nullptr};
	default:
		return {nullptr, 0, nullptr, nullptr};
	}
}
