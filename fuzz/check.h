#pragma once

#include <cstdlib>

// A property of a fuzz target: a false one aborts, which libFuzzer reports
// with the input that made it.
inline void check(bool condition)
{
	if (!condition)
		abort();
}
