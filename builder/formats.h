#pragma once

// The fixed text of the generated code.

#include <cstddef>

// Fragments of the generated text, as printf formats. Each goes to its stream
// in one write of its bytes.
inline constexpr char FMT_CPP_HEADER[] = "#include \"pch.h\"\n\n\n";
inline constexpr char FMT_DATA_NAMESPACE_OPEN[] = "namespace ko_res_data\n{\n";
inline constexpr char FMT_RES_NAMESPACE_OPEN[] = "namespace ko_res\n{\n";
inline constexpr char FMT_NAMESPACE_END[] = "}\n\n\n";
// In a named set's header: the consumer's header declares only the global
// ko_res::sort_all().
inline constexpr char FMT_SET_SORT_DECLARATION[] = "\tvoid sort_all();\n";
inline constexpr char FMT_DATA_ARRAY_OPEN[] = "\tuint64_t %s[%llu] =\n\t{\n\t\t";
inline constexpr char FMT_DATA_ARRAY_CLOSE[] = "\n\t};\n\n";
// Where the -i form puts the data of `size` bytes: 8-byte words, and a
// page of its own from 64 KiB on, so that the program's file holds it from
// the start of a page and a server can hand the kernel whole pages of it
// (sendfile() from the program's own file), which costs half as much as
// pages that begin part way.
constexpr unsigned incbin_alignment(unsigned long long size)
{
	return size >= 65536 ? 4096 : 8;
}

// The data of the -i form: the symbol's declaration in ko_res_data; then,
// there or in a data part, the file's size and content hash (a compiler cache
// sees a changed file in the source) and the assembler code that includes the
// file, pads it to a whole word and follows it with the URL path. The symbol
// is "ko_res_data." and the label, after the set's name and a '.' where the
// set has one. Arguments: label, total size, symbol; then size, hash,
// alignment (incbin_alignment()), symbol four times, the .incbin or .zero
// line, the escaped URL path, symbol, total size.
inline constexpr char FMT_INCBIN_DECLARATION[] = "\textern const char %s[%llu] __asm__(\"%s\");\n";
// Around the declarations of the -i form: the data are hidden symbols, found
// within the program without an indirection.
inline constexpr char FMT_INCBIN_HIDDEN[] = "#pragma GCC visibility push(hidden)\n";
inline constexpr char FMT_INCBIN_HIDDEN_END[] = "#pragma GCC visibility pop\n";
// The opening of a read-only symbol in the assembler's code, as the -i form
// writes it for a file and for its compressed copies: alignment, then the
// symbol four times.
#define KO_FMT_ASM_SYMBOL_OPEN \
	"\t__asm__(\"\\t.pushsection .rodata,\\\"a\\\"\\n\"\n" \
	"\t        \"\\t.balign %u\\n\"\n" \
	"\t        \"\\t.globl %s\\n\"\n" \
	"\t        \"\\t.hidden %s\\n\"\n" \
	"\t        \"\\t.type %s, @object\\n\"\n" \
	"\t        \"%s:\\n\"\n"
inline constexpr char FMT_INCBIN_ASM[] =
	"\t// %llu bytes, content %s\n"
	KO_FMT_ASM_SYMBOL_OPEN
	"\t        \"\\t%s\\n\"\n"
	"\t        \"\\t.balign 8, 0\\n\"\n"
	"\t        \"\\t.asciz \\\"%s\\\"\\n\"\n"
	"\t        \"\\t.size %s, %llu\\n\"\n"
	"\t        \"\\t.popsection\");\n\n";
// A compressed variant of a file (-z). The -i form: the assembler code of
// the symbol that the table names (coding, the file's content hash, size,
// alignment, symbol four times, the escaped path, size, symbol, size). The words form:
// the data array in a namespace of its coding within ko_res_data, under the
// file's data label.
inline constexpr char FMT_VARIANT_ASM[] =
	"\t// %s of content %s, %llu bytes\n"
	KO_FMT_ASM_SYMBOL_OPEN
	"\t        \"\\t.incbin \\\"%s\\\", 0, %llu\\n\"\n"
	"\t        \"\\t.size %s, %llu\\n\"\n"
	"\t        \"\\t.popsection\");\n\n";
inline constexpr char FMT_VARIANT_NAMESPACE_OPEN[] = "\tnamespace %s\n\t{\n";
inline constexpr char FMT_VARIANT_NAMESPACE_CLOSE[] = "\t}\n\n";
// After the header's records, with -t: the set's table.
inline constexpr char FMT_EXTERN_TABLE[] = "extern const ko_asset_set ko_assets;\n";
// The opening text of a data part: a unit of nothing but the data's assembler code.
inline constexpr char FMT_DATA_PART_OPEN[] = "// Data for the assembler, written by ko_resource_builder.\n\n";
// With -r, a data part holds its files' records too, each after the
// declaration of its data.
inline constexpr char FMT_RECORD_PART_INCLUDE[] = "#include \"consumer/ko_resource.h\"\n\n";
// With -s: where the part's list of its records begins, in sections of
// their own (the addresses, and their all[] arrays' numbers).
inline constexpr char FMT_PART_RECORDS_OPEN[] = "\t__asm__(\"\\t.pushsection .data.rel.ro.ko_res_all,\\\"aw\\\"\\n\"\n"
                                                "\t        \"\\t.balign 8\\n\"\n"
                                                "\t        \".Lko_res_all:\\n\"\n"
                                                "\t        \"\\t.section .rodata.ko_res_all_ids,\\\"a\\\"\\n\"\n"
                                                "\t        \"\\t.balign 4\\n\"\n"
                                                "\t        \".Lko_res_all_ids:\\n\"\n"
                                                "\t        \"\\t.popsection\");\n\n";
inline constexpr char FMT_PART_DATA_DECLARATION[] =
	"namespace %s%sko_res_data\n{\n\textern const char %s[%llu] __asm__(\"%s\") __attribute__((visibility(\"hidden\")));\n}\n\n"
	"namespace %s%sko_res%s\n{\n\textern const ko_resource %s;\n";
inline constexpr char FMT_PART_RECORD_CLOSE[] = "}\n\n";
// The opening text of the -i form's table (-t), a unit of its own beside the
// code file ("<stem>.table.cpp") that needs the consumer's header alone.
inline constexpr char FMT_TABLE_PART_OPEN[] =
	"// The table of an asset set, written by ko_resource_builder.\n\n#include \"consumer/ko_assets.h\"\n";
inline constexpr char FMT_EXTERN_RECORD[] = "%s\textern const ko_resource %s;\n";
inline constexpr char FMT_NAMESPACE_OPEN[] = "%s%s\tnamespace %s\n\t%s{\n";
inline constexpr char FMT_NAMESPACE_CLOSE[] = "%s\t}\n\n";
inline constexpr char FMT_ARRAY_OPEN[] = "\n\t%sconst ko_resource * all[] =\n\t%s{\n";
inline constexpr char FMT_ARRAY_ENTRY[] = "%s\t\t&%s%s,\n";
inline constexpr char FMT_ARRAY_CLOSE[] = "%s\t};\n\n\t%sconst size_t all_length = ARRAYSIZE(all);\n";
inline constexpr char FMT_EXTERN_ARRAY[] =
	"\n\t%sextern const ko_resource * all[];\n\t%sextern const size_t all_length;\n";
inline constexpr char FMT_SORT_OPEN[] = "\n\tvoid sort_all()\n\t{\n";
inline constexpr char FMT_SORT_CALL[] =
	"\t\tqsort(%s%sall, %s%sall_length, sizeof(*%s%sall), ko_res_compare);\n";
inline constexpr char FMT_SORT_CLOSE[] = "\t}\n";
