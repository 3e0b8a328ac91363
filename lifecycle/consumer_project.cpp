#include "lifecycle/consumer_project.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string set_key(const asset_set& set)
{
	return set.name.empty() ? "-" : set.name;
}

// The program: every set's assets, each as "<set> <path length> <size>\n",
// its path and its bytes.
std::string dump_program(const std::vector<asset_set>& sets)
{
	std::string source;
	for (const asset_set& set : sets)
		source += "#include \"" + (set.name.empty() ? std::string("pch") : set.name) + ".h\"\n";
	source += "#include <cstdio>\n\n"
	          "static void dump(const char* set, const ko_asset_set& assets)\n{\n"
	          "\tfor (const ko_asset& a : assets.walk(assets.root())) {\n"
	          "\t\tprintf(\"%s %zu %zu\\n\", set, a.path_length, a.size);\n"
	          "\t\tfwrite(a.path, 1, a.path_length, stdout);\n"
	          "\t\tfwrite(a.data, 1, a.size, stdout);\n\t}\n}\n\n"
	          "int main()\n{\n";
	for (const asset_set& set : sets)
		source += "\tdump(\"" + set_key(set) + "\", " + (set.name.empty() ? "" : set.name + "::") + "ko_assets);\n";
	return source + "}\n";
}

void add_tree(asset_dump& dump, const std::string& key_prefix, const std::string& directory)
{
	for (const std::string& name : list_dir(directory)) {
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
	result.generated = result.run.out.find("Embedding") != std::string::npos;
	result.linked = result.run.out.find("Linking") != std::string::npos;
	return result;
}

asset_dump consumer_project::dumped() const
{
	asset_dump dump;
	std::string out = run_program(root + "/build/dump", {}, root).out;
	for (size_t at = 0; at < out.size();) {
		size_t end = out.find('\n', at);
		size_t first = out.find(' ', at);
		size_t second = first == std::string::npos ? first : out.find(' ', first + 1);
		if (end == std::string::npos || second == std::string::npos || second > end) {
			dump["(unreadable dump)"] = out.substr(at);
			break;
		}
		size_t path_length = std::stoul(out.substr(first + 1, second - first - 1));
		size_t size = std::stoul(out.substr(second + 1, end - second - 1));
		dump[out.substr(at, first - at) + " " + out.substr(end + 1, path_length)] = out.substr(end + 1 + path_length, size);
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

void write_asset_tree(const std::string& directory)
{
	std::string bytes;
	for (int i = 0; i < 3000; ++i)
		bytes += char(i * 7 % 256);
	write_tree_file(directory + "/index.html", "<p>index</p>\n");
	write_tree_file(directory + "/css/site.css", "body { color: red; }\n");
	write_tree_file(directory + "/img/pixels.bin", bytes);
	write_tree_file(directory + "/docs/guide/intro.txt", "intro\n");
	write_tree_file(directory + "/docs/readme.txt", "");
	write_tree_file(directory + "/.hidden", "left out");
	for (const char* name : {"trail space ", "a;b\"c\\d", "x$y#z%w", "\xff.txt", "a\xc3", "-", "con", "linux",
	                         "__LINE__", "all", "tab\tand\nline.txt", "d\xc3\xb6/\xc3\xb6 \xe2\x82\xac.txt", "dir /in.txt"})
		write_tree_file(directory + "/odd/" + name, name);
	std::string deep = directory + "/deep";
	for (char level = 'a'; level < 'a' + 4; ++level)
		deep += "/" + std::string(250, level);
	write_tree_file(deep + "/f.txt", "deep");
}

bool generator_available(const std::string& generator)
{
	return generator != "Ninja" || access("/usr/bin/ninja", X_OK) == 0;
}
