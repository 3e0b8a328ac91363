/*
 * Checks write_record's text for both data forms of one record, and its refusal of every buffer
 * that is too small. page_record builds a fixed record, and its escaped_path alone picks the form.
 * written renders into a 4096-byte buffer, or gives a marker string when the result is -1.
 */
#include "builder/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

record_text page_record(const char* escaped_path)
{
	// In the struct's field order, the numbers after escaped_path are path_offset 64, top_offset 4
	// and name_offset 4, then size 57, content_size 54, content_half 27 and bom_length 3.
	return {"index_html", "www_index_html", "index.html", escaped_path, 64, 4, 4,
	        "HTTP_CONTENT_TYPE_TEXT_HTML", "TXT_ENCODING_UTF8", 57, 54, 27, 3,
	        "Sat, 07 Mar 2026 09:08:07 GMT", "sat, 07 mar 2026 09:08:07 gmt"};
}

std::string written(const record_text& record, const char* indent)
{
	std::vector<char> out(4096);
	long length = write_record(out.data(), out.size(), record, indent);
	return length < 0 ? "(does not fit)" : std::string(out.data(), size_t(length));
}

// The two forms differ only in where the path and the bytes are found.
TEST(Record, WordsAndIncbinFormsDifferOnlyInWhereThePathAndBytesAre)
{
	EXPECT_EQ(written(page_record("www/index.html"), "\t"),
	          "\t\tconst ko_resource index_html =\n\t\t{\n"
	          "\t\t\tL\"index.html\",\n"
	          "\t\t\t\"/www/index.html\",\n"
	          "\t\t\tindex_html.path_root_a + 1,\n"
	          "\t\t\tindex_html.path_a + 4,\n"
	          "\t\t\tindex_html.path_a + 4,\n"
	          "\t\t\tHTTP_CONTENT_TYPE_TEXT_HTML,\n"
	          "\t\t\tTXT_ENCODING_UTF8,\n"
	          "\t\t\t57,\n\t\t\t54,\n\t\t\t27,\n"
	          "\t\t\t(const char * const)ko_res_data::www_index_html,\n"
	          "\t\t\tindex_html.data + 3,\n"
	          "\t\t\t\"Sat, 07 Mar 2026 09:08:07 GMT\",\n"
	          "\t\t\t\"sat, 07 mar 2026 09:08:07 gmt\",\n"
	          "\t\t};\n\n");
	// With a null path and an empty indent, the path slots become ko_res_data offsets: 64 for the
	// '/', 65 for the byte after it, and 65 + 4 = 69 for both the top and the name.
	EXPECT_EQ(written(page_record(nullptr), ""),
	          "\tconst ko_resource index_html =\n\t{\n"
	          "\t\tL\"index.html\",\n"
	          "\t\tko_res_data::www_index_html + 64,\n"
	          "\t\tko_res_data::www_index_html + 65,\n"
	          "\t\tko_res_data::www_index_html + 69,\n"
	          "\t\tko_res_data::www_index_html + 69,\n"
	          "\t\tHTTP_CONTENT_TYPE_TEXT_HTML,\n"
	          "\t\tTXT_ENCODING_UTF8,\n"
	          "\t\t57,\n\t\t54,\n\t\t27,\n"
	          "\t\tko_res_data::www_index_html,\n"
	          "\t\tko_res_data::www_index_html + 3,\n"
	          "\t\t\"Sat, 07 Mar 2026 09:08:07 GMT\",\n"
	          "\t\t\"sat, 07 mar 2026 09:08:07 gmt\",\n"
	          "\t};\n\n");
}

TEST(Record, ABufferTooSmallByAnyAmountIsRefusedAndNotWrittenPast)
{
	for (const char* path : {"www/index.html", static_cast<const char*>(nullptr)}) {
		record_text record = page_record(path);
		std::string whole = written(record, "\t");
		// Sizes run from 0 to one past the text's length. Every size up to the length itself must
		// give -1, because finish needs a byte for the terminator, and only length + 1 succeeds.
		for (size_t size = 0; size <= whole.size() + 1; ++size) {
			// Sixteen '#' bytes beyond the size given to write_record catch any write past its
			// end. The check below requires all of them to survive, on success and on refusal
			// alike.
			std::vector<char> out(size + 16, '#');
			long length = write_record(out.data(), size, record, "\t");
			EXPECT_EQ(length, size > whole.size() ? long(whole.size()) : -1) << size;
			EXPECT_EQ(std::string(out.begin() + long(size), out.end()), std::string(16, '#')) << size;
		}
	}
}

} // namespace
