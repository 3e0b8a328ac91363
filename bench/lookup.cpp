// Path lookups in the set's table (ko_assets.find) against
// std::unordered_map over the same paths; bench/lookup.py generates the set,
// compiles this program with it and reads what it prints.
//
//   lookup PATHS_FILE ROUNDS
//
// PATHS_FILE holds every URL path of the set with its '/', one a line. Prints
// "sample STRUCTURE KIND NS_PER_LOOKUP" for each timed pass and
// "bytes NAME COUNT" for the sizes; exits 1 when any lookup answers wrong.

#include "pch.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using paths_view = std::vector<std::string_view>;

// Transparent hash: together with std::equal_to<> in transparent_map, it lets find take a
// std::string_view without building a std::string for each lookup.
struct view_hash {
	using is_transparent = void;
	size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};

// Both maps answer what the table answers: the file's ko_asset.
using plain_map = std::unordered_map<std::string, const ko_asset*>;
using transparent_map = std::unordered_map<std::string, const ko_asset*, view_hash, std::equal_to<>>;

// Prints "lookup: WHAT: PATH", or just "lookup: WHAT" when path is empty, and exits 1, the exit
// status for a lookup that answers wrong.
[[noreturn]] void fail(const char* what, std::string_view path)
{
	fprintf(stderr, "lookup: %s%s%.*s\n", what, path.empty() ? "" : ": ", int(path.size()), path.data());
	exit(1);
}

std::string read_whole(const char* file)
{
	std::ifstream in(file, std::ios::binary);
	std::ostringstream bytes;
	bytes << in.rdbuf();
	return bytes.str();
}

// The lines of `bytes`, as views into it.
paths_view split_lines(const std::string& bytes)
{
	paths_view lines;
	// Each line ends at its '\n', which is not part of the view. The views point into `bytes`, so
	// main keeps both source strings alive for as long as hits and misses are used.
	for (size_t at = 0, end; at < bytes.size(); at = end + 1) {
		end = bytes.find('\n', at);
		lines.emplace_back(bytes.data() + at, end - at);
	}
	return lines;
}

// The same lines with the last byte of each changed to one that no path of
// the set ends with.
std::string with_last_bytes_changed(std::string bytes)
{
	// Replaces the byte before each '\n' with '~'. For example, "/app.css\n" becomes "/app.cs~\n",
	// a path of the same length and head that none of the three lookups should find.
	for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
		bytes[at - 1] = '~';
	return bytes;
}

// A plain function, so it can be passed to sum_found in the same way as the by_string and by_view
// lambdas.
const ko_asset* table_find(std::string_view path)
{
	return ko_assets.find(path);
}

template <typename Map>
const ko_asset* map_find(const Map& map, const std::string& key)
{
	// The key is a std::string, so the "map" measures include building one string per lookup; the
	// transparent ones avoid that cost.
	auto found = map.find(key);
	return found == map.end() ? nullptr : found->second;
}

const ko_asset* transparent_find(const transparent_map& map, std::string_view path)
{
	auto found = map.find(path);
	return found == map.end() ? nullptr : found->second;
}

// The sum of the addresses found: what every way of looking up must agree on.
template <typename Find>
uint64_t sum_found(const paths_view& paths, Find find)
{
	// A miss adds nullptr, that is 0, so a pass over misses must sum to 0. The sum wraps modulo
	// 2^64, which is fine because it is only compared for equality.
	uint64_t sum = 0;
	for (std::string_view path : paths)
		sum += reinterpret_cast<uintptr_t>(find(path));
	return sum;
}

void verify_hits(const paths_view& paths, const plain_map& map, const transparent_map& transparent)
{
	// The table must return a record whose path equals the line without its leading '/', and whose
	// resource's path_root_a equals the whole line. Both maps must return that same pointer.
	if (paths.size() != ko_assets.size())
		fail("the set's size differs from the number of paths", "");
	for (std::string_view path : paths) {
		const ko_asset* asset = ko_assets.find(path);
		if (!asset || std::string_view(asset->path, asset->path_length) != path.substr(1) ||
		    asset->resource()->path_root_a != path)
			fail("the table does not find", path);
		if (map_find(map, std::string(path)) != asset || transparent_find(transparent, path) != asset)
			fail("a map does not find", path);
	}
}

void verify_misses(const paths_view& paths, const plain_map& map, const transparent_map& transparent)
{
	// Any non-null answer from any structure fails the run.
	for (std::string_view path : paths)
		if (table_find(path) || map_find(map, std::string(path)) || transparent_find(transparent, path))
			fail("found a path that is not there", path);
}

// One timed configuration. pass makes a single sweep over its paths and returns the sum that
// ns_per_lookup checks against expected_sum.
struct measure {
	const char* structure;
	const char* kind;
	uint64_t expected_sum;
	std::function<uint64_t()> pass;
};

double ns_per_lookup(const measure& m, int passes, size_t lookups)
{
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < passes; ++i)
		if (m.pass() != m.expected_sum)
			fail("a timed pass found other records than the check", m.structure);
	std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
	// The time includes the sum check of every pass. Misses are divided by hits.size() too, which
	// is correct because each listed line yields exactly one miss.
	return elapsed.count() / double(size_t(passes) * lookups);
}

// glibc's count of heap bytes in use. Only the building of plain_map falls between the two
// readings, so the transparent copy is not counted.
size_t heap_in_use() { return mallinfo2().uordblks; }

size_t table_bytes()
{
	// Adds the slot array (slot_mask + 1 entries), one key per record and per directory, the
	// records, the directories, and each path with its terminating NUL.
	size_t keys = ko_assets.asset_count + ko_assets.dir_count;
	size_t bytes = (ko_assets.slot_mask + 1) * sizeof(uint32_t) + keys * sizeof(ko_asset_key) +
	               ko_assets.asset_count * sizeof(ko_asset) + ko_assets.dir_count * sizeof(ko_asset_dir);
	for (const ko_asset& asset : ko_assets)
		bytes += asset.path_length + 1;
	for (uint32_t i = 0; i < ko_assets.dir_count; ++i)
		bytes += ko_assets.dirs[i].path_length + 1;
	return bytes;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: lookup PATHS_FILE ROUNDS\n");
		return 2;
	}
	const std::string listed = read_whole(argv[1]);
	const std::string missing = with_last_bytes_changed(listed);
	paths_view hits = split_lines(listed);
	paths_view misses = split_lines(missing);
	// A fixed seed, so the shuffled order is the same on every run.
	std::mt19937_64 random(7);
	std::shuffle(hits.begin(), hits.end(), random);
	std::shuffle(misses.begin(), misses.end(), random);

	size_t heap_before = heap_in_use();
	plain_map map;
	for (const ko_asset& asset : ko_assets)
		map.emplace(asset.resource()->path_root_a, &asset);
	size_t map_heap = heap_in_use() - heap_before;
	// Built from map's entries, so it holds the same keys and the same record pointers.
	transparent_map transparent(map.begin(), map.end());

	verify_hits(hits, map, transparent);
	verify_misses(misses, map, transparent);
	const uint64_t hit_sum = sum_found(hits, table_find);

	auto by_string = [&](std::string_view path) { return map_find(map, std::string(path)); };
	auto by_view = [&](std::string_view path) { return transparent_find(transparent, path); };
	const std::vector<measure> measures = {
		{"table", "hits", hit_sum, [&] { return sum_found(hits, table_find); }},
		{"map", "hits", hit_sum, [&] { return sum_found(hits, by_string); }},
		{"map_transparent", "hits", hit_sum, [&] { return sum_found(hits, by_view); }},
		{"table", "misses", 0, [&] { return sum_found(misses, table_find); }},
		{"map", "misses", 0, [&] { return sum_found(misses, by_string); }},
		{"map_transparent", "misses", 0, [&] { return sum_found(misses, by_view); }},
	};

	const int rounds = atoi(argv[2]);
	// Aims at about a million lookups per sample, with at least one pass. For example, 3000 paths
	// gives 333 passes.
	const int passes = int(std::max<size_t>(1, 1000000 / hits.size()));
	for (const measure& m : measures) // warm-up
		ns_per_lookup(m, 1, hits.size());
	for (int round = 0; round < rounds; ++round)
		for (size_t i = 0; i < measures.size(); ++i) {
			// Rotates the starting measure each round. Round 1 begins with "map hits" and ends
			// with "table hits".
			const measure& m = measures[(round + i) % measures.size()];
			printf("sample %s %s %.2f\n", m.structure, m.kind, ns_per_lookup(m, passes, hits.size()));
		}
	// Slot bytes are also reported on their own, apart from the table's total.
	printf("bytes table %zu\nbytes slots %zu\nbytes map_heap %zu\n", table_bytes(),
	       size_t(ko_assets.slot_mask + 1) * sizeof(uint32_t), map_heap);
}
