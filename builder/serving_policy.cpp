/*
 * Collects serving rules written as name=value into a serving_policy and renders them as C++
 * source for a ko_asset_policy. add matches each rule by its exact name, keeps its value, and
 * returns whether that value passed its check. documents lists the fallback and error-page paths
 * the policy points at. definition emits the glob, error-page and cache-rule arrays, each only
 * when it has elements, and then the policy value that names them.
 */
#include "builder/serving_policy.h"

#include "builder/escape.h"
#include "consumer/ko_glob.h"

#include <cstring>

namespace {

// What follows "name=" at the start of `rule`, or null.
const char* value_of(const char* rule, const char* name)
{
	size_t length = strlen(name);
	// The name must be followed at once by '=', so "fallback" does not match "fallback-include=…",
	// and the checks in add may come in any order.
	return strncmp(rule, name, length) == 0 && rule[length] == '=' ? rule + length + 1 : nullptr;
}

bool is_glob(std::string_view glob)
{
	return !glob.empty() && glob.size() <= KO_GLOB_MAX;
}

// A path of the set, kept without its leading '/'.
bool take_path(const char* path, std::string& kept)
{
	// Leading slashes are dropped, so "/404.html" and "404.html" are kept alike. A value made only
	// of slashes ends up empty and is refused.
	while (*path == '/')
		++path;
	kept = path;
	return !kept.empty();
}

// A header field's value: visible bytes, spaces and tabs, not at its ends.
bool is_field_value(std::string_view value)
{
	// Bytes of 0x80 and above pass. Inside the value, only control bytes other than tab, and 0x7f,
	// are refused.
	if (value.empty() || value.front() == ' ' || value.back() == ' ' || value.front() == '\t' || value.back() == '\t')
		return false;
	for (unsigned char c : value)
		if ((c < 0x20 && c != '\t') || c == 0x7f)
			return false;
	return true;
}

// A C++ string literal of `text`, quotes and all.
std::string literal(std::string_view text)
{
	return '"' + escaped_literal(text) + '"';
}

// "name[] = {...}" of `count` elements, or nothing: the policy then names
// nullptr and 0.
std::string array(const char* type, const char* name, const std::vector<std::string>& elements)
{
	if (elements.empty())
		return "";
	std::string text = std::string("\tconst ") + type + " " + name + "[] = {";
	for (const std::string& element : elements)
		text += element + ", ";
	return text + "};\n";
}

std::string array_reference(const char* name, size_t count)
{
	return count ? std::string(name) + ", " + std::to_string(count) : "nullptr, 0";
}

std::string text_or_null(const std::string& text)
{
	return text.empty() ? "nullptr" : literal(text);
}

} // namespace

bool serving_policy::add(const char* rule)
{
	if (const char* path = value_of(rule, "fallback"))
		return take_path(path, fallback);
	if (const char* glob = value_of(rule, "fallback-include")) {
		include.emplace_back(glob);
		return is_glob(include.back());
	}
	if (const char* glob = value_of(rule, "fallback-exclude")) {
		exclude.emplace_back(glob);
		return is_glob(exclude.back());
	}
	if (const char* page = value_of(rule, "error")) {
		int status = 0;
		// The status must be one of these codes followed by '='. For example, "error=404=/x.html"
		// sets 404, and the path starts at page + 4.
		for (int known : {404, 405, 406, 416})
			if (strncmp(page, std::to_string(known).c_str(), 3) == 0 && page[3] == '=')
				status = known;
		std::string path;
		if (status == 0 || !take_path(page + 4, path))
			return false;
		// A later rule for the same status replaces the earlier page's path, so each status
		// appears once in error_pages.
		for (error_page& earlier : error_pages)
			if (earlier.status == status)
				return take_path(page + 4, earlier.path);
		error_pages.push_back({status, path});
		return true;
	}
	if (const char* value = value_of(rule, "cache-hashed")) {
		cache_rules.push_back({true, "", value});
		return is_field_value(value);
	}
	if (const char* value = value_of(rule, "cache-default")) {
		cache_default = value;
		return is_field_value(value);
	}
	if (const char* glob = value_of(rule, "cache")) {
		const char* equals = strchr(glob, '=');
		if (!equals)
			return false;
		// The glob ends at the first '=': "cache=*.css=max-age=60" gives glob "*.css" and value
		// "max-age=60".
		cache_rules.push_back({false, std::string(glob, equals), equals + 1});
		return is_glob(cache_rules.back().glob) && is_field_value(cache_rules.back().value);
	}
	return false;
}

bool serving_policy::empty() const
{
	return fallback.empty() && include.empty() && exclude.empty() && error_pages.empty() && cache_rules.empty()
		&& cache_default.empty();
}

std::vector<std::string_view> serving_policy::documents() const
{
	std::vector<std::string_view> paths;
	if (!fallback.empty())
		paths.push_back(fallback);
	for (const error_page& page : error_pages)
		paths.push_back(page.path);
	return paths;
}

std::string serving_policy::definition() const
{
	std::vector<std::string> includes, excludes, pages, rules;
	for (const std::string& glob : include)
		includes.push_back(literal(glob));
	for (const std::string& glob : exclude)
		excludes.push_back(literal(glob));
	for (const error_page& page : error_pages)
		pages.push_back("{" + std::to_string(page.status) + ", " + literal("/" + page.path) + "}");
	for (const cache_rule& rule : cache_rules)
		rules.push_back("{" + (rule.hashed ? std::string("nullptr") : literal(rule.glob)) + ", " + literal(rule.value) + "}");
	// array_reference writes nullptr, 0 for an empty list, matching array's empty output, so the
	// policy never names an undefined array. The fallback and error paths regain the '/' that
	// take_path removed.
	return "\n" + array("char* const", "fallback_include", includes) + array("char* const", "fallback_exclude", excludes)
		+ array("ko_error_page", "error_pages", pages) + array("ko_cache_rule", "cache_rules", rules)
		+ "\tconst ko_asset_policy policy = {" + (fallback.empty() ? "nullptr" : literal("/" + fallback)) + ", "
		+ array_reference("fallback_include", includes.size()) + ", "
		+ array_reference("fallback_exclude", excludes.size()) + ", " + array_reference("error_pages", pages.size())
		+ ", " + array_reference("cache_rules", rules.size()) + ", " + text_or_null(cache_default) + "};\n";
}
