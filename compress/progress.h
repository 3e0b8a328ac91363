#pragma once

// What ko_compress shows of a run while it lasts, on its standard error: on
// a terminal, one line written over itself, from half a second into the run
// and at most four times a second, cleared at the end; elsewhere, once the
// run has lasted ten seconds, a line every ten seconds. Nothing in quiet
// runs nor in continuous integration (CI set in the environment).

#include "compress/variants.h"

#include <cstdio>
#include <functional>
#include <string>

enum class progress_display { none, terminal, lines };

// The display of a run: `ci` is the CI variable's value (null when unset).
progress_display progress_display_of(bool quiet, bool terminal, const char* ci);

// "120 of 3,000 files, 12.3 of 69.0 MB, 1.2 MB/s, about 40 s left", after
// `seconds` of the run.
std::string progress_text(const variant_progress& progress, double seconds);

class progress_printer {
public:
	// `clock` gives the seconds since the run began.
	progress_printer(progress_display display, FILE* out, std::function<double()> clock);
	// Shows `progress` if it is time to.
	void operator()(const variant_progress& progress);
	// Clears the terminal's line, if one was written.
	void finish();

private:
	progress_display display;
	FILE* out;
	std::function<double()> clock;
	double next_at;
	bool line_shown = false;
};
