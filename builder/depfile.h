#pragma once

#include <cstddef>

// The dependency file (-M) is a Make rule that Ninja reads too: the code
// file, then each file embedded and each directory walked.

// `path` (absolute) as the rule names it, escaped (escape_make_path()), at
// `out` of `size` bytes: as it is where Make and Ninja read it, else (a
// project in "site (2)/") from the directory `start`, the build's, where that
// reads ("../www/a.css"); `scratch` of `size` bytes holds that path. Its
// length; 0 when neither reads, and then the directory that holds it stands
// for it.
size_t dependency_path(char* out, size_t size, const char* path, const char* start, char* scratch);

// `to` as a path from the directory `from`, both absolute and without "."
// or ".." components ("/a/b", "/a/c/d" gives "../c/d"), into `out`; false
// when one of them is not such a path or the result does not fit.
bool relative_path(const char* from, const char* to, char* out, size_t size);
