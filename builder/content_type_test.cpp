/*
 * Checks the content type tables and the lookups built on them. The extension table must be
 * strictly sorted, and enum values, labels and MIME strings must agree. Name detection must lower
 * the name in place and use the text after the last dot, and web types must carry the right
 * charset rule. It also checks utf8_check against a decoder built from the UTF-8 rules at every
 * split point. ko_bin_search_string is checked against a linear search for narrow, UTF-16 and wide
 * strings, and char16_cmp for the sign and size of its result.
 */
#include "builder/content_type.h"
#include "builder/ko_resource_builder.h"
#include "lib/text.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(ContentType, ExtensionTableIsStrictlySortedSoTheSearchHoldsForEveryEntry)
{
	// A strictly negative strcmp also rules out duplicates; with a duplicate, the search could
	// return the other index and the check below would fail.
	for (size_t i = 1; i < FILE_EXT_LENGTH; ++i)
		EXPECT_LT(strcmp(FILE_EXT_ARR[i - 1], FILE_EXT_ARR[i]), 0) << i;
	for (size_t i = 0; i < FILE_EXT_LENGTH; ++i) {
		EXPECT_EQ(ko_bin_search_string(FILE_EXT_ARR, FILE_EXT_LENGTH, FILE_EXT_ARR[i]), i);
		EXPECT_EQ(get_http_content_type(FILE_EXT_ARR[i]), FILE_EXT_MAP_ARR[i]) << FILE_EXT_ARR[i];
	}
	// Each table has one more entry past its counted length, an empty string or 0, and these are
	// read at index LENGTH.
	EXPECT_STREQ(FILE_EXT_ARR[FILE_EXT_LENGTH], "");
	EXPECT_EQ(FILE_EXT_MAP_ARR[FILE_EXT_MAP_LENGTH], 0);
	EXPECT_STREQ(HTTP_CONTENT_TYPE_ARR[HTTP_CONTENT_TYPE_LENGTH], "");
	EXPECT_STREQ(HTTP_CONTENT_TYPE_LABELS[HTTP_CONTENT_TYPE_LENGTH], "");
}

TEST(ContentType, ValuesLabelsAndMimeStringsAgree)
{
	struct {
		HTTP_CONTENT_TYPE value;
		int number;
		const char* label;
		const char* mime;
	} cases[] = {
		{HTTP_CONTENT_TYPE_ACCESS_BLOCKED, 0, "HTTP_CONTENT_TYPE_ACCESS_BLOCKED", "access/blocked"},
		{HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM, 8, "HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM",
		 "application/octet-stream"},
		{HTTP_CONTENT_TYPE_IMAGE_PNG, 80, "HTTP_CONTENT_TYPE_IMAGE_PNG", "image/png"},
		{HTTP_CONTENT_TYPE_TEXT_HTML, 91, "HTTP_CONTENT_TYPE_TEXT_HTML", "text/html"},
		{HTTP_CONTENT_TYPE_TEXT_X_SCRIPT_PYTHON, 99, "HTTP_CONTENT_TYPE_TEXT_X_SCRIPT_PYTHON", "text/x-script.phyton"},
		{HTTP_CONTENT_TYPE_VIDEO_X_SGI_MOVIE, 116, "HTTP_CONTENT_TYPE_VIDEO_X_SGI_MOVIE", "video/x-sgi-movie"},
		{HTTP_CONTENT_TYPE_APPLICATION_WASM, 117, "HTTP_CONTENT_TYPE_APPLICATION_WASM", "application/wasm"},
		{HTTP_CONTENT_TYPE_APPLICATION_MANIFEST_JSON, 118, "HTTP_CONTENT_TYPE_APPLICATION_MANIFEST_JSON",
		 "application/manifest+json"},
	};
	// Labels and MIME strings are indexed by the enum value, so checking values from 0 up to 118
	// catches a table that has fallen out of step.
	for (const auto& c : cases) {
		EXPECT_EQ(int(c.value), c.number);
		EXPECT_STREQ(HTTP_CONTENT_TYPE_LABELS[c.value], c.label);
		EXPECT_STREQ(HTTP_CONTENT_TYPE_ARR[c.value], c.mime);
	}
}

TEST(ContentType, DetectionFromNames)
{
	// A name with no dot is looked up whole ("json" gives 6). A dot in a directory makes the rest
	// of the path the extension ("old/readme"), and a trailing dot looks up an empty one; both
	// give 8, application/octet-stream.
	struct {
		const char* name;
		const char* lowered;
		int type;
	} cases[] = {
		{"INDEX.HTML", "index.html", 91},   {"Photo.JPG", "photo.jpg", 79},
		{"archive.tar.gz", "archive.tar.gz", 34}, {"Makefile", "makefile", 8},
		{"json", "json", 6},                 {"name.", "name.", 8},
		{"site.old/readme", "site.old/readme", 8}, {"a.ram", "a.ram", 8},
		{"a.ram,", "a.ram,", 60},            {"x.c++", "x.c++", 96},
		{"x.eml", "x.eml", 87},              {"x.rc", "x.rc", 96},
		{"IMG/A.PNG", "img/a.png", 80},      {"\xC3\x89T\xC3\x89.CSS", "\xC3\x89t\xC3\x89.css", 89},
		// What browsers insist on: module scripts, streamed WebAssembly, manifests.
		{"build/pdf.mjs", "build/pdf.mjs", 5}, {"app.WASM", "app.wasm", 117},
		{"site.webmanifest", "site.webmanifest", 118},
	};
	for (const auto& c : cases) {
		// Detection lowers the buffer it is given, so each case passes a copy and then compares
		// that copy. Only A to Z change, so the bytes of "\xC3\x89" stay as they were.
		std::string name = c.name;
		EXPECT_EQ(int(ko_resource_builder::detect_content_type(name.data())), c.type) << c.name;
		EXPECT_EQ(name, c.lowered);
	}
}

TEST(ContentType, NullOrEmptyNameIsReportedOnce)
{
	// The exit status carries the result and the captured output must hold exactly one message
	// line per bad name.
	run_result run = run_forked([] {
		char empty[] = "";
		bool octet = ko_resource_builder::detect_content_type(nullptr) == HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM
			&& ko_resource_builder::detect_content_type(empty) == HTTP_CONTENT_TYPE_APPLICATION_OCTET_STREAM;
		return octet ? 0 : 1;
	});
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "cannot detect content type: invalid file name\n"
	                   "cannot detect content type: invalid file name\n");
}

TEST(ContentType, FileExtension)
{
	// The result points into the given buffer, and case is kept ("TXT"). With no dot it is the
	// terminator, plain + 3.
	char dotted[] = "a.b.c";
	EXPECT_STREQ(ko_resource_builder::get_file_extension(dotted), "c");
	char plain[] = "abc";
	EXPECT_EQ(ko_resource_builder::get_file_extension(plain), plain + 3);
	char trailing[] = "abc.";
	EXPECT_STREQ(ko_resource_builder::get_file_extension(trailing), "");
	char upper[] = "A.TXT";
	EXPECT_STREQ(ko_resource_builder::get_file_extension(upper), "TXT");
	EXPECT_EQ(ko_resource_builder::get_file_extension(nullptr), nullptr);
}

TEST(WebContentType, SourceMapsAndCommonJsAndTheTypesThatTakeACharset)
{
	struct {
		const char* name;
		const char* type;
		bool charset;
	} cases[] = {
		{"app.js.map", "application/json", true}, {"lib.cjs", "application/javascript", true},
		{"LIB.CJS", "application/javascript", true}, {"m.mjs", "application/javascript", true},
		{"a.json", "application/json", true},      {"s.webmanifest", "application/manifest+json", true},
		{"i.svg", "image/svg+xml", true},          {"a.css", "text/css", true},
		{"a.txt", "text/plain", true},             {"a.png", "image/png", false},
		{"a.wasm", "application/wasm", false},     {"a.bin", "application/octet-stream", false},
	};
	for (const auto& c : cases) {
		std::string name = c.name;
		// The record type comes from the full name and the web type from that plus the extension:
		// "app.js.map" is looked up on "map" and gives application/json.
		HTTP_CONTENT_TYPE record = ko_resource_builder::detect_content_type(name.data());
		HTTP_CONTENT_TYPE web = web_content_type(record, ko_resource_builder::get_file_extension(name.data()));
		EXPECT_STREQ(HTTP_CONTENT_TYPE_ARR[web], c.type) << c.name;
		EXPECT_EQ(takes_charset(web), c.charset) << c.name;
	}
}

// Reference: decodes sequence by sequence as the standard defines them.
bool is_utf8_reference(const std::string& bytes)
{
	for (size_t i = 0; i < bytes.size();) {
		unsigned char lead = bytes[i];
		// The lead byte sets the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4.
		// Continuation bytes and 0xF8 and above give 0 and fail.
		size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
		if (length == 0 || i + length > bytes.size())
			return false;
		// Keeps the payload bits of the lead, masking with 0x7F >> length: 0x1F for 2 bytes, 0x0F
		// for 3, 0x07 for 4.
		uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
		for (size_t k = 1; k < length; ++k) {
			unsigned char next = bytes[i + k];
			if (next >> 6 != 2)
				return false;
			code = code << 6 | (next & 0x3F);
		}
		// The smallest code each length may carry rejects overlong forms: "\xC0\xAF" decodes to
		// 0x2F, below 0x80.
		const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
		if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
			return false;
		i += length;
	}
	return true;
}

bool is_utf8_in_two_pieces(const std::string& bytes, size_t split)
{
	utf8_check check;
	auto data = reinterpret_cast<const unsigned char*>(bytes.data());
	// A sequence cut at split must be judged as if whole, so utf8_check must carry its state from
	// one add to the next. Split 0 and split at the size give one empty piece.
	check.add(data, split);
	check.add(data + split, bytes.size() - split);
	return check.valid();
}

TEST(Utf8Check, AgreesWithTheReferenceWhereverTheBytesAreSplit)
{
	std::vector<std::string> cases = {
		"", "plain ascii that runs past eight bytes", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
		"\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF",
		// Not UTF-8: stray continuation, overlong forms, surrogates, past
		// U+10FFFF, bytes no sequence begins with, sequences cut short.
		"\x80", "abcdefghij\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",
		"\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFE", "\xFF",
		"caf\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC3\xA9\xA9", "latin caf\xE9 after eight bytes",
	};
	std::mt19937 random(7);
	// Mostly valid sequences, now and then a byte of any value.
	const char* const pieces[] = {"a", "0123456789", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
	for (int i = 0; i < 2000; ++i) {
		std::string bytes;
		// Zero to seven pieces, each a valid sequence seven times in eight and otherwise a single
		// byte of any value. Seed 7 keeps the runs repeatable.
		for (int count = random() % 8; count > 0; --count)
			bytes += random() % 8 ? std::string(pieces[random() % 5]) : std::string(1, char(random()));
		cases.push_back(bytes);
	}
	for (const std::string& bytes : cases)
		for (size_t split = 0; split <= bytes.size(); ++split)
			ASSERT_EQ(is_utf8_in_two_pieces(bytes, split), is_utf8_reference(bytes))
				<< testing::PrintToString(bytes) << " split at " << split;
}

// Reference: the index of the key, found by looking at every entry.
template <typename Char, typename Compare>
size_t linear_search(const std::vector<const Char*>& table, const Char* key, Compare compare)
{
	for (size_t i = 0; i < table.size(); ++i)
		if (compare(key, table[i]) == 0)
			return i;
	// SIZE_MAX is what ko_bin_search_string must give for a key the table lacks.
	return SIZE_MAX;
}

TEST(BinarySearch, AgreesWithLinearSearchOnEverySizeAndKey)
{
	std::vector<std::string> words;
	for (int i = 0; i < 40; ++i) {
		// Builds "b", "bm" … "bmmmmm", "c", "cm" … up to "hmmm": forty words sharing prefixes. Of
		// the added keys, "c" is present and the rest are absent, falling before, between or after
		// the words.
		std::string word(1, char('b' + i / 6));
		word.append(size_t(i % 6), 'm');
		words.push_back(word);
	}
	std::sort(words.begin(), words.end());
	std::vector<std::string> keys = words;
	keys.insert(keys.end(), {"", "a", "zz", "bm0", "c", "mmmmmmmmm"});
	// Table sizes run from 0 to 40, so each key falls before the first entry, inside the table and
	// after the last.
	for (size_t count = 0; count <= words.size(); ++count) {
		std::vector<const char*> table;
		std::vector<std::u16string> table16;
		std::vector<std::wstring> table_wide;
		for (size_t i = 0; i < count; ++i) {
			table.push_back(words[i].c_str());
			table16.emplace_back(words[i].begin(), words[i].end());
			table_wide.emplace_back(words[i].begin(), words[i].end());
		}
		// The pointers are taken only after both string vectors are complete: growing a vector can
		// move its strings and leave earlier c_str pointers dangling.
		std::vector<const char16_t*> pointers16;
		std::vector<const wchar_t*> pointers_wide;
		for (size_t i = 0; i < count; ++i) {
			pointers16.push_back(table16[i].c_str());
			pointers_wide.push_back(table_wide[i].c_str());
		}
		for (const std::string& key : keys) {
			size_t expected = linear_search(table, key.c_str(), strcmp);
			EXPECT_EQ(ko_bin_search_string(table.data(), count, key.c_str()), expected) << count << " " << key;
			std::u16string key16(key.begin(), key.end());
			// The words are ASCII, so widening each char keeps their order and the same index is
			// expected.
			EXPECT_EQ(ko_bin_search_string(pointers16.data(), count, key16.c_str()), expected);
			std::wstring key_wide(key.begin(), key.end());
			EXPECT_EQ(ko_bin_search_string(pointers_wide.data(), count, key_wide.c_str()), expected);
		}
	}
}

TEST(BinarySearch, EmptyTableIsNotRead)
{
	// With a count of 0 the null table must not be read, and the result is SIZE_MAX.
	EXPECT_EQ(ko_bin_search_string(static_cast<const char* const*>(nullptr), 0, "a"), SIZE_MAX);
	EXPECT_EQ(ko_bin_search_string(static_cast<const char16_t* const*>(nullptr), 0, u"a"), SIZE_MAX);
	EXPECT_EQ(ko_bin_search_string(static_cast<const wchar_t* const*>(nullptr), 0, L"a"), SIZE_MAX);
}

TEST(Char16Compare, DifferenceOfFirstDifferingUnits)
{
	// The result is the difference at the first differing units: 'c' is 99 against the terminator.
	// high against low checks that 0xFFFF compares above 0x7FFF, and against "" the result is the
	// full 0xFFFF.
	EXPECT_EQ(char16_cmp(u"ab", u"abc"), -99);
	EXPECT_EQ(char16_cmp(u"abc", u"ab"), 99);
	EXPECT_EQ(char16_cmp(u"abc", u"abc"), 0);
	EXPECT_EQ(char16_cmp(u"", u""), 0);
	const char16_t high[] = {0xFFFF, 0};
	const char16_t low[] = {0x7FFF, 0};
	EXPECT_GT(char16_cmp(high, low), 0);
	EXPECT_EQ(char16_cmp(high, u""), 0xFFFF);
}

} // namespace
