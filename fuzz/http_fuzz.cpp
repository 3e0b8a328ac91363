// The consumer's HTTP helpers on any header value: a date that parses
// formats and parses back to the same instant; the coding chosen is one that
// is offered (or none); the conditions never read past the value; a byte
// range lies within the representation; a decoded path is absolute and
// holds no dot segment. And the value as bytes received: a request head
// read from them ends with an empty line, within the limit, is complete
// only with its last byte, and holds views into itself alone. Input: one
// byte (gzip offered, brotli offered, zstd offered, and above them a
// representation's size), then the value.

#include "consumer/ko_respond.h"
#include "fuzz/check.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	bool gzip = data[0] & 1;
	bool br = data[0] & 2;
	bool zstd = data[0] & 4;
	// A copy of its own, so that a read past its end is caught.
	std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
	std::string_view text(value);

	int64_t seconds = 0;
	if (ko_http_date_parse(text, &seconds, 1797119025)) {
		char formatted[KO_HTTP_DATE_SIZE];
		ko_http_date_format(seconds, formatted);
		int64_t again = -1;
		check(ko_http_date_parse(formatted, &again) && again == seconds);
		check(!ko_if_modified_since_holds(text, seconds) && ko_if_modified_since_holds(text, seconds + 1));
	}

	ko_content_coding chosen = ko_choose_coding(text, gzip, br, zstd);
	check(chosen != KO_CODING_GZIP || gzip);
	check(chosen != KO_CODING_BR || br);
	check(chosen != KO_CODING_ZSTD || zstd);
	check(ko_choose_coding(text, false, false, false) == KO_CODING_IDENTITY
	      || ko_choose_coding(text, false, false, false) == KO_CODING_NONE);

	// A value never matches a tag that cannot be written in it.
	check(ko_if_none_match_holds(text, "\"\x01\"") || text.find('*') != std::string_view::npos
	      || text.find('\x01') != std::string_view::npos);

	uint64_t first = 0, last = 0;
	uint64_t size_of_representation = data[0] >> 3;
	if (ko_parse_range(text, size_of_representation, &first, &last) == KO_RANGE_PART)
		check(first <= last && last < size_of_representation);

	std::string decoded(value.size(), '\0');
	ptrdiff_t length = ko_decode_path(text, decoded.data());
	if (length >= 0) {
		std::string_view path(decoded.data(), size_t(length));
		check(size_t(length) <= value.size() && path[0] == '/' && path.find('\0') == std::string_view::npos);
		std::string closed = std::string(path) + "/";
		check(closed.find("/./") == std::string::npos && closed.find("/../") == std::string::npos);
	}

	ko_request_head head;
	ptrdiff_t taken = ko_parse_request_head(text, head);
	check(taken == 0 || taken == -400 || taken == -414 || taken == -431 || taken == -505
	      || (taken > 0 && size_t(taken) <= text.size()));
	if (taken > 0) {
		std::string_view whole = text.substr(0, size_t(taken));
		size_t leading = 0;
		while (whole.substr(leading, 2) == "\r\n")
			leading += 2;
		check(whole.size() >= 4 && whole.substr(whole.size() - 4) == "\r\n\r\n");
		check(whole.size() - leading <= KO_REQUEST_HEAD_LIMIT + 1);
		const ko_request& r = head.request;
		check(!r.method.empty() && !r.target.empty() && (head.close || !head.has_body));
		for (std::string_view field : {r.method, r.target, r.accept_encoding, r.if_match, r.if_unmodified_since,
		                               r.if_none_match, r.if_modified_since, r.range, r.if_range})
			check(!field.data()
			      || (field.data() >= whole.data() && field.data() + field.size() <= whole.data() + whole.size()));
		ko_request_head again;
		check(ko_parse_request_head(whole.substr(0, whole.size() - 1), again) == 0);
		check(ko_parse_request_head(whole, again) == taken && again.request.target == r.target);
	}
	return 0;
}
