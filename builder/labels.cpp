#include "builder/labels.h"

#include "builder/content_type.h"
#include "builder/fnv1a.h"
#include "lib/console.h"
#include "lib/text.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

namespace {

constexpr uint64_t DATA_SCOPE = 0x64617461; // ko_res_data, apart from every ko_res scope
constexpr uint64_t ROOT_SCOPE = 0x726f6f74;
constexpr size_t SUFFIX_LENGTH = 9;         // "_" and eight hex digits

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
	return finish(fnv1a((FNV1A_BASIS_64 ^ scope) * FNV1A_PRIME_64, label));
}

// "_" and eight hex digits that depend on the path alone (and on the attempt,
// for the unlikely suffix that is taken too): no other file changes them.
void write_suffix(char* out, const char* path, uint64_t attempt)
{
	static const char digits[] = "0123456789abcdef";
	uint64_t hash = key_of(attempt, path) >> 32;
	out[0] = '_';
	for (int i = 0; i < 8; ++i)
		out[1 + i] = digits[hash >> (28 - 4 * i) & 15];
	out[SUFFIX_LENGTH] = 0;
}

bool is_one_of(const char* label, std::initializer_list<const char*> names)
{
	for (const char* name : names)
		if (strcmp(label, name) == 0)
			return true;
	return false;
}

// Names that every record and declaration in ko_res looks up.
bool is_record_name(const char* label)
{
	if (is_one_of(label, {"ko_resource", "ko_res_data"}))
		return true;
	if (strncmp(label, "TXT_ENCODING_", 13) == 0)
		for (size_t i = 0; i < TXT_ENCODING_LENGTH; ++i)
			if (strcmp(label, TXT_ENCODING_LABELS[i]) == 0)
				return true;
	if (strncmp(label, "HTTP_CONTENT_TYPE_", 18) == 0)
		for (size_t i = 0; i < HTTP_CONTENT_TYPE_LENGTH; ++i)
			if (strcmp(label, HTTP_CONTENT_TYPE_LABELS[i]) == 0)
				return true;
	return false;
}

// Kept out of the recursive walk's frames.
__attribute__((noinline)) void print_reserved(const char* path, const char* made_text, size_t made, const char* by,
                                              const char* label)
{
	char shown[1024];
	wprintf(L"warning: [%s] makes the label %.*s, which %s: written as %s\n", console_safe(path, shown, sizeof shown),
	        int(made), made_text, by, label);
}

__attribute__((noinline)) void print_clash(const char* earlier, const char* path, const char* label, size_t made)
{
	char shown_earlier[1024];
	char shown[1024];
	wprintf(L"warning: [%s] and [%s] make the same label %.*s: written as %s\n",
	        console_safe(earlier, shown_earlier, sizeof shown_earlier), console_safe(path, shown, sizeof shown),
	        int(made), label, label);
}

} // namespace

const char* label_reserved_by(const char* label)
{
	// The compilers' built-in functions are keywords of theirs, too.
	if (is_keyword(label) || has_builtin_prefix(label))
		return "C++ reserves";
	if (is_predefined_macro(label))
		return "the preprocessor defines";
	return nullptr;
}

bool has_builtin_prefix(const char* label)
{
	return strncmp(label, "__builtin_", 10) == 0;
}

label_registry::~label_registry()
{
	free(slots);
	free(paths);
}

bool label_registry::grow_slots()
{
	size_t new_capacity = capacity ? capacity * 2 : 4096;
	slot* grown = static_cast<slot*>(calloc(new_capacity, sizeof(slot)));
	if (!grown)
		return false;
	size_t mask = new_capacity - 1;
	for (size_t i = 0; i < capacity; ++i) {
		if (slots[i].key == 0)
			continue;
		size_t at = slots[i].key & mask;
		while (grown[at].key != 0)
			at = (at + 1) & mask;
		grown[at] = slots[i];
	}
	free(slots);
	slots = grown;
	capacity = new_capacity;
	return true;
}

uint32_t label_registry::keep_path(const char* path)
{
	size_t length = strlen(path) + 1;
	if (out_of_memory || paths_used + length > UINT32_MAX)
		return NONE;
	if (paths_used + length > paths_capacity) {
		size_t new_capacity = paths_capacity ? paths_capacity * 2 : 65536;
		while (new_capacity < paths_used + length)
			new_capacity *= 2;
		char* grown = static_cast<char*>(realloc(paths, new_capacity));
		if (!grown) {
			out_of_memory = true;
			return NONE;
		}
		paths = grown;
		paths_capacity = new_capacity;
	}
	memcpy(paths + paths_used, path, length);
	uint32_t ref = uint32_t(paths_used);
	paths_used += length;
	return ref;
}

void label_registry::clear()
{
	free(slots);
	free(paths);
	slots = nullptr;
	paths = nullptr;
	capacity = used = 0;
	paths_capacity = paths_used = 0;
	out_of_memory = false;
}

const char* label_registry::path_of(uint32_t ref) const
{
	return ref == NONE ? "?" : paths + ref;
}

const label_registry::slot* label_registry::find(uint64_t key) const
{
	if (capacity == 0)
		return nullptr;
	size_t mask = capacity - 1;
	for (size_t i = key & mask; slots[i].key != 0; i = (i + 1) & mask)
		if (slots[i].key == key)
			return &slots[i];
	return nullptr;
}

void label_registry::remember(const label_keys& keys, uint32_t path)
{
	for (size_t i = 0; i < keys.count; ++i)
		remember(keys.key[i], path, keys.is_namespace);
}

void label_registry::remember(uint64_t key, uint32_t path, bool is_namespace)
{
	if (out_of_memory)
		return;
	// At three quarters full the table doubles: a probe stays short, and the
	// table of a large tree is not four times its labels.
	if ((used + 1) * 4 > capacity * 3 && !grow_slots()) {
		out_of_memory = true;
		return;
	}
	size_t mask = capacity - 1;
	size_t i = key & mask;
	while (slots[i].key != 0 && slots[i].key != key)
		i = (i + 1) & mask;
	if (slots[i].key != 0)
		return; // a namespace opened again: the first path stays
	++used;
	slots[i] = {key, path, is_namespace, false};
}

void label_registry::mark_array(uint64_t key)
{
	if (capacity == 0)
		return;
	size_t mask = capacity - 1;
	for (size_t i = key & mask; slots[i].key != 0; i = (i + 1) & mask)
		if (slots[i].key == key) {
			slots[i].defines_array = true;
			return;
		}
}

const char* label_scopes::reserved_by(const char* label, unsigned scopes, bool is_namespace, const label_place& at) const
{
	if (const char* by = label_reserved_by(label))
		return by;
	// Each name counts only in the scopes where the generated code looks it
	// up: the data arrays' type and the variants' namespaces in ko_res_data; the record's type, the data
	// namespace and the enumerators in every scope of ko_res; the all[]
	// arrays' names and types in the root and each top-level namespace, and
	// sort_all()'s at the root. Inside a top-level namespace, a namespace of
	// its own name would be found first by the array's entries, which begin
	// with that name.
	const char* generated = "the generated code uses";
	if ((scopes & IN_DATA) && strcmp(label, "uint64_t") == 0)
		return generated;
	if ((scopes & IN_DATA) && at.variants && is_one_of(label, {"ko_res_gzip", "ko_res_br", "ko_res_zstd"}))
		return generated;
	if (!(scopes & IN_RECORDS))
		return nullptr;
	if (is_record_name(label))
		return generated;
	if (!at.ns_path || at.depth > 1)
		return nullptr;
	if (is_one_of(label, {"all", "all_length", "size_t", "ARRAYSIZE"}))
		return generated;
	if (at.depth == 0)
		return is_one_of(label, {"sort_all", "qsort", "ko_res_compare"}) ? generated : nullptr;
	size_t top_length = size_t(strstr(at.ns_path, "::") - at.ns_path);
	if (is_namespace && strlen(label) == top_length && strncmp(label, at.ns_path, top_length) == 0)
		return generated;
	return nullptr;
}

// A namespace that meets a namespace of its label in the same scope is the
// same namespace opened again, which C++ joins; but two top-level namespaces
// of one label would each define their all[] array, so one is joined only
// while the earlier wrote none.
const label_registry::slot* label_scopes::clash_of(const char* label, unsigned scopes, bool is_namespace,
                                                   const label_place& at) const
{
	const label_registry::slot* taken = nullptr;
	if (scopes & IN_DATA)
		taken = registry.find(key_of(DATA_SCOPE, label));
	if (!taken && (scopes & IN_RECORDS)) {
		taken = registry.find(key_of(scope_at(at.depth), label));
		bool joined = taken && is_namespace && taken->is_namespace
			&& (at.depth > 0 || !at.ns_path || !taken->defines_array);
		if (joined)
			taken = nullptr;
	}
	return taken;
}

label_keys label_scopes::settle(char* label, unsigned scopes, bool is_namespace, const char* where,
                                const label_place& at)
{
	size_t made = strlen(label);
	size_t prepended = 0;
	const char* by = unreserve_label(label, prepended,
	                                 [&](const char* text) { return reserved_by(text, scopes, is_namespace, at); });
	size_t length = strlen(label);

	const label_registry::slot* earlier = nullptr;
	for (uint64_t attempt = 0;; ++attempt) {
		const label_registry::slot* taken = clash_of(label, scopes, is_namespace, at);
		if (!taken)
			break;
		if (!earlier)
			earlier = taken;
		write_suffix(label + length, where, attempt);
	}

	if (by)
		print_reserved(where, label + prepended, made, by, label);
	else if (earlier)
		print_clash(registry.path_of(earlier->path), where, label, length);

	label_keys keys = {};
	keys.is_namespace = is_namespace;
	if (scopes & IN_DATA)
		keys.key[keys.count++] = key_of(DATA_SCOPE, label);
	if (scopes & IN_RECORDS)
		keys.key[keys.count++] = key_of(scope_at(at.depth), label);
	return keys;
}

void label_scopes::remember(const label_keys& keys, uint32_t path)
{
	registry.remember(keys, path);
	if (registry.out_of_memory && !memory_reported) {
		memory_reported = true;
		wprintf(L"warning: out of memory to check labels for clashes\n");
	}
}

void label_scopes::enter(const char* label, size_t depth)
{
	if (depth + 1 < SCOPE_DEPTH)
		scope_keys[depth + 1] = key_of(scope_at(depth), label);
}

void label_scopes::open_root()
{
	scope_keys[0] = ROOT_SCOPE;
}
