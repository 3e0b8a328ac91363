/*
 * Writes a small CMake project that embeds the given asset sets, then builds it and reads back
 * what the built program holds. The constructor writes CMakeLists.txt and a main.cpp from
 * dump_program, and configure() and build() then run cmake in the root. dumped() and copies() both
 * run the program through read_dump and split its records by whether the set field holds a ':'.
 * expected() walks the same sets' directories with add_tree. Both sides key assets as "<set>
 * <prefixed path>", so the maps compare directly.
 */
#include "lifecycle/consumer_project.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef KO_COMPRESS_EXE
#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#endif

namespace {

// The key for the unnamed set is "-". It is used both in the generated dump calls and in
// expected(), so the two key sets line up.
std::string set_key(const asset_set& set)
{
	return set.name.empty() ? "-" : set.name;
}

// The program: every set's assets, each as "<set> <path length> <size>\n",
// its path and its bytes, and then each of its compressed copies the same
// way, with "<set>:<coding>" for the set.
std::string dump_program(const std::vector<asset_set>& sets)
{
	std::string source;
	for (const asset_set& set : sets)
		source += "#include \"" + (set.name.empty() ? std::string("pch") : set.name) + ".h\"\n";
	// put writes nothing for null data, so an asset without a copy in some coding gives no record.
	// The path and bytes follow the header line raw and may hold newlines or any byte, which is
	// why read_dump goes by the lengths and not by line breaks.
	source += "#include <cstdio>\n\n"
	          "static void put(const char* set, const char* coding, const ko_asset& a, const char* data, size_t size)\n{\n"
	          "\tif (!data)\n\t\treturn;\n"
	          "\tprintf(\"%s%s %zu %zu\\n\", set, coding, a.path_length, size);\n"
	          "\tfwrite(a.path, 1, a.path_length, stdout);\n"
	          "\tfwrite(data, 1, size, stdout);\n}\n\n"
	          "static void dump(const char* set, const ko_asset_set& assets)\n{\n"
	          "\tfor (const ko_asset& a : assets.walk(assets.root())) {\n"
	          "\t\tput(set, \"\", a, a.data, a.size);\n"
	          "\t\tput(set, \":gzip\", a, a.gzip.data, a.gzip.size);\n"
	          "\t\tput(set, \":br\", a, a.br.data, a.br.size);\n"
	          "\t\tput(set, \":zstd\", a, a.zstd.data, a.zstd.size);\n\t}\n}\n\n"
	          "int main()\n{\n";
	for (const asset_set& set : sets)
		source += "\tdump(\"" + set_key(set) + "\", " + (set.name.empty() ? "" : set.name + "::") + "ko_assets);\n";
	return source + "}\n";
}

// What a copy of `coding` decodes to, by the coding's own library;
// "(does not decode)" where it does not.
std::string decoded(const std::string& coding, const std::string& copy)
{
	const std::string failed = "(does not decode)";
#ifdef KO_COMPRESS_EXE
	std::string out;
	char piece[65536];
	if (coding == "zstd") {
		// Decoding needs the content size recorded in the frame; an unknown size counts as a
		// failure. The output is sized to exactly that length, and the decoded count must match
		// it.
		unsigned long long size = ZSTD_getFrameContentSize(copy.data(), copy.size());
		if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
			return failed;
		out.resize(size);
		size_t made = ZSTD_decompress(out.data(), out.size(), copy.data(), copy.size());
		return !ZSTD_isError(made) && made == size ? out : failed;
	}
	if (coding == "gzip") {
		z_stream stream = {};
		// 16 + MAX_WBITS makes zlib expect a gzip header and trailer. inflate is called again
		// while it returns Z_OK, and any other result ends the loop. Success needs Z_STREAM_END
		// with no input left, so bytes trailing the gzip member fail.
		if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
			return failed;
		stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(copy.data()));
		stream.avail_in = uInt(copy.size());
		int result = Z_OK;
		while (result == Z_OK) {
			stream.next_out = reinterpret_cast<Bytef*>(piece);
			stream.avail_out = sizeof piece;
			result = inflate(&stream, Z_NO_FLUSH);
			out.append(piece, sizeof piece - stream.avail_out);
		}
		inflateEnd(&stream);
		return result == Z_STREAM_END && stream.avail_in == 0 ? out : failed;
	}
	if (coding == "br") {
		BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
		size_t in_left = copy.size();
		const uint8_t* in = reinterpret_cast<const uint8_t*>(copy.data());
		BrotliDecoderResult result;
		do {
			size_t out_left = sizeof piece;
			uint8_t* next = reinterpret_cast<uint8_t*>(piece);
			// Each pass appends what the decoder wrote into piece, and the loop repeats only while
			// it wants more output room. A truncated stream ends in NEEDS_MORE_INPUT and fails
			// below, as do leftover input bytes.
			result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next, nullptr);
			out.append(piece, sizeof piece - out_left);
		} while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
		BrotliDecoderDestroyInstance(state);
		return result == BROTLI_DECODER_RESULT_SUCCESS && in_left == 0 ? out : failed;
	}
#endif
	(void)copy;
	// Without the compression libraries, every copy decodes to this marker followed by its coding.
	return failed + " " + coding;
}

void add_tree(asset_dump& dump, const std::string& key_prefix, const std::string& directory)
{
	for (const std::string& name : list_dir(directory)) {
		// Names beginning with '.' are skipped, matching what ko_add_resources() leaves out. An
		// entry that stat cannot read is also skipped. stat follows symbolic links.
		if (name[0] == '.')
			continue;
		std::string path = directory + "/" + name;
		struct stat status;
		if (stat(path.c_str(), &status) != 0)
			continue;
		if (S_ISDIR(status.st_mode))
			add_tree(dump, key_prefix + name + "/", path);
		else
			dump[key_prefix + name] = read_file(path);
	}
}

} // namespace

consumer_project::consumer_project(const temp_dir& dir, const std::string& package, const std::vector<asset_set>& sets)
    : root(dir.path()), sets(sets)
{
	std::string lists = "cmake_minimum_required(VERSION 3.25)\n"
	                    "project(consumer CXX)\n"
	                    "set(CMAKE_CXX_STANDARD 20)\n"
	                    + package
	                    + "add_executable(dump main.cpp)\n";
	for (const asset_set& set : sets) {
		lists += "ko_add_resources(dump " + set.directory;
		if (!set.name.empty())
			lists += " NAMESPACE " + set.name;
		if (!set.prefix.empty())
			lists += " PREFIX " + set.prefix;
		lists += ")\n";
	}
	write_tree_file(root + "/project/CMakeLists.txt", lists);
	write_file(root + "/project/main.cpp", dump_program(sets));
}

run_result consumer_project::configure(const std::string& generator, const std::vector<std::string>& more) const
{
	std::vector<std::string> args = {"-S", "project", "-B", "build", "-G", generator};
	args.insert(args.end(), more.begin(), more.end());
	return run_program("/usr/bin/cmake", args, root);
}

build_result consumer_project::build() const
{
	build_result result;
	result.run = run_program("/usr/bin/cmake", {"--build", "build", "-j2"}, root);
	// Whether the tool ran or the program was linked is read only from these words in the build
	// output.
	result.generated = result.run.out.find("Embedding") != std::string::npos;
	result.linked = result.run.out.find("Linking") != std::string::npos;
	return result;
}

asset_dump consumer_project::dumped() const
{
	asset_dump dump;
	for (const auto& [key, bytes] : read_dump())
		if (key.substr(0, key.find(' ')).find(':') == std::string::npos)
			dump[key] = bytes;
	return dump;
}

asset_dump consumer_project::copies() const
{
	asset_dump copies;
	for (const auto& [key, bytes] : read_dump()) {
		size_t colon = key.substr(0, key.find(' ')).find(':');
		if (colon != std::string::npos) {
			std::string coding = key.substr(colon + 1, key.find(' ') - colon - 1);
			// For example, "web:gzip static/a.css" has its colon at 3, so the coding is "gzip" and
			// the key becomes "web static/a.css gzip". The coding goes last because paths may hold
			// spaces.
			copies[key.substr(0, colon) + key.substr(key.find(' ')) + " " + coding] = decoded(coding, bytes);
		}
	}
	return copies;
}

asset_dump consumer_project::read_dump() const
{
	asset_dump dump;
	std::string out = run_program(root + "/build/dump", {}, root).out;
	for (size_t at = 0; at < out.size();) {
		size_t end = out.find('\n', at);
		size_t first = out.find(' ', at);
		size_t second = first == std::string::npos ? first : out.find(' ', first + 1);
		// A header without two spaces before its newline stores the rest of the output under
		// "(unreadable dump)" and stops, so a garbled dump never equals the expected map.
		if (end == std::string::npos || second == std::string::npos || second > end) {
			dump["(unreadable dump)"] = out.substr(at);
			break;
		}
		size_t path_length = std::stoul(out.substr(first + 1, second - first - 1));
		size_t size = std::stoul(out.substr(second + 1, end - second - 1));
		dump[out.substr(at, first - at) + " " + out.substr(end + 1, path_length)] = out.substr(end + 1 + path_length, size);
		// For example, "- 10 13\n" followed by "index.html" and 13 bytes puts the next record at
		// end + 1 + 10 + 13.
		at = end + 1 + path_length + size;
	}
	return dump;
}

asset_dump consumer_project::expected() const
{
	asset_dump dump;
	for (const asset_set& set : sets)
		add_tree(dump, set_key(set) + " " + (set.prefix.empty() ? "" : set.prefix.substr(1) + "/"),
		         assets(set.directory));
	return dump;
}

std::string compressible_script(int version)
{
	std::string script;
	for (int i = 0; i < 100; ++i)
		script += "export const value" + std::to_string(i) + " = compute(" + std::to_string(i % 7 + version) + ");\n";
	return script;
}

void write_asset_tree(const std::string& directory)
{
	std::string bytes;
	for (int i = 0; i < 3000; ++i)
		bytes += char(i * 7 % 256);
	write_tree_file(directory + "/index.html", "<p>index</p>\n");
	write_tree_file(directory + "/css/site.css", "body { color: red; }\n");
	write_tree_file(directory + "/js/app.js", compressible_script(0));
	write_tree_file(directory + "/img/pixels.bin", bytes);
	write_tree_file(directory + "/docs/guide/intro.txt", "intro\n");
	write_tree_file(directory + "/docs/readme.txt", "");
	write_tree_file(directory + "/.hidden", "left out");
	for (const char* name : {"trail space ", "a;b\"c\\d", "x$y#z%w", "\xff.txt", "a\xc3", "-", "con", "linux",
	                         "__LINE__", "all", "tab\tand\nline.txt", "d\xc3\xb6/\xc3\xb6 \xe2\x82\xac.txt", "dir /in.txt"})
		write_tree_file(directory + "/odd/" + name, name);
	std::string deep = directory + "/deep";
	// Four components of 250 characters each give a path of about 1,000 bytes while each name
	// stays within the usual 255-byte limit.
	for (char level = 'a'; level < 'a' + 4; ++level)
		deep += "/" + std::string(250, level);
	write_tree_file(deep + "/f.txt", "deep");
}

bool generator_available(const std::string& generator)
{
	// Only Ninja is checked, at this fixed path; any other generator counts as available.
	return generator != "Ninja" || access("/usr/bin/ninja", X_OK) == 0;
}
