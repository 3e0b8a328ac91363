#pragma once

// Globs matched by backtracking, as simply as they are defined: the
// reference that the one-pass matcher is checked against. Its time grows
// with the text to the power of the stars: for short globs and texts alone.
inline bool backtracking_glob_match(const char* glob, const char* text)
{
	for (; *glob; ++glob, ++text) {
		if (*glob == '*') {
			bool across = glob[1] == '*';
			const char* rest = glob + (across ? 2 : 1);
			if (across && *rest == '/' && backtracking_glob_match(rest + 1, text))
				return true;
			for (const char* at = text;; ++at) {
				if (backtracking_glob_match(rest, at))
					return true;
				if (!*at || (!across && *at == '/'))
					return false;
			}
		}
		if (!*text || (*glob == '?' ? *text == '/' : *glob != *text))
			return false;
	}
	return !*text;
}
