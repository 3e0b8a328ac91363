#include "builder/ko_resource_builder.h"

#include "lib/console.h"
#include "lib/text.h"

#include <cstring>
#include <cwchar>
#include <initializer_list>

namespace {

// Words that cannot name a variable or a namespace: C++20's keywords and
// alternative tokens, and the macros that "pch.h" brings. Sorted for the search.
constexpr const char* RESERVED[] = {
	"ARRAYSIZE", "NULL", "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
	"case", "catch", "char", "char16_t", "char32_t", "char8_t", "class", "co_await", "co_return", "co_yield",
	"compl", "concept", "const", "const_cast", "consteval", "constexpr", "constinit", "continue", "decltype",
	"default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false",
	"float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept",
	"not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
	"reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static", "static_assert",
	"static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef",
	"typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor",
	"xor_eq",
};

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325;
constexpr uint64_t FNV_PRIME = 0x100000001b3;
constexpr uint64_t DATA_SCOPE = 0x64617461; // ko_res_data, apart from every ko_res scope
constexpr uint64_t ROOT_SCOPE = 0x726f6f74;

uint64_t hash_bytes(uint64_t hash, const char* text)
{
	for (; *text; ++text)
		hash = (hash ^ static_cast<unsigned char>(*text)) * FNV_PRIME;
	return hash;
}

// Spreads the bits, so that the table index (the low bits) depends on all of them.
uint64_t finish(uint64_t hash)
{
	hash ^= hash >> 31;
	hash *= 0x7fb5d329728ea185;
	hash ^= hash >> 27;
	return hash ? hash : 1; // 0 marks a free slot
}

uint64_t key_of(uint64_t scope, const char* label)
{
	return finish(hash_bytes((FNV_OFFSET ^ scope) * FNV_PRIME, label));
}

// One line naming both paths; kept out of the recursive walk's frames.
__attribute__((noinline)) void print_clash(const char* earlier, const char* path, const char* label)
{
	char shown_earlier[1024];
	char shown[1024];
	wprintf(L"warning: [%s] and [%s] make the same label %s\n", console_safe(earlier, shown_earlier, sizeof shown_earlier),
	        console_safe(path, shown, sizeof shown), label);
}

__attribute__((noinline)) void print_reserved(const char* path, const char* label, const char* by)
{
	char shown[1024];
	wprintf(L"warning: [%s] makes the label %s, which %s\n", console_safe(path, shown, sizeof shown), label, by);
}

} // namespace

bool is_reserved_label(const char* label)
{
	return ko_bin_search_string(RESERVED, sizeof RESERVED / sizeof *RESERVED, label) != SIZE_MAX;
}

void label_registry::place(char* region, size_t size)
{
	slots = reinterpret_cast<slot*>(region);
	slot_count = SLOTS;
	paths = region + SLOTS * sizeof(slot);
	paths_size = size - SLOTS * sizeof(slot);
	memset(slots, 0, SLOTS * sizeof(slot));
	paths_used = 0;
	used = 0;
	full = false;
}

const label_registry::slot* label_registry::remember(uint64_t key, label_kind kind, const char* path)
{
	size_t mask = slot_count - 1;
	for (size_t i = key & mask;; i = (i + 1) & mask) {
		if (slots[i].key == key)
			return &slots[i];
		if (slots[i].key == 0) {
			size_t length = strlen(path) + 1;
			// At three quarters full, or with no room for the path, stop remembering.
			if (used + 1 > slot_count / 4 * 3 || paths_used + length > paths_size) {
				full = true;
				return nullptr;
			}
			memcpy(paths + paths_used, path, length);
			slots[i] = {key, uint32_t(paths_used), kind};
			paths_used += length;
			++used;
			return nullptr;
		}
	}
}

const char* label_registry::path_of(const slot& s) const
{
	return paths + s.path;
}

bool ko_resource_builder::check_label(uint64_t scope, const char* label, label_kind kind, const char* where)
{
	if (is_reserved_label(label)) {
		print_reserved(where, label, "C++ reserves");
		return true;
	}
	if (labels.full)
		return false;
	const label_registry::slot* earlier = labels.remember(key_of(scope, label), kind, where);
	if (labels.full && !labels_full_reported) {
		labels_full_reported = true;
		wprintf(L"warning: too many labels to check them all for clashes\n");
	}
	// A namespace may open twice below the top level (the compiler joins the
	// two); everything else that meets an earlier name does not compile.
	if (!earlier || (kind == label_kind::nested_namespace && earlier->kind == label_kind::nested_namespace))
		return false;
	if (earlier->kind == label_kind::generated)
		print_reserved(where, label, "the generated all[] arrays use");
	else
		print_clash(labels.path_of(*earlier), where, label);
	return true;
}

void ko_resource_builder::check_file_labels(const char* file_path, const char* data_label, const char* record_label)
{
	// A file that drew a warning for its data label draws none for its record
	// label: without -f the two are one, and with -f the pair is already named.
	if (!check_label(DATA_SCOPE, data_label, label_kind::data, file_path))
		check_label(scope_hashes[depth < SCOPE_DEPTH ? depth : SCOPE_DEPTH - 1], record_label, label_kind::record,
		            file_path);
}

void ko_resource_builder::open_label_scope(const char* label, const char* directory_path)
{
	uint64_t parent = scope_hashes[depth < SCOPE_DEPTH ? depth : SCOPE_DEPTH - 1];
	check_label(parent, label, depth == 0 && ns_path ? label_kind::top_namespace : label_kind::nested_namespace,
	            directory_path);
	if (depth + 1 < SCOPE_DEPTH) {
		uint64_t scope = key_of(parent, label);
		scope_hashes[depth + 1] = scope;
		// The names that the namespace's own all[] array takes, and its own name:
		// the array's entries begin with it, and a namespace or record of that
		// name inside would be found first.
		if (depth == 0 && ns_path)
			for (const char* taken : {"all", "all_length", label})
				labels.remember(key_of(scope, taken), label_kind::generated, "");
	}
}

void ko_resource_builder::open_root_label_scope()
{
	scope_hashes[0] = ROOT_SCOPE;
	if (!ns_path)
		return;
	for (const char* generated : {"all", "all_length", "sort_all"})
		labels.remember(key_of(ROOT_SCOPE, generated), label_kind::generated, "");
}
