#pragma once

#include <string>
#include <string_view>
#include <vector>

// How a server answers for a set beyond its files, as the -P rules give it:
// a single-page app's fallback document, pages for error statuses, and
// Cache-Control by glob. The table carries it as its ko_asset_policy.
class serving_policy {
public:
	// Takes one rule:
	//   fallback=PATH          the document for a browser's request of no file
	//   fallback-include=GLOB  paths that fall back although their name has a '.'
	//   fallback-exclude=GLOB  paths that never fall back
	//   error=STATUS=PATH      the page for 404, 405, 406 or 416
	//   cache=GLOB=VALUE       Cache-Control for the files that GLOB matches
	//   cache-hashed=VALUE     ... for the names with a bundler's content hash
	//   cache-default=VALUE    ... for the files no rule matches
	// Paths and globs are within the set; a later fallback, page for a status
	// or default replaces the earlier one; cache rules keep their order.
	// False for anything else, a glob longer than the matcher takes, and a
	// value that a header field cannot carry.
	bool add(const char* rule);
	bool empty() const;
	// The paths (without their '/') of the files that the rules name.
	std::vector<std::string_view> documents() const;
	// The definitions of the policy's arrays and of `policy`, the
	// ko_asset_policy, for the table's namespace.
	std::string definition() const;

private:
	struct error_page {
		int status;
		std::string path;
	};
	struct cache_rule {
		bool hashed; // the names with a content hash, not `glob`
		std::string glob;
		std::string value;
	};
	std::string fallback; // "": none
	std::vector<std::string> include;
	std::vector<std::string> exclude;
	std::vector<error_page> error_pages;
	std::vector<cache_rule> cache_rules;
	std::string cache_default;
};
