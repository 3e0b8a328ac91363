/*
 * Breaks a moment into UTC with gmtime_r and writes it in fixed layouts into caller buffers of
 * char, wchar_t or char16_t. The numeric layouts share put_numeric, which checks the size against
 * the exact text length before writing anything. to_string builds the weekday layout itself with
 * its own fixed minimum. The digit helpers write fixed-width fields and return the position after
 * them, so each form chains them.
 */
#include "lib/date.h"

#include <cstdint>
#include <cstring>

namespace {

template <typename Char>
Char* put_two_digits(Char* out, unsigned value)
{
	// value / 10 % 10 keeps only the last two digits, so the leap second 60 writes "60".
	out[0] = Char('0' + value / 10 % 10);
	out[1] = Char('0' + value % 10);
	return out + 2;
}

template <typename Char>
Char* put_year(Char* out, const tm& date)
{
	// tm_year may be as large as INT_MAX: add 1900 in a wider type.
	long long signed_year = (long long)date.tm_year + 1900;
	// A negative year is written by its absolute value, and % 10000 keeps the last four digits.
	// Year 10000 gives "0000" and year 2147485547 gives "5547".
	unsigned year = unsigned((signed_year < 0 ? -signed_year : signed_year) % 10000);
	out[0] = Char('0' + year / 1000 % 10);
	out[1] = Char('0' + year / 100 % 10);
	return put_two_digits(out + 2, year % 100);
}

template <typename Char>
Char* put_text(Char* out, const char* text)
{
	while (*text)
		*out++ = Char(*text++);
	return out;
}

// "2025-12-25" followed by `middle`, the hours and the minutes, and the
// seconds when `seconds` is set.
template <typename Char>
size_t put_numeric(const tm& date, Char* out, size_t size, const char* middle, bool seconds)
{
	// The text has a fixed length; the minimum is that length plus the terminator.
	size_t length = 10 + strlen(middle) + 5 + (seconds ? 3 : 0);
	// For example, " / " with seconds gives a length of 10 + 3 + 5 + 3 = 21, so any size below 22
	// returns 0 before the first write.
	if (size < length + 1)
		return 0;
	Char* p = put_year(out, date);
	*p++ = '-';
	p = put_two_digits(p, unsigned(date.tm_mon + 1));
	*p++ = '-';
	p = put_two_digits(p, unsigned(date.tm_mday));
	p = put_text(p, middle);
	p = put_two_digits(p, unsigned(date.tm_hour));
	*p++ = ':';
	p = put_two_digits(p, unsigned(date.tm_min));
	if (seconds) {
		*p++ = ':';
		p = put_two_digits(p, unsigned(date.tm_sec));
	}
	*p = 0;
	return size_t(p - out);
}

} // namespace

ko_date_gmt::ko_date_gmt()
{
	convert(time(nullptr));
}

ko_date_gmt::ko_date_gmt(long seconds)
{
	convert(time_t(seconds));
}

ko_date_gmt::ko_date_gmt(const timespec* when)
{
	convert(when->tv_sec);
}

void ko_date_gmt::convert(time_t seconds)
{
	// `valid` is false when gmtime_r cannot break the seconds down. `date` is still read by the
	// text forms.
	valid = gmtime_r(&seconds, &date) != nullptr;
}

size_t ko_date_gmt::to_string(char* out, size_t size) const
{
	// The longest text, "Wed, 25 Dec 2025 14:05:09 GMT", has 29 characters plus the terminator. A
	// one-digit day or hour shortens it to 28 or 27.
	if (size < 30)
		return 0;
	// tm_wday and tm_mon index the name tables directly, in the ranges gmtime_r gives.
	char* p = put_text(out, DATE_WEEK3_ARR[date.tm_wday]);
	*p++ = ',';
	*p++ = ' ';
	if (date.tm_mday < 10)
		*p++ = char('0' + date.tm_mday);
	else
		p = put_two_digits(p, unsigned(date.tm_mday));
	*p++ = ' ';
	p = put_text(p, DATE_MONTH3_ARR[date.tm_mon]);
	*p++ = ' ';
	p = put_year(p, date);
	*p++ = ' ';
	if (date.tm_hour < 10)
		*p++ = char('0' + date.tm_hour);
	else
		p = put_two_digits(p, unsigned(date.tm_hour));
	*p++ = ':';
	p = put_two_digits(p, unsigned(date.tm_min));
	*p++ = ':';
	p = put_two_digits(p, unsigned(date.tm_sec));
	p = put_text(p, " GMT");
	*p = 0;
	return size_t(p - out);
}

size_t ko_date_gmt::to_string_ko(char* out, size_t size) const
{
	return put_numeric(date, out, size, " GMT ", true);
}

size_t ko_date_gmt::to_string_ko2(char* out, size_t size) const
{
	return put_numeric(date, out, size, " / ", false);
}

size_t ko_date_gmt::to_wstring_ko2(wchar_t* out, size_t size) const
{
	return put_numeric(date, out, size, " / ", false);
}

size_t ko_date_gmt::to_ustring_ko2(char16_t* out, size_t size) const
{
	return put_numeric(date, out, size, " / ", false);
}

size_t ko_date_gmt::to_string_log(char* out, size_t size) const
{
	return put_numeric(date, out, size, " / ", true);
}

size_t ko_date_gmt::to_wstring_log(wchar_t* out, size_t size) const
{
	return put_numeric(date, out, size, " / ", true);
}

int ko_date_gmt::compare(const timespec* a, const timespec* b)
{
	// The casts to uint64_t make a negative tv_sec compare above every positive one: -1 becomes
	// 2^64 - 1.
	uint64_t a_seconds = uint64_t(a->tv_sec), b_seconds = uint64_t(b->tv_sec);
	if (a_seconds != b_seconds)
		return a_seconds > b_seconds ? 1 : -1;
	uint64_t a_nanoseconds = uint64_t(a->tv_nsec), b_nanoseconds = uint64_t(b->tv_nsec);
	if (a_nanoseconds != b_nanoseconds)
		return a_nanoseconds > b_nanoseconds ? 1 : -1;
	return 0;
}
