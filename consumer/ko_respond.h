#pragma once

// The answer to a request for embedded assets, the same for any server that
// sends it: the set (of those mounted) that holds the path, the index.html
// of a directory, a redirect to the slash of a directory, the representation
// that Accept-Encoding takes, the preconditions (If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since) and a single byte
// range (with If-Range). The server parses the request (ko_request.h reads
// an HTTP/1.1 head) and frames the response (Date, Content-Length,
// Connection); ko_respond() says what goes between. Nothing here allocates.
//
//   const ko_mount mounts[] = {{&ko_assets, "", "no-cache"}};
//   char scratch[...];  // ko_respond_scratch_size(target size)
//   ko_response r = ko_respond(mounts, 1, request, scratch, sizeof scratch);
//   ko_response_headers(r, [&](std::string_view name, std::string_view value) { ... });

#include "consumer/ko_http.h"
#include "consumer/ko_policy.h"
#include "consumer/ko_request.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <string_view>

// A set served below a URL prefix ("" for the root, or "/static": no '/' at
// its end), with the Cache-Control value of its responses (null for none).
struct ko_mount {
	const ko_asset_set* set;
	const char* prefix;
	const char* cache_control;
};

struct ko_response {
	int status;
	const char* reason;           // "OK", "Not Found"...
	const ko_asset* asset;        // the file answered (200, 206, 304); null otherwise
	const char* content_type;     // the asset's, or text/plain for a status text
	const char* content_encoding; // "br", "zstd", "gzip" or null
	const char* etag;             // of the representation sent; null without an asset
	const char* cache_control;    // the set's rule for the file, else the mount's; null for none
	const char* content;          // what a GET sends; a HEAD sends the headers alone
	uint64_t content_length;      // its size (a 304 has no Content-Length)
	uint64_t range_first;         // 206: "Content-Range: bytes first-last/complete"
	uint64_t range_last;
	uint64_t complete_length;  // 206 and 416 ("bytes */complete"): the representation's size
	bool vary;                 // the asset has compressed copies: Vary: Accept-Encoding
	std::string_view location; // 301: the target with a '/' after its path
	// A single-page app's document for a path of no file, or a set's page
	// for 404: what a server with routes of its own sends when none of
	// them answers the request.
	bool last_resort;
};

// The bytes of scratch that ko_respond() needs for a target of `target_size` bytes.
constexpr size_t ko_respond_scratch_size(size_t target_size)
{
	return target_size + sizeof "index.html";
}

namespace ko_respond_detail {

constexpr bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
	return ko_http_detail::equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Reads decimal digits at `at`, moving past them; saturates at UINT64_MAX.
// False when there are none.
constexpr bool read_decimal(std::string_view text, size_t& at, uint64_t& value)
{
	size_t start = at;
	value = 0;
	for (; at < text.size() && ko_http_detail::is_digit(text[at]); ++at) {
		uint64_t digit = uint64_t(text[at] - '0');
		value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
	}
	return at > start;
}

struct status_text {
	int status;
	const char* reason;
	const char* text; // the content of a response without an asset
};

inline constexpr status_text STATUSES[] = {
	{200, "OK", ""},
	{206, "Partial Content", ""},
	{301, "Moved Permanently", "301 Moved Permanently\n"},
	{304, "Not Modified", ""},
	{400, "Bad Request", "400 Bad Request\n"},
	{404, "Not Found", "404 Not Found\n"},
	{405, "Method Not Allowed", "405 Method Not Allowed\n"},
	{406, "Not Acceptable", "406 Not Acceptable\n"},
	{408, "Request Timeout", "408 Request Timeout\n"},
	{412, "Precondition Failed", "412 Precondition Failed\n"},
	{414, "URI Too Long", "414 URI Too Long\n"},
	{416, "Range Not Satisfiable", "416 Range Not Satisfiable\n"},
	{431, "Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
	{500, "Internal Server Error", "500 Internal Server Error\n"},
	{501, "Not Implemented", "501 Not Implemented\n"},
	{505, "HTTP Version Not Supported", "505 HTTP Version Not Supported\n"},
};

} // namespace ko_respond_detail

// A response of `status` whose content is its status line as plain text
// ("404 Not Found\n"); a status not listed above gives 500.
inline ko_response ko_status_response(int status)
{
	using namespace ko_respond_detail;
	const status_text* found = nullptr;
	for (const status_text& known : STATUSES)
		if (known.status == status || (known.status == 500 && !found))
			found = &known;
	ko_response response = {};
	response.status = found->status;
	response.reason = found->reason;
	response.content_type = "text/plain";
	response.content = found->text;
	response.content_length = strlen(found->text);
	return response;
}

// Decodes the path of a request target ("/a%20b/../c.css", no query) into
// `out` (room for path.size() bytes): percent escapes decoded, then "." and
// ".." segments resolved as a browser resolves them. Its length, or -1 when
// the path does not begin with '/', holds an escape that is not two hex
// digits or a zero byte (as it is or escaped), or climbs above the root.
inline ptrdiff_t ko_decode_path(std::string_view path, char* out)
{
	using namespace ko_respond_detail;
	if (path.empty() || path[0] != '/')
		return -1;
	size_t decoded = 0;
	for (size_t at = 0; at < path.size(); ++at) {
		if (path[at] == '\0')
			return -1;
		if (path[at] != '%') {
			out[decoded++] = path[at];
			continue;
		}
		int high = at + 2 < path.size() ? ko_http_detail::hex_value(path[at + 1]) : -1;
		int low = high >= 0 ? ko_http_detail::hex_value(path[at + 2]) : -1;
		if (low < 0 || (high | low) == 0)
			return -1;
		out[decoded++] = char(high * 16 + low);
		at += 2;
	}
	// Segment by segment, in place: what is written never passes what is read.
	size_t length = 0;
	for (size_t at = 0; at < decoded;) { // out[at] is a '/'
		size_t start = at + 1;
		size_t end = start;
		while (end < decoded && out[end] != '/')
			++end;
		std::string_view segment(out + start, end - start);
		if (segment == "..") {
			if (length == 0)
				return -1;
			while (out[--length] != '/')
				;
		}
		if (segment != "." && segment != "..") {
			out[length++] = '/';
			memmove(out + length, out + start, end - start);
			length += end - start;
		} else if (end == decoded) { // "/a/." and "/a/b/.." name the directory "/a/"
			out[length++] = '/';
		}
		at = end;
	}
	return ptrdiff_t(length);
}

// What a Range field asks of a representation of `size` bytes.
enum ko_range_outcome {
	KO_RANGE_WHOLE,         // no single byte range: the whole representation (200)
	KO_RANGE_PART,          // bytes first to last, both included (206)
	KO_RANGE_UNSATISFIABLE, // a range that begins at or past the end (416)
};

// Reads a Range field of one byte range ("bytes=0-99", "bytes=100-",
// "bytes=-100"), a last position past the end meaning the end. A field of
// another unit, one that cannot be read and one of several ranges give the
// whole representation, as a server may answer them.
inline ko_range_outcome ko_parse_range(std::string_view field, uint64_t size, uint64_t* first, uint64_t* last)
{
	using namespace ko_respond_detail;
	field = ko_http_detail::trim(field);
	if (!starts_with_ignoring_case(field, "bytes="))
		return KO_RANGE_WHOLE;
	std::string_view set = ko_http_detail::trim(field.substr(6));
	size_t at = 0;
	uint64_t start = 0, end = 0;
	bool has_start = read_decimal(set, at, start);
	if (at >= set.size() || set[at++] != '-')
		return KO_RANGE_WHOLE;
	bool has_end = read_decimal(set, at, end);
	if (at != set.size() || (!has_start && !has_end) || (has_start && has_end && end < start))
		return KO_RANGE_WHOLE;
	if (!has_start) { // the last `end` bytes
		if (end == 0 || size == 0)
			return KO_RANGE_UNSATISFIABLE;
		start = end >= size ? 0 : size - end;
		end = size - 1;
	}
	if (start >= size)
		return KO_RANGE_UNSATISFIABLE;
	*first = start;
	*last = has_end && end < size ? end : size - 1;
	return KO_RANGE_PART;
}

// Whether an If-Range field lets a range of the representation with the
// strong tag `etag`, modified at `modified`, be sent: a tag that is the same
// (a weak one never is), or a date that is the modification time itself.
inline bool ko_if_range_holds(std::string_view field, std::string_view etag, int64_t modified)
{
	field = ko_http_detail::trim(field);
	if (!field.empty() && (field[0] == '"' || field.substr(0, 2) == "W/"))
		return field == etag;
	int64_t date = 0;
	return ko_http_date_parse(field, &date) && date == modified;
}

namespace ko_respond_detail {

// The asset that the `size` bytes at `path` name in `set`: a file, or the
// index.html of a directory named with its '/' (`path` has room for
// "index.html" after it). Sets `directory` when they name a directory
// without its '/'.
inline const ko_asset* find_in(const ko_asset_set& set, char* path, size_t size, bool& directory)
{
	if (path[size - 1] != '/') {
		const ko_asset* file = set.find(ko_text(path, size));
		directory = !file && set.find_dir(ko_text(path, size));
		return file;
	}
	memcpy(path + size, "index.html", 10);
	return set.find(ko_text(path, size + 10));
}

inline bool has_copies(const ko_asset& asset)
{
	return asset.gzip.data || asset.br.data || asset.zstd.data;
}

// `plain` (a status response) with the page that the policy of `mount`'s
// set names for its status, where there is one that Accept-Encoding takes.
inline ko_response with_error_page(ko_response plain, const ko_mount& mount, const ko_request& request)
{
	const ko_asset_policy* policy = mount.set->policy;
	const char* path = policy ? ko_error_page_for(*policy, plain.status) : nullptr;
	const ko_asset* page = path ? mount.set->find(path) : nullptr;
	ko_representation chosen = page ? ko_select_representation(*page, request.accept_encoding) : ko_representation{};
	if (!chosen.data)
		return plain;
	plain.content_type = page->content_type;
	plain.content_encoding = chosen.content_encoding;
	plain.content = chosen.data;
	plain.content_length = chosen.size;
	plain.vary = plain.vary || has_copies(*page);
	return plain;
}

inline ko_response asset_response(const ko_asset& asset, const ko_mount& mount, const ko_request& request)
{
	ko_representation chosen = ko_select_representation(asset, request.accept_encoding);
	ko_response response = ko_status_response(406);
	response.vary = has_copies(asset);
	if (!chosen.data)
		return with_error_page(response, mount, request);
	response.status = 200;
	response.reason = "OK";
	response.asset = &asset;
	response.content_type = asset.content_type;
	response.content_encoding = chosen.content_encoding;
	response.etag = chosen.etag;
	const char* rule = mount.set->policy
		? ko_cache_control_for(*mount.set->policy, ko_text(asset.path, asset.path_length))
		: nullptr;
	response.cache_control = rule ? rule : mount.cache_control;
	response.content = chosen.data;
	response.complete_length = chosen.size;
	response.content_length = chosen.size;

	auto field = [](const std::string_view& value) { return value.data() ? &value : nullptr; };
	ko_precondition_outcome outcome = ko_evaluate_preconditions(
		true, field(request.if_match), field(request.if_unmodified_since), field(request.if_none_match),
		field(request.if_modified_since), response.etag, asset.modified);
	if (outcome == KO_PRECONDITION_FAILED) {
		ko_response failed = ko_status_response(412);
		failed.vary = response.vary;
		return failed;
	}
	if (outcome == KO_PRECONDITION_NOT_MODIFIED) {
		response.status = 304;
		response.reason = "Not Modified";
		response.content_length = 0;
		return response;
	}
	// Ranges are defined for GET alone; If-Range that fails asks for the whole.
	if (request.method != "GET" || !request.range.data()
	    || (request.if_range.data() && !ko_if_range_holds(request.if_range, response.etag, asset.modified)))
		return response;
	switch (ko_parse_range(request.range, response.complete_length, &response.range_first, &response.range_last)) {
	case KO_RANGE_PART:
		response.status = 206;
		response.reason = "Partial Content";
		response.content += response.range_first;
		response.content_length = response.range_last - response.range_first + 1;
		return response;
	case KO_RANGE_UNSATISFIABLE: {
		ko_response unsatisfiable = ko_status_response(416);
		unsatisfiable.complete_length = response.complete_length;
		unsatisfiable.vary = response.vary;
		return with_error_page(unsatisfiable, mount, request);
	}
	default:
		return response;
	}
}

// Whether `mount`'s prefix holds the decoded `path`.
inline bool holds(const ko_mount& mount, std::string_view path)
{
	std::string_view prefix = mount.prefix ? mount.prefix : "";
	return path.substr(0, prefix.size()) == prefix && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// The answer for a decoded `path` that no mount has a file for, from the
// policy of the first mount whose prefix holds it and whose set has one:
// its fallback document for a browser's request, or its page for `status`.
inline ko_response last_resort(const ko_mount* mounts, size_t mount_count, const ko_request& request,
                               std::string_view path, int status)
{
	for (const ko_mount* mount = mounts; mount != mounts + mount_count; ++mount) {
		const ko_asset_policy* policy = mount->set->policy;
		if (!policy || !holds(*mount, path))
			continue;
		std::string_view rest = path.substr(strlen(mount->prefix ? mount->prefix : ""));
		const ko_asset* fallback = status == 404 && ko_accepts_html(request.accept)
				&& ko_falls_back(*policy, ko_text(rest.data(), rest.size()))
			? mount->set->find(policy->fallback)
			: nullptr;
		ko_response plain = ko_status_response(status);
		ko_response response = fallback ? asset_response(*fallback, *mount, request) : with_error_page(plain, *mount, request);
		// An error page is sent where its status's text would have been.
		response.last_resort = fallback || response.content != plain.content;
		return response;
	}
	return ko_status_response(status);
}

} // namespace ko_respond_detail

// The response to `request` from the first of `mounts` whose prefix holds
// the path and whose set has it; 405 for a method other than GET and HEAD.
// Where no set has the path, the policy of the first mount whose prefix
// holds it and whose set has one answers (a fallback document, an error page).
// `scratch` (ko_respond_scratch_size(target size) bytes; less gives 414)
// keeps the decoded path and a redirect's Location.
inline ko_response ko_respond(const ko_mount* mounts, size_t mount_count, const ko_request& request, char* scratch,
                              size_t scratch_size)
{
	using namespace ko_respond_detail;
	bool readable = request.method == "GET" || request.method == "HEAD";
	std::string_view target = request.target;
	if (scratch_size < ko_respond_scratch_size(target.size()))
		return ko_status_response(readable ? 414 : 405);
	// The absolute form names the server too: its path alone counts, and
	// without one ("http://host", "http://host?q") it names the root.
	bool root = false;
	for (std::string_view scheme : {"http://", "https://"}) {
		if (!starts_with_ignoring_case(target, scheme))
			continue;
		size_t path = target.find_first_of("/?#", scheme.size());
		target.remove_prefix(path == std::string_view::npos ? target.size() : path);
		root = target.empty() || target[0] == '?';
	}
	size_t query = target.find('?');
	std::string_view path = root ? std::string_view("/") : target.substr(0, query);
	ptrdiff_t decoded_length = path.find('#') == std::string_view::npos ? ko_decode_path(path, scratch) : -1;
	if (decoded_length < 0)
		return ko_status_response(readable ? 400 : 405);
	std::string_view decoded(scratch, size_t(decoded_length));
	if (!readable)
		return last_resort(mounts, mount_count, request, decoded, 405);

	for (const ko_mount* mount = mounts; mount != mounts + mount_count; ++mount) {
		if (!holds(*mount, decoded))
			continue;
		std::string_view prefix = mount->prefix ? mount->prefix : "";
		std::string_view rest = decoded.substr(prefix.size());
		bool directory = rest.empty();
		const ko_asset* asset
			= directory ? nullptr : find_in(*mount->set, scratch + prefix.size(), rest.size(), directory);
		if (asset)
			return asset_response(*asset, *mount, request);
		if (directory) {
			ko_response response = ko_status_response(301);
			memcpy(scratch, path.data(), path.size());
			scratch[path.size()] = '/';
			std::string_view rest_of_target = target.substr(path.size());
			memcpy(scratch + path.size() + 1, rest_of_target.data(), rest_of_target.size());
			response.location = std::string_view(scratch, target.size() + 1);
			return response;
		}
	}
	return last_resort(mounts, mount_count, request, decoded, 404);
}

// Calls emit(name, value) for each header of `response` but those of the
// framing (Date, Content-Length, Connection), which the server writes.
// `value` lives until emit returns.
template <typename Emit>
void ko_response_headers(const ko_response& response, Emit emit)
{
	auto decimal = [](char* at, uint64_t value) {
		char digits[20];
		size_t count = 0;
		do
			digits[count++] = char('0' + value % 10);
		while (value /= 10);
		while (count > 0)
			*at++ = digits[--count];
		return at;
	};
	int status = response.status;
	if (status != 304) {
		emit(std::string_view("Content-Type"), std::string_view(response.content_type));
		if (response.content_encoding)
			emit(std::string_view("Content-Encoding"), std::string_view(response.content_encoding));
	}
	if (status == 206 || status == 416) {
		char range[64] = "bytes ";
		char* at = range + 6;
		if (status == 206) {
			at = decimal(at, response.range_first);
			*at++ = '-';
			at = decimal(at, response.range_last);
		} else {
			*at++ = '*';
		}
		*at++ = '/';
		at = decimal(at, response.complete_length);
		emit(std::string_view("Content-Range"), std::string_view(range, size_t(at - range)));
	}
	if (status == 301)
		emit(std::string_view("Location"), response.location);
	if (status == 405)
		emit(std::string_view("Allow"), std::string_view("GET, HEAD"));
	if (response.asset && status != 304)
		emit(std::string_view("Accept-Ranges"), std::string_view("bytes"));
	if (response.vary)
		emit(std::string_view("Vary"), std::string_view("Accept-Encoding"));
	if (response.asset) {
		emit(std::string_view("ETag"), std::string_view(response.etag));
		emit(std::string_view("Last-Modified"), std::string_view(response.asset->last_modified));
		if (response.cache_control)
			emit(std::string_view("Cache-Control"), std::string_view(response.cache_control));
	}
}
