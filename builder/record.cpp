/*
 * Renders one ko_resource record as C++ source text into a caller's fixed buffer. write_record
 * sends the header line, one slot per field and the closing brace through text_out. text_out
 * appends each piece at a moving cursor, and from the first piece that would overrun it refuses
 * that piece and every later one. finish then adds the terminator or reports -1. Whether
 * escaped_path is set decides the path and data slots: either a literal plus offsets into the
 * record itself, or offsets into the ko_res_data symbol.
 */
#include "builder/record.h"

#include <cstdio>
#include <cstring>

namespace {

// Text appended at `at`, never past `end`; `fits` turns false for good once
// a piece does not fit.
class text_out {
public:
	text_out(char* out, size_t size) : start(out), at(out), end(out + size) {}

	void add(const char* text) { add_bytes(text, strlen(text)); }
	void add(unsigned long long number)
	{
		char digits[24];
		// Twenty digits hold any unsigned long long, so the 24-byte array never truncates and
		// snprintf's count is the number of bytes written.
		add_bytes(digits, size_t(snprintf(digits, sizeof digits, "%llu", number)));
	}
	// One slot of the record: its indentation, its value in pieces, ",\n".
	template <typename... Pieces>
	void slot(const char* indent, Pieces... pieces)
	{
		add("\t\t");
		add(indent);
		(add(pieces), ...);
		add(",\n");
	}
	long finish()
	{
		// When at == end there is no byte left for the terminator, so a buffer exactly as long as
		// the text is refused; success needs one byte more.
		if (!fits || at == end)
			return -1;
		*at = 0;
		return long(at - start);
	}

private:
	char* start;
	char* at;
	char* end;
	bool fits = true;

	void add_bytes(const char* bytes, size_t length)
	{
		if (!fits || size_t(end - at) < length) {
			fits = false;
			return;
		}
		memcpy(at, bytes, length);
		at += length;
	}
};

} // namespace

long write_record(char* out, size_t size, const record_text& r, const char* indent)
{
	text_out text(out, size);
	text.add(indent);
	text.add("\tconst ko_resource ");
	text.add(r.label);
	text.add(" =\n\t");
	text.add(indent);
	text.add("{\n");
	text.slot(indent, "L\"", r.escaped_name, "\"");
	if (r.escaped_path) {
		text.slot(indent, "\"/", r.escaped_path, "\"");
		text.slot(indent, r.label, ".path_root_a + 1");
		text.slot(indent, r.label, ".path_a + ", r.top_offset);
		text.slot(indent, r.label, ".path_a + ", r.name_offset);
	} else {
		// The data offset points at the path's '/', and path_a is the byte after it. The top and
		// name offsets count from path_a: with path_offset 64 and both offsets 4, the slots read
		// 64, 65, 69 and 69.
		unsigned long long path_a = r.path_offset + 1;
		text.slot(indent, "ko_res_data::", r.data_label, " + ", r.path_offset);
		text.slot(indent, "ko_res_data::", r.data_label, " + ", path_a);
		text.slot(indent, "ko_res_data::", r.data_label, " + ", path_a + r.top_offset);
		text.slot(indent, "ko_res_data::", r.data_label, " + ", path_a + r.name_offset);
	}
	text.slot(indent, r.content_type);
	text.slot(indent, r.encoding);
	text.slot(indent, r.size);
	text.slot(indent, r.content_size);
	text.slot(indent, r.content_half);
	if (r.escaped_path) {
		text.slot(indent, "(const char * const)ko_res_data::", r.data_label);
		text.slot(indent, r.label, ".data + ", r.bom_length);
	} else {
		text.slot(indent, "ko_res_data::", r.data_label);
		text.slot(indent, "ko_res_data::", r.data_label, " + ", r.bom_length);
	}
	text.slot(indent, "\"", r.date, "\"");
	text.slot(indent, "\"", r.date_lower, "\"");
	text.add("\t");
	text.add(indent);
	text.add("};\n\n");
	return text.finish();
}
