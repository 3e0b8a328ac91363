#pragma once

// What a set's serving policy (ko_asset_policy, which the generator writes
// into the table) says of a path: its Cache-Control, whether a browser's
// request for it falls back to a single-page app's document, and the page
// of an error status. ko_respond() applies it; anything that makes a set at
// run time reads it the same way. Nothing here allocates.

#include "consumer/ko_assets.h"
#include "consumer/ko_glob.h"
#include "consumer/ko_http.h"

#include <string_view>

// Whether `name` (a file's name, without its directory) carries a content
// hash the way bundlers write one: Vite, Rollup and esbuild put 8
// characters of [A-Za-z0-9_-] after a '-' or '.' ("index-D-1xQ_pb.js",
// "chunk.BXMQ3RTA.js"); webpack puts 16 to 64 hex digits after a '.' or as
// the whole stem ("main.3f2a1b9c8d7e6f5a4b3c.js"). Eight characters count
// only with a digit or a capital in them, so that words ("app-settings.js")
// do not.
inline bool ko_is_hashed_name(ko_text name)
{
	auto is_hash_byte = [](char c) {
		return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
	};
	auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
	auto is_separator = [](char c) { return c == '-' || c == '.'; };
	// A hash ends at a '.' (the extension's, or a second extension's).
	for (size_t end = 1; end < name.size; ++end) {
		if (name.data[end] != '.')
			continue;
		if (end > 8 && is_separator(name.data[end - 9])) {
			bool bytes = true, digit_or_capital = false;
			for (size_t at = end - 8; at < end; ++at) {
				char c = name.data[at];
				bytes = bytes && is_hash_byte(c);
				digit_or_capital = digit_or_capital || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
			}
			if (bytes && digit_or_capital)
				return true;
		}
		size_t start = end;
		while (start > 0 && end - start < 64 && is_hex(name.data[start - 1]))
			--start;
		if (end - start >= 16 && (start == 0 || name.data[start - 1] == '.'))
			return true;
	}
	return false;
}

// Whether `glob` matches `path` (within the set, with or without its
// leading '/'): a glob with a '/' the whole path, one without the file's
// name, as the generator's -x does.
inline bool ko_policy_glob_matches(const char* glob, ko_text path)
{
	if (path.size > 0 && path.data[0] == '/') {
		++path.data;
		--path.size;
	}
	size_t glob_size = strlen(glob);
	bool whole_path = memchr(glob, '/', glob_size) != nullptr;
	while (glob_size > 0 && *glob == '/') {
		++glob;
		--glob_size;
	}
	ko_text matched = whole_path ? path : path.last_component();
	return ko_glob_match(glob, glob_size, matched.data, matched.size);
}

// The Cache-Control that the policy gives the file at `path`: the first rule
// that matches it, or the default; null when it gives none.
inline const char* ko_cache_control_for(const ko_asset_policy& policy, ko_text path)
{
	for (uint32_t i = 0; i < policy.cache_rule_count; ++i) {
		const ko_cache_rule& rule = policy.cache_rules[i];
		if (rule.glob ? ko_policy_glob_matches(rule.glob, path) : ko_is_hashed_name(path.last_component()))
			return rule.cache_control;
	}
	return policy.cache_default;
}

// Whether a request for `path` (within the set), which names no file, gets
// the policy's fallback document: it has one, the path is not excluded, and
// its last segment has no '.' or an include glob matches it.
inline bool ko_falls_back(const ko_asset_policy& policy, ko_text path)
{
	if (!policy.fallback)
		return false;
	for (uint32_t i = 0; i < policy.fallback_exclude_count; ++i)
		if (ko_policy_glob_matches(policy.fallback_exclude[i], path))
			return false;
	ko_text name = path.last_component();
	if (!memchr(name.data, '.', name.size))
		return true;
	for (uint32_t i = 0; i < policy.fallback_include_count; ++i)
		if (ko_policy_glob_matches(policy.fallback_include[i], path))
			return true;
	return false;
}

// The path of the policy's page for `status`, or null.
inline const char* ko_error_page_for(const ko_asset_policy& policy, int status)
{
	for (uint32_t i = 0; i < policy.error_page_count; ++i)
		if (policy.error_pages[i].status == status)
			return policy.error_pages[i].path;
	return nullptr;
}

// Whether an Accept field names text/html with a weight above 0: what a
// browser sends when it navigates to a page (a script's fetch() sends
// "*/*", which does not count).
inline bool ko_accepts_html(std::string_view accept)
{
	using namespace ko_http_detail;
	bool html = false;
	for_each_element(accept, [&](std::string_view element) {
		size_t semicolon = element.find(';');
		if (!equal_ignoring_case(trim(element.substr(0, semicolon)), "text/html"))
			return true;
		int weight = semicolon == std::string_view::npos ? 1000 : element_weight(element.substr(semicolon + 1), true);
		html = weight > 0;
		return !html;
	});
	return html;
}
