/*
 * Chooses how progress is shown and formats its text. progress_printer asks its clock on each call
 * and writes only once the time reaches next_at. next_at starts at 0.5 s for a terminal or 10 s
 * for lines, and after each write it moves 0.25 s or 10 s past now. A terminal line returns to the
 * start and erases the rest, and finish erases the last one.
 */
#include "compress/progress.h"

#include <cstring>

namespace {

constexpr double TERMINAL_FROM = 0.5;
constexpr double TERMINAL_EVERY = 0.25;
constexpr double LINES_EVERY = 10;

// 3000 as "3,000".
std::string grouped(unsigned long long number)
{
	std::string digits = std::to_string(number);
	// For 1234567, commas go in at 4, then at 1, giving 1,234,567.
	for (size_t at = digits.size(); at > 3; at -= 3)
		digits.insert(at - 3, ",");
	return digits;
}

std::string decimal(double value)
{
	char text[32];
	snprintf(text, sizeof text, "%.1f", value);
	return text;
}

} // namespace

progress_display progress_display_of(bool quiet, bool terminal, const char* ci)
{
	// CI set but empty, "false" or "0" counts as unset.
	bool in_ci = ci && *ci && strcmp(ci, "false") != 0 && strcmp(ci, "0") != 0;
	if (quiet || in_ci)
		return progress_display::none;
	return terminal ? progress_display::terminal : progress_display::lines;
}

std::string progress_text(const variant_progress& progress, double seconds)
{
	std::string text = grouped(progress.files_done) + " of " + grouped(progress.files) + " files, "
		+ decimal(double(progress.bytes_done) / 1e6) + " of " + decimal(double(progress.bytes) / 1e6) + " MB";
	// Without time or bytes done there is no rate, and nothing is divided by zero.
	if (seconds <= 0 || progress.bytes_done == 0)
		return text;
	double rate = double(progress.bytes_done) / seconds;
	text += ", " + decimal(rate / 1e6) + " MB/s";
	if (progress.bytes_done < progress.bytes)
		text += ", about " + grouped((unsigned long long)(double(progress.bytes - progress.bytes_done) / rate + 0.5))
			+ " s left";
	return text;
}

progress_printer::progress_printer(progress_display display, FILE* out, std::function<double()> clock)
	: display(display), out(out), clock(std::move(clock)),
	  next_at(display == progress_display::terminal ? TERMINAL_FROM : LINES_EVERY)
{
}

void progress_printer::operator()(const variant_progress& progress)
{
	if (display == progress_display::none)
		return;
	double now = clock();
	if (now < next_at)
		return;
	std::string text = "ko_compress: " + progress_text(progress, now);
	if (display == progress_display::terminal) {
		fprintf(out, "\r%s\033[K", text.c_str());
		next_at = now + TERMINAL_EVERY;
		line_shown = true;
	} else {
		fprintf(out, "%s\n", text.c_str());
		next_at = now + LINES_EVERY;
	}
	fflush(out);
}

void progress_printer::finish()
{
	if (line_shown) {
		fputs("\r\033[K", out);
		fflush(out);
		line_shown = false;
	}
}
