#pragma once

// Globs over paths, as the generator's -x and a set's serving rules write
// them: '*' matches any run of bytes but '/', '?' any one byte but '/', "**"
// any run at all, and "**/" nothing too; every other byte matches itself.
//
// The match runs the glob as a set of positions over the text, once: its
// time grows with the text's length times the glob's, never more, whatever
// the text (a request's path is anyone's). Nothing here allocates.

#include <stddef.h>
#include <string.h>

// The longest glob that matches anything; a longer one matches nothing.
inline constexpr size_t KO_GLOB_MAX = 255;

namespace ko_glob_detail {

// What the match knows of a position of the glob: not reached, reached by a
// star that has read bytes (which "**/" then reads to its '/'), or entered
// (where "**/" may also match nothing).
enum : unsigned char { UNREACHED, STAYED, ENTERED };

// The position past the star at `at`.
inline size_t past_star(const char* glob, size_t size, size_t at)
{
	return at + (at + 1 < size && glob[at + 1] == '*' ? 2 : 1);
}

// Enters position `at` of `glob`, with the positions that a star there lets
// the match reach without reading a byte.
inline void enter(const char* glob, size_t size, unsigned char* positions, size_t at)
{
	while (positions[at] != ENTERED) {
		positions[at] = ENTERED;
		if (at == size || glob[at] != '*')
			return;
		size_t past = past_star(glob, size, at);
		if (past == at + 2 && past < size && glob[past] == '/')
			enter(glob, size, positions, past + 1);
		at = past;
	}
}

// The star at `at` has read a byte: it stays, or ends there.
inline void stay(const char* glob, size_t size, unsigned char* positions, size_t at)
{
	if (positions[at] != UNREACHED)
		return;
	positions[at] = STAYED;
	enter(glob, size, positions, past_star(glob, size, at));
}

} // namespace ko_glob_detail

inline bool ko_glob_match(const char* glob, size_t glob_size, const char* text, size_t text_size)
{
	using namespace ko_glob_detail;
	if (glob_size > KO_GLOB_MAX)
		return false;
	unsigned char now[KO_GLOB_MAX + 1] = {};
	unsigned char next[KO_GLOB_MAX + 1];
	enter(glob, glob_size, now, 0);
	for (size_t i = 0; i < text_size; ++i) {
		char byte = text[i];
		memset(next, UNREACHED, glob_size + 1);
		bool alive = false;
		for (size_t at = 0; at < glob_size; ++at) {
			if (now[at] == UNREACHED)
				continue;
			char wanted = glob[at];
			if (wanted == '*') {
				if (past_star(glob, glob_size, at) == at + 2 || byte != '/') {
					stay(glob, glob_size, next, at);
					alive = true;
				}
			} else if (wanted == '?' ? byte != '/' : wanted == byte) {
				enter(glob, glob_size, next, at + 1);
				alive = true;
			}
		}
		if (!alive)
			return false;
		memcpy(now, next, glob_size + 1);
	}
	return now[glob_size] != UNREACHED;
}

inline bool ko_glob_match(const char* glob, const char* text)
{
	return ko_glob_match(glob, strlen(glob), text, strlen(text));
}
