#pragma once

// One moment as a broken-down UTC time, written in fixed text layouts.

#include <cstddef>
#include <ctime>

// Each table ends with one more entry, "", that its length leaves out.
inline constexpr size_t DATE_WEEK3_LENGTH = 7;
inline constexpr const char* DATE_WEEK3_ARR[DATE_WEEK3_LENGTH + 1] = {"Sun", "Mon", "Tue", "Wed",
                                                                      "Thu", "Fri", "Sat", ""};
inline constexpr size_t DATE_WEEK2_LENGTH = 7;
inline constexpr const char* DATE_WEEK2_ARR[DATE_WEEK2_LENGTH + 1] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa", ""};
inline constexpr size_t DATE_WEEK_LENGTH = 7;
inline constexpr const char* DATE_WEEK_ARR[DATE_WEEK_LENGTH + 1] = {
	"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", ""};
inline constexpr size_t DATE_MONTH3_LENGTH = 12;
inline constexpr const char* DATE_MONTH3_ARR[DATE_MONTH3_LENGTH + 1] = {
	"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", ""};
inline constexpr size_t DATE_MONTH_LENGTH = 12;
inline constexpr const char* DATE_MONTH_ARR[DATE_MONTH_LENGTH + 1] = {
	"January", "February", "March",     "April",   "May",      "June",
	"July",    "August",   "September", "October", "November", "December", ""};

// `valid` is false when the seconds could not be broken down; the text forms
// must not be called then. The year field has four digits: a year outside 0
// to 9999 is written by its last four digits (of its absolute value). Each text form writes nothing and returns 0 when
// `size` (in characters, the terminator included) is below its minimum, else
// returns the length written before the terminator.
class ko_date_gmt {
public:
	tm date = {};
	bool valid = false;

	ko_date_gmt();                           // now
	explicit ko_date_gmt(long seconds);      // since 1970-01-01 00:00:00 UTC
	explicit ko_date_gmt(const timespec* when); // tv_nsec is ignored

	// "Thu, 25 Dec 2025 14:05:09 GMT": day and hour without leading zero.
	// Minimum 30; returns 27 to 29.
	size_t to_string(char* out, size_t size) const;
	// "2025-12-25 GMT 14:05:09": minimum 24.
	size_t to_string_ko(char* out, size_t size) const;
	// "2025-12-25 / 14:05": minimum 19.
	size_t to_string_ko2(char* out, size_t size) const;
	size_t to_wstring_ko2(wchar_t* out, size_t size) const;
	size_t to_ustring_ko2(char16_t* out, size_t size) const;
	// "2025-12-25 / 14:05:09": minimum 22.
	size_t to_string_log(char* out, size_t size) const;
	size_t to_wstring_log(wchar_t* out, size_t size) const;

	// 1 when a is later than b, -1 when earlier, 0 when equal; seconds, then
	// nanoseconds, each compared as unsigned 64-bit numbers.
	static int compare(const timespec* a, const timespec* b);

private:
	void convert(time_t seconds);
};
