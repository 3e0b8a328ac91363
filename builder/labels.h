#pragma once

// The labels of the generated code: what C++, the preprocessor and the
// generated code reserve, the labels already written in each scope, and the
// making of a label that compiles where it goes.

#include <cstddef>
#include <cstdint>
#include <cstring>

// The keys under which a label is remembered: one for each scope it is in.
struct label_keys {
	uint64_t key[2];
	size_t count;
	bool is_namespace;
};

// Labels already written, each known by a 64-bit hash of its scope and text,
// with the path that made it. Grows on the heap with the labels (about 40
// bytes a label, and each path once); once memory runs out (out_of_memory),
// nothing more is remembered.
class label_registry {
public:
	struct slot {
		uint64_t key; // 0: free
		uint32_t path; // reference of keep_path
		bool is_namespace;
		bool defines_array; // a top-level namespace whose all[] array was written
	};
	static constexpr uint32_t NONE = UINT32_MAX;
	bool out_of_memory = false;

	label_registry() = default;
	~label_registry();
	label_registry(const label_registry&) = delete;
	label_registry& operator=(const label_registry&) = delete;

	// A copy of `path`, for the warnings: its reference, or NONE.
	uint32_t keep_path(const char* path);
	const char* path_of(uint32_t ref) const; // "?" for NONE
	// The slot of the label with this key, or null. Valid until the next remember.
	const slot* find(uint64_t key) const;
	// A key already known keeps its first path.
	void remember(uint64_t key, uint32_t path, bool is_namespace);
	void remember(const label_keys& keys, uint32_t path);
	// The namespace of this key wrote its all[] array: one of its label
	// opened again at the top would define a second.
	void mark_array(uint64_t key);
	// Lets go of every label and path, as when it was made.
	void clear();

private:
	slot* slots = nullptr;
	size_t capacity = 0; // a power of two
	size_t used = 0;
	char* paths = nullptr;
	size_t paths_capacity = 0;
	size_t paths_used = 0;

	bool grow_slots();
};

// Why `label` cannot be written as it is in any scope: "C++ reserves" (a
// keyword of C++ or of g++ and clang++, or one of their built-in functions),
// "the preprocessor defines" (a macro that the compilers or the consumer
// headers define); null when it can. Names that the generated code uses are
// reserved only in the scopes where it uses them (the builder knows those).
const char* label_reserved_by(const char* label);
bool is_keyword(const char* name);
bool is_predefined_macro(const char* name);
// Whether `label` begins as the compilers' built-in functions do
// ("__builtin_"): no ending makes such a label free.
bool has_builtin_prefix(const char* label);

// Makes `label` one that `reserved` (the reason a label cannot be written,
// or null) accepts: a label with the built-in prefix gets '_' put before it
// (`prepended` is then 1, else 0), then '_' is appended while `reserved`
// refuses it. Returns the first reason given, or null for a label that
// stays as it was. Ends for every label, within LABEL_ROOM more bytes: the
// names refused whole are few and short, and none begins "___builtin_".
inline constexpr size_t LABEL_ROOM = 6;
template <typename Reserved>
const char* unreserve_label(char* label, size_t& prepended, Reserved reserved)
{
	const char* first = reserved(label);
	size_t length = strlen(label);
	prepended = 0;
	if (first && has_builtin_prefix(label)) {
		memmove(label + 1, label, length + 1);
		label[0] = '_';
		prepended = 1;
		++length;
	}
	for (size_t added = 0; added < LABEL_ROOM && reserved(label); ++added) {
		label[length++] = '_';
		label[length] = 0;
	}
	return first;
}

// Where the walk is when a label is made: what the generated code around it
// looks up.
struct label_place {
	size_t depth;        // of the open namespace of ko_res: 0 at the root
	const char* ns_path; // the open top-level namespace's label and "::"; null where the all[] arrays are off
	bool variants;       // ko_res_data holds the compressed copies' namespaces
};

// The labels of one run, by scope: ko_res_data, and each namespace of ko_res
// (the root's, and one for each depth of the walk, known by the labels that
// lead to it).
class label_scopes {
public:
	// Where a label is checked: in ko_res_data, in the open scope of ko_res, or both.
	static constexpr unsigned IN_DATA = 1;
	static constexpr unsigned IN_RECORDS = 2;
	// The namespaces deeper than this share the scope of the deepest.
	static constexpr size_t SCOPE_DEPTH = 32768;

	// `keys` has room for SCOPE_DEPTH keys, one for the namespace open at
	// each depth, the root's first.
	void use_memory(uint64_t* keys) { scope_keys = keys; }
	void open_root();
	// Makes `label` (in a buffer with room for at least 16 more bytes) one
	// that compiles where it goes: a name that C++, the preprocessor or the
	// generated code reserves there is freed by unreserve_label(); one
	// that an earlier label took in one of its scopes gets "_" and eight hex
	// digits that depend on `where` alone, the path that makes it. Prints one
	// warning line, naming the label written, when it changed it. Returns the
	// keys to remember it by, once what it names is written.
	label_keys settle(char* label, unsigned scopes, bool is_namespace, const char* where, const label_place& at);
	// A copy of `path`, for the warnings: its reference.
	uint32_t keep_path(const char* path) { return registry.keep_path(path); }
	// Remembers the labels of `keys`, made by `path`; warns once when memory
	// for them runs out.
	void remember(const label_keys& keys, uint32_t path);
	// The namespace `label` is opened at `depth` (that of its parent).
	void enter(const char* label, size_t depth);
	// The open top-level namespace wrote its all[] array.
	void mark_top_level_array() { registry.mark_array(scope_keys[1]); }
	// Once every source is walked, no label is made again: their memory goes
	// before the table takes its own.
	void forget() { registry.clear(); }

private:
	label_registry registry;
	uint64_t* scope_keys = nullptr;
	bool memory_reported = false;

	uint64_t scope_at(size_t depth) const { return scope_keys[depth < SCOPE_DEPTH ? depth : SCOPE_DEPTH - 1]; }
	const char* reserved_by(const char* label, unsigned scopes, bool is_namespace, const label_place& at) const;
	const label_registry::slot* clash_of(const char* label, unsigned scopes, bool is_namespace,
	                                     const label_place& at) const;
};
