// The CMake package as a user meets it: this build installed into a
// temporary prefix, and a separate project that only does find_package() and
// ko_add_resources(), built with Ninja and with Makefiles again after its
// assets change, serving them with the example server's code.

#include "testing/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string body_of(const std::string& response)
{
	size_t end = response.find("\r\n\r\n");
	return end == std::string::npos ? "" : response.substr(end + 4);
}

// What a build ran, from what it printed.
struct build_steps {
	bool generated = false;     // the tool ran
	bool main_compiled = false; // the user's own source, which includes "pch.h"
	bool resources_compiled = false;
	bool linked = false;
	bool any() const { return generated || main_compiled || resources_compiled || linked; }
};

// A project whose program, examples/serve/main.cpp as main.cpp, serves the
// set in its directory assets/.
constexpr char SITE_PROJECT[] = "cmake_minimum_required(VERSION 3.25)\n"
                                "project(site_server CXX)\n"
                                "set(CMAKE_CXX_STANDARD 20)\n"
                                "find_package(ko_resource_builder REQUIRED)\n"
                                "add_executable(site main.cpp)\n"
                                "ko_add_resources(site assets)\n"
                                "find_package(Threads REQUIRED)\n"
                                "target_link_libraries(site PRIVATE Threads::Threads)\n";

class Package : public testing::TestWithParam<std::string> {
protected:
	void SetUp() override
	{
#if defined(__SANITIZE_ADDRESS__)
		GTEST_SKIP() << "an installed sanitizer build does not link into a plain project";
#endif
		if (GetParam() == "Ninja" && access("/usr/bin/ninja", X_OK) != 0)
			GTEST_SKIP() << "ninja is not installed";
		run_result install = run_program("/usr/bin/cmake", {"--install", KO_BINARY_DIR, "--prefix", dir / "install"},
		                                 dir.path());
		ASSERT_EQ(install.status, 0) << install.out << install.err;
		ASSERT_EQ(mkdir((dir / "project").c_str(), 0755), 0);
		write_file(dir / "project/CMakeLists.txt", SITE_PROJECT);
		write_file(dir / "project/main.cpp", read_file(std::string(KO_SOURCE_DIR) + "/examples/serve/main.cpp"));
		ASSERT_EQ(mkdir((dir / "project/assets").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((dir / "project/assets/sub").c_str(), 0755), 0);
		write_file(dir / "project/assets/index.html", "<p>first</p>\n");
		write_file(dir / "project/assets/sub/data.bin", std::string("\0\1\2\3binary", 10));
		// Names that C++ or the preprocessor reserve, that make one label, that
		// are no UTF-8, or that a build tool reads as syntax.
		ASSERT_EQ(mkdir((dir / "project/assets/static").c_str(), 0755), 0);
		for (const char* name : {"static/new.js", "a-b.js", "a_b.js", "linux", "-", "con", "\xff.txt", "empty.txt",
		                         "a;b\"c\\d e.txt", "trail space "})
			write_file(dir / ("project/assets/" + std::string(name)), name[0] == 'e' ? "" : name);
		run_result configure = run_program(
			"/usr/bin/cmake", {"-S", "project", "-B", "build", "-G", GetParam(), "-DCMAKE_PREFIX_PATH=" + (dir / "install")},
			dir.path());
		ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
	}

	build_steps build()
	{
		run_result result = run_program("/usr/bin/cmake", {"--build", "build"}, dir.path());
		EXPECT_EQ(result.status, 0) << result.out << result.err;
		last_output = result.out;
		build_steps steps;
		std::istringstream lines(result.out);
		for (std::string line; std::getline(lines, line);) {
			steps.generated |= line.find("Embedding") != std::string::npos;
			steps.main_compiled |= line.find("Building CXX object CMakeFiles/site.dir/main.cpp.o") != std::string::npos;
			steps.resources_compiled |= line.find("resources.cpp.o") != std::string::npos;
			steps.linked |= line.find("Linking") != std::string::npos;
		}
		return steps;
	}

	int build_status()
	{
		return run_program("/usr/bin/cmake", {"--build", "build"}, dir.path()).status;
	}

	std::string fetch(const std::string& path, const std::string& fields = "")
	{
		server_process server(dir / "build/site", {"0"}, dir.path());
		return http_exchange(server.port(),
		                     "GET " + path + " HTTP/1.1\r\nHost: site\r\n" + fields + "Connection: close\r\n\r\n");
	}

	temp_dir dir;
	std::string last_output;
};

TEST_P(Package, ProjectServesItsAssetsAndRebuildsWhatChanged)
{
	// What a user needs is installed, and the project's own library is not.
	EXPECT_TRUE(exists(dir / "install/include/ko_resource_builder/consumer/ko_assets.h"));
	EXPECT_EQ(list_dir(dir / "install/include/ko_resource_builder"), std::vector<std::string>{"consumer"});
	EXPECT_FALSE(exists(dir / "install/lib/libko_resource_builder_lib.a"));
	build_steps first = build();
	EXPECT_TRUE(first.generated && first.main_compiled && first.linked);
	EXPECT_EQ(body_of(fetch("/sub/data.bin")), std::string("\0\1\2\3binary", 10));
	EXPECT_EQ(body_of(fetch("/")), "<p>first</p>\n");
	for (const char* name : {"static/new.js", "a-b.js", "a_b.js", "-", "con"})
		EXPECT_EQ(body_of(fetch(std::string("/") + name)), name);
	EXPECT_EQ(body_of(fetch("/a;b%22c%5Cd%20e.txt")), "a;b\"c\\d e.txt");
	EXPECT_EQ(body_of(fetch("/trail%20space%20")), "trail space ");
	EXPECT_FALSE(build().any()) << "nothing changed: nothing runs\n" << last_output;

	// An edit: its data again, and nothing that includes "pch.h".
	write_file(dir / "project/assets/index.html", "<p>second</p>\n");
	build_steps edit = build();
	EXPECT_TRUE(edit.generated && edit.resources_compiled && edit.linked);
	EXPECT_FALSE(edit.main_compiled) << "the header did not change";
	EXPECT_EQ(body_of(fetch("/index.html")), "<p>second</p>\n");
	EXPECT_FALSE(build().any()) << last_output;

	// An asset that arrives with an old time, as a copy that keeps it would.
	write_file(dir / "project/assets/sub/old.txt", "old but new here");
	timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, (dir / "project/assets/sub/old.txt").c_str(), long_ago, 0), 0);
	// Names that come and go change the records, not what "pch.h" declares:
	// the program's own source is not compiled again.
	build_steps added = build();
	EXPECT_TRUE(added.generated) << "an added asset";
	EXPECT_FALSE(added.main_compiled) << last_output;
	EXPECT_EQ(body_of(fetch("/sub/old.txt")), "old but new here");

	ASSERT_EQ(rename((dir / "project/assets/sub/old.txt").c_str(), (dir / "project/assets/sub/new.txt").c_str()), 0);
	build_steps renamed = build();
	EXPECT_TRUE(renamed.generated) << "a renamed asset";
	EXPECT_FALSE(renamed.main_compiled) << last_output;
	EXPECT_EQ(body_of(fetch("/sub/new.txt")), "old but new here");
	EXPECT_EQ(fetch("/sub/old.txt").substr(0, 22), "HTTP/1.1 404 Not Found");

	ASSERT_EQ(unlink((dir / "project/assets/sub/data.bin").c_str()), 0);
	EXPECT_TRUE(build().generated) << "a removed asset";
	EXPECT_EQ(fetch("/sub/data.bin").substr(0, 22), "HTTP/1.1 404 Not Found");
	EXPECT_FALSE(build().any()) << "a removed asset is no dependency any more\n" << last_output;

	// Without its assets the program does not build, not even the second time.
	ASSERT_EQ(rename((dir / "project/assets").c_str(), (dir / "project/gone").c_str()), 0);
	EXPECT_NE(build_status(), 0);
	EXPECT_NE(build_status(), 0);
}

// The set's generated units: its data parts and the table.
std::vector<std::string> generated_units(const std::string& directory)
{
	std::vector<std::string> units;
	for (const std::string& name : list_dir(directory))
		if (name.rfind("resources.", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0
		    && name != "resources.cpp")
			units.push_back(name);
	return units;
}

std::vector<std::string> units_of(unsigned parts)
{
	std::vector<std::string> units;
	for (unsigned k = 0; k < parts; ++k)
		units.push_back("resources.data" + std::to_string(k) + ".cpp");
	units.push_back("resources.table.cpp");
	std::sort(units.begin(), units.end());
	return units;
}

// The number of data parts follows the set: the tool writes the number it
// asks for into resources.parts, and the build after it embeds the set in
// that many, with no part of the old number left over or missing. The file
// is written here as a run over a larger set would write it.
TEST_P(Package, ThePartCountFollowsTheSetAndLeavesNoPartBehind)
{
	std::string set = dir / "build/ko_resources/site";
	build();
	EXPECT_EQ(generated_units(set), units_of(8));
	EXPECT_EQ(read_file(set + "/resources.parts"), "8\n") << "one part per 1,500 files, at least 8";

	write_file(set + "/resources.parts", "11\n");
	build_steps grown = build();
	EXPECT_TRUE(grown.generated && grown.linked) << last_output;
	EXPECT_EQ(generated_units(set), units_of(11));
	EXPECT_EQ(body_of(fetch("/sub/data.bin")), std::string("\0\1\2\3binary", 10));
	EXPECT_EQ(body_of(fetch("/static/new.js")), "static/new.js");

	// That run saw the few files there are, and asked for 8 again.
	EXPECT_EQ(read_file(set + "/resources.parts"), "8\n");
	build_steps shrunk = build();
	EXPECT_TRUE(shrunk.generated && shrunk.linked) << last_output;
	EXPECT_EQ(generated_units(set), units_of(8));
	EXPECT_EQ(body_of(fetch("/index.html")), "<p>first</p>\n");
	EXPECT_FALSE(build().any()) << last_output;
}

// A Debug build serves the set from its directory: an edit, an added and a
// removed file show on the running server's next response, and the build
// has nothing to do for them. Any build serves the directory that the
// set's environment variable names.
TEST_P(Package, DebugBuildServesEditedAssetsWithNoRebuild)
{
	write_file(dir / "project/CMakeLists.txt",
	           "cmake_minimum_required(VERSION 3.25)\n"
	           "project(site_server CXX)\n"
	           "set(CMAKE_CXX_STANDARD 20)\n"
	           "find_package(ko_resource_builder REQUIRED)\n"
	           "add_executable(site main.cpp)\n"
	           "ko_add_resources(site assets FALLBACK /index.html ERROR_PAGES 404=/404.html CACHE \"*.txt=no-store\")\n"
	           "find_package(Threads REQUIRED)\n"
	           "target_link_libraries(site PRIVATE Threads::Threads)\n");
	write_file(dir / "project/assets/404.html", "<p>no such page</p>\n");
	run_result configure = run_program("/usr/bin/cmake", {"-S", "project", "-B", "build", "-DCMAKE_BUILD_TYPE=Debug"},
	                                   dir.path());
	ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
	EXPECT_TRUE(build().linked);
	{
		server_process server(dir / "build/site", {"0"}, dir.path());
		auto get = [&](const std::string& path) {
			return http_exchange(server.port(), "GET " + path + " HTTP/1.1\r\nHost: site\r\nConnection: close\r\n\r\n");
		};
		EXPECT_EQ(body_of(get("/")), "<p>first</p>\n");
		write_file(dir / "project/assets/index.html", "<p>second</p>\n");
		write_file(dir / "project/assets/sub/added.txt", "added");
		ASSERT_EQ(unlink((dir / "project/assets/sub/data.bin").c_str()), 0);
		EXPECT_EQ(body_of(get("/")), "<p>second</p>\n");
		std::string added = get("/sub/added.txt");
		EXPECT_EQ(body_of(added), "added");
		EXPECT_NE(added.find("Cache-Control: no-store\r\n"), std::string::npos) << added;
		EXPECT_EQ(get("/sub/data.bin").substr(0, 22), "HTTP/1.1 404 Not Found");
		EXPECT_EQ(body_of(get("/sub/data.bin")), "<p>no such page</p>\n");
		// The set's fallback, for a browser's request of an app's route.
		std::string route = http_exchange(server.port(), "GET /app/route HTTP/1.1\r\nHost: site\r\n"
		                                                 "Accept: text/html\r\nConnection: close\r\n\r\n");
		EXPECT_EQ(body_of(route), "<p>second</p>\n");
	}
	EXPECT_FALSE(build().any()) << "the assets are no input of a Debug build\n" << last_output;

	// A Release build embeds them, and serves another directory when told.
	configure = run_program("/usr/bin/cmake", {"-S", "project", "-B", "build", "-DCMAKE_BUILD_TYPE=Release"}, dir.path());
	ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
	EXPECT_TRUE(build().generated);
	EXPECT_EQ(body_of(fetch("/")), "<p>second</p>\n");
	write_tree_file(dir / "elsewhere/index.html", "<p>elsewhere</p>\n");
	setenv("KO_ASSETS_DIR", (dir / "elsewhere").c_str(), 1);
	std::string elsewhere = fetch("/");
	unsetenv("KO_ASSETS_DIR");
	EXPECT_EQ(body_of(elsewhere), "<p>elsewhere</p>\n");
	EXPECT_EQ(body_of(fetch("/")), "<p>second</p>\n");
}

TEST_P(Package, ProgramsOwnSourcesWaitForNoEmbedding)
{
	if (GetParam() != "Ninja")
		GTEST_SKIP() << "other generators build the set's target first";
	// What Ninja runs before it compiles main.cpp: its compile alone.
	run_result commands =
		run_program("/usr/bin/ninja", {"-C", "build", "-t", "commands", "CMakeFiles/site.dir/main.cpp.o"}, dir.path());
	ASSERT_EQ(commands.status, 0) << commands.err;
	EXPECT_EQ(commands.out.find("ko_compress"), std::string::npos) << commands.out;
	EXPECT_EQ(commands.out.find("ko_resource_builder -q"), std::string::npos) << commands.out;
	EXPECT_NE(commands.out.find("main.cpp"), std::string::npos) << commands.out;
	// The set's objects are still inputs of the program's link.
	run_result link = run_program("/usr/bin/ninja", {"-C", "build", "-t", "commands", "site"}, dir.path());
	EXPECT_NE(link.out.find("ko_resource_builder"), std::string::npos) << link.out;
}

TEST_P(Package, AssetsThatATargetWritesAreEmbeddedByTheBuildThatRanIt)
{
	// A frontend's build as a target that writes dist/ from src/ at every build.
	write_file(dir / "project/CMakeLists.txt",
	           "cmake_minimum_required(VERSION 3.25)\n"
	           "project(site_server CXX)\n"
	           "set(CMAKE_CXX_STANDARD 20)\n"
	           "find_package(ko_resource_builder REQUIRED)\n"
	           "add_custom_target(frontend COMMAND \"${CMAKE_COMMAND}\" -E copy_directory \"${CMAKE_SOURCE_DIR}/src\"\n"
	           "                  \"${CMAKE_SOURCE_DIR}/dist\")\n"
	           "add_executable(site main.cpp)\n"
	           "ko_add_resources(site dist DEPENDS frontend)\n"
	           "find_package(Threads REQUIRED)\n"
	           "target_link_libraries(site PRIVATE Threads::Threads)\n");
	ASSERT_EQ(mkdir((dir / "project/src").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((dir / "project/dist").c_str(), 0755), 0);
	write_file(dir / "project/src/app.js", "let v = 1;\n");
	write_file(dir / "project/dist/app.js", "let v = 0;\n"); // what an earlier frontend build left
	EXPECT_TRUE(build().generated);
	EXPECT_EQ(body_of(fetch("/app.js")), "let v = 1;\n");
	for (int edit = 2; edit <= 3; ++edit) {
		write_file(dir / "project/src/app.js", "let v = " + std::to_string(edit) + ";\n");
		write_file(dir / "project/src/added" + std::to_string(edit) + ".js", "added");
		EXPECT_TRUE(build().generated);
		EXPECT_EQ(body_of(fetch("/app.js")), "let v = " + std::to_string(edit) + ";\n") << "one build after the edit";
		EXPECT_EQ(body_of(fetch("/added" + std::to_string(edit) + ".js")), "added");
	}
}

// A single-page app: a browser's deep link gets the app, a missing file the
// 404 page, hashed names are cached for good; and a policy edited in
// CMakeLists.txt is the next build's.
TEST_P(Package, ASinglePageAppIsServedByThePolicyGivenInCMake)
{
	auto project = [&](const std::string& fallback) {
		write_file(dir / "project/CMakeLists.txt",
		           "cmake_minimum_required(VERSION 3.25)\n"
		           "project(site_server CXX)\n"
		           "set(CMAKE_CXX_STANDARD 20)\n"
		           "find_package(ko_resource_builder REQUIRED)\n"
		           "add_executable(site main.cpp)\n"
		           "ko_add_resources(site dist " + fallback + " FALLBACK_EXCLUDE \"/api/**\" ERROR_PAGES 404=/404.html\n"
		           "  CACHE_HASHED \"public, max-age=31536000, immutable\" CACHE \"*.html=no-cache\")\n"
		           "find_package(Threads REQUIRED)\n"
		           "target_link_libraries(site PRIVATE Threads::Threads)\n");
	};
	project("FALLBACK /index.html");
	ASSERT_EQ(mkdir((dir / "project/dist").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((dir / "project/dist/assets").c_str(), 0755), 0);
	write_file(dir / "project/dist/index.html", "<div id=root></div>\n");
	write_file(dir / "project/dist/404.html", "<h1>Not here</h1>\n");
	write_file(dir / "project/dist/assets/index-D1xQ_pb9.js", "render();\n");
	EXPECT_TRUE(build().generated);
	const std::string browser = "Accept: text/html,*/*;q=0.8\r\n";
	std::string route = fetch("/about/team", browser);
	EXPECT_EQ(route.substr(0, 15), "HTTP/1.1 200 OK");
	EXPECT_EQ(body_of(route), "<div id=root></div>\n");
	EXPECT_NE(route.find("Cache-Control: no-cache\r\n"), std::string::npos) << route;
	std::string api = fetch("/api/users", browser);
	EXPECT_EQ(api.substr(0, 22), "HTTP/1.1 404 Not Found");
	EXPECT_EQ(body_of(api), "<h1>Not here</h1>\n");
	std::string bundle = fetch("/assets/index-D1xQ_pb9.js");
	EXPECT_NE(bundle.find("Cache-Control: public, max-age=31536000, immutable\r\n"), std::string::npos) << bundle;

	project("");
	EXPECT_TRUE(build().generated) << "a policy edited is embedded again";
	EXPECT_EQ(body_of(fetch("/about/team", browser)), "<h1>Not here</h1>\n");
	EXPECT_FALSE(build().any()) << last_output;
}

// Installs this build into <dir>/install, then configures <dir>/project
// against it (with Ninja where it is there) and builds it: the result of
// the first step that failed, or of the build.
run_result install_and_build(const temp_dir& dir)
{
	run_result install = run_program("/usr/bin/cmake", {"--install", KO_BINARY_DIR, "--prefix", dir / "install"},
	                                 dir.path());
	if (install.status != 0)
		return install;
	std::string generator = access("/usr/bin/ninja", X_OK) == 0 ? "Ninja" : "Unix Makefiles";
	run_result configure = run_program(
		"/usr/bin/cmake", {"-S", "project", "-B", "build", "-G", generator, "-DCMAKE_PREFIX_PATH=" + (dir / "install")},
		dir.path());
	if (configure.status != 0)
		return configure;
	return run_program("/usr/bin/cmake", {"--build", "build"}, dir.path());
}

// Two static libraries, each with a named set of its own, linked into one
// program; a third library whose set takes a name already taken.
TEST(PackageSets, TwoLibrariesServeTheirOwnSetsAndOneNameTwiceFailsToLink)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "an installed sanitizer build does not link into a plain project";
#endif
	temp_dir dir;
	write_tree_file(dir / "project/CMakeLists.txt",
	                "cmake_minimum_required(VERSION 3.25)\n"
	                "project(two_sets CXX)\n"
	                "set(CMAKE_CXX_STANDARD 20)\n"
	                "find_package(ko_resource_builder REQUIRED)\n"
	                "add_library(site STATIC site.cpp)\n"
	                "ko_add_resources(site site_assets NAMESPACE site PREFIX /static EXCLUDE *.map docs/**\n"
	                "                 MIME_TYPES \"txt=text/plain; charset=utf-8\")\n"
	                "add_library(admin STATIC admin.cpp)\n"
	                "ko_add_resources(admin admin_assets NAMESPACE admin)\n"
	                "add_executable(server main.cpp)\n"
	                "target_link_libraries(server PRIVATE site admin)\n"
	                "add_library(other_admin STATIC other_admin.cpp)\n"
	                "ko_add_resources(other_admin admin_assets NAMESPACE admin)\n"
	                "add_executable(clashing EXCLUDE_FROM_ALL main.cpp)\n"
	                "target_link_libraries(clashing PRIVATE site admin other_admin)\n");
	const char* lookup = "(const char* path)\n{\n"
	                     "\tconst ko_asset* a = %s::ko_assets.find(path);\n"
	                     "\treturn a ? std::string(a->content_type) + (a->gzip.data ? \" gz \" : \" \") + std::string(a->data, a->size) : \"-\";\n}\n";
	char source[512];
	for (const char* set : {"site", "admin"}) {
		snprintf(source, sizeof source, lookup, set);
		write_file(dir / ("project/" + std::string(set) + ".cpp"),
		           "#include \"" + std::string(set) + ".h\"\n#include <string>\nstd::string " + set + "_find" + source);
	}
	write_file(dir / "project/other_admin.cpp", "int other_admin() { return 1; }\n");
	// The program names a library's set itself, as well as through the library.
	write_file(dir / "project/main.cpp",
	           "#include \"admin.h\"\n#include <cstdio>\n#include <string>\n"
	           "std::string site_find(const char*);\nstd::string admin_find(const char*);\n"
	           "int main()\n{\n"
	           "\tfor (const char* path : {\"/static/index.html\", \"/static/notes.txt\", \"/static/app.js.map\",\n"
	           "\t                         \"/static/.env\", \"/static/.git/config\", \"/static/docs/a.md\", \"/index.html\"})\n"
	           "\t\tprintf(\"%s %s\\n\", site_find(path).c_str(), admin_find(path).c_str());\n"
	           "\tprintf(\"%zu in admin\\n\", admin::ko_assets.size());\n}\n");
	std::string page;
	for (int i = 0; i < 40; ++i)
		page += "<p>the site's page</p>\n";
	write_tree_file(dir / "project/site_assets/index.html", page);
	write_tree_file(dir / "project/site_assets/notes.txt", "notes");
	write_tree_file(dir / "project/site_assets/app.js.map", "{}");
	write_tree_file(dir / "project/site_assets/.env", "SECRET=1");
	write_tree_file(dir / "project/site_assets/.git/config", "[core]");
	write_tree_file(dir / "project/site_assets/docs/a.md", "# a");
	write_tree_file(dir / "project/admin_assets/index.html", "admin");

	run_result built = install_and_build(dir);
	ASSERT_EQ(built.status, 0) << built.out << built.err;
	std::string page_line = "text/html; charset=utf-8" + std::string(exists(dir / "install/bin/ko_compress") ? " gz " : " ") + page;
	EXPECT_EQ(run_program(dir / "build/server", {}, dir.path()).out,
	          page_line + " -\n"
	                      "text/plain; charset=utf-8 notes -\n"
	                      "- -\n- -\n- -\n- -\n"
	                      "- text/html; charset=utf-8 admin\n"
	                      "1 in admin\n");

	run_result clashing = run_program("/usr/bin/cmake", {"--build", "build", "--target", "clashing"}, dir.path());
	EXPECT_NE(clashing.status, 0);
	EXPECT_NE((clashing.out + clashing.err).find("multiple definition of `ko_resource_set_named_admin'"),
	          std::string::npos)
		<< clashing.out << clashing.err;

	// One target, one name twice: said at configure time.
	write_file(dir / "project/CMakeLists.txt",
	           read_file(dir / "project/CMakeLists.txt") + "ko_add_resources(admin admin_assets NAMESPACE admin)\n");
	run_result twice = run_program("/usr/bin/cmake", {"build"}, dir.path());
	EXPECT_NE(twice.status, 0);
	EXPECT_NE(twice.err.find("admin already holds a set named admin"), std::string::npos) << twice.err;
}

// One target with several sets of different names (in a static library
// too), and arguments that hold a ';' where CMake's lists split. RECORDS
// declares the records too, for the sources that name them.
TEST(PackageSets, OneTargetHoldsSeveralSetsAndAPrefixKeepsItsSemicolon)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "an installed sanitizer build does not link into a plain project";
#endif
	temp_dir dir;
	write_tree_file(dir / "project/CMakeLists.txt",
	                "cmake_minimum_required(VERSION 3.25)\n"
	                "project(sets CXX)\n"
	                "set(CMAKE_CXX_STANDARD 20)\n"
	                "find_package(ko_resource_builder REQUIRED)\n"
	                "add_library(both STATIC both.cpp)\n"
	                "ko_add_resources(both one NAMESPACE one PREFIX \"/v1;x\")\n"
	                "ko_add_resources(both two NAMESPACE two RECORDS)\n"
	                "set(KO_COMPRESS_CACHE \"${CMAKE_BINARY_DIR}/three_cache\")\n"
	                "ko_add_resources(both three RECORDS)\n"
	                "add_executable(server main.cpp)\n"
	                "target_link_libraries(server PRIVATE both)\n");
	write_file(dir / "project/both.cpp",
	           "#include \"one.h\"\n#include \"two.h\"\n#include \"pch.h\"\n#include <string>\n"
	           "std::string find_all(const char* path)\n{\n"
	           "\tstd::string found;\n"
	           "\tfor (const ko_asset_set* set : {&one::ko_assets, &two::ko_assets, &ko_assets}) {\n"
	           "\t\tconst ko_asset* a = set->find(path);\n"
	           "\t\tfound += a ? std::string(a->data, a->size) : \"-\";\n\t}\n"
	           "\treturn found;\n}\n"
	           "std::string records()\n{\n"
	           "\treturn std::string(two::ko_res::b_txt.data, two::ko_res::b_txt.size)\n"
	           "\t\t+ (ko_res_find(\"/c.txt\") == &ko_res::c_txt ? \" found\" : \" lost\");\n}\n");
	write_file(dir / "project/main.cpp",
	           "#include <cstdio>\n#include <string>\nstd::string find_all(const char*);\nstd::string records();\n"
	           "int main()\n{\n"
	           "\tfor (const char* path : {\"/v1;x/a.txt\", \"/b.txt\", \"/c.txt\", \"/x/a.txt\"})\n"
	           "\t\tprintf(\"%s\\n\", find_all(path).c_str());\n"
	           "\tprintf(\"%s\\n\", records().c_str());\n}\n");
	write_tree_file(dir / "project/one/a.txt", "1");
	write_tree_file(dir / "project/one/x/a.txt", "stray");
	write_tree_file(dir / "project/two/b.txt", "2");
	write_tree_file(dir / "project/three/c.txt", "3");

	run_result built = install_and_build(dir);
	ASSERT_EQ(built.status, 0) << built.out << built.err;
	EXPECT_EQ(run_program(dir / "build/server", {}, dir.path()).out, "1--\n-2-\n--3\n---\n2 found\n");
	// The cache that the variable names holds the copies of its set alone:
	// c.txt's, of each coding.
	if (exists(dir / "install/bin/ko_compress")) {
		size_t entries = 0;
		std::error_code error;
		for (std::filesystem::directory_iterator entry(dir / "build/three_cache", error), end; !error && entry != end;
		     entry.increment(error))
			++entries;
		EXPECT_EQ(entries, 3u); // gzip, brotli, zstd
	}
}

// A build directory inside the tree that is embedded, as when a project
// embeds its own directory: left out, so that the second build, and every
// one after it, has nothing to do.
TEST(PackageTree, ABuildDirectoryInsideTheTreeIsLeftOut)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "an installed sanitizer build does not link into a plain project";
#endif
	temp_dir dir;
	ASSERT_EQ(run_program("/usr/bin/cmake", {"--install", KO_BINARY_DIR, "--prefix", dir / "install"}, dir.path()).status,
	          0);
	write_tree_file(dir / "project/CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\n"
	                                                "project(own CXX)\n"
	                                                "find_package(ko_resource_builder REQUIRED)\n"
	                                                "add_executable(lister main.cpp)\n"
	                                                "ko_add_resources(lister ${CMAKE_CURRENT_SOURCE_DIR})\n");
	write_file(dir / "project/main.cpp", "#include \"pch.h\"\n#include <cstdio>\n"
	                                     "int main()\n{\n"
	                                     "\tfor (const ko_asset& a : ko_assets)\n\t\tprintf(\"%s\\n\", a.path);\n}\n");
	write_tree_file(dir / "project/www/a.txt", "a");
	std::string generator = access("/usr/bin/ninja", X_OK) == 0 ? "Ninja" : "Unix Makefiles";
	run_result configured = run_program("/usr/bin/cmake", {"-S", "project", "-B", "project/build", "-G", generator,
	                                                       "-DCMAKE_PREFIX_PATH=" + (dir / "install")},
	                                    dir.path());
	ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
	for (int build = 1; build <= 3; ++build) {
		run_result built = run_program("/usr/bin/cmake", {"--build", "project/build"}, dir.path());
		ASSERT_EQ(built.status, 0) << "build " << build << "\n" << built.out << built.err;
		if (build > 1) {
			EXPECT_EQ(built.out.find("Embedding"), std::string::npos) << "build " << build << "\n" << built.out;
		}
	}
	EXPECT_EQ(run_program(dir / "project/build/lister", {}, dir.path()).out, "CMakeLists.txt\nmain.cpp\nwww/a.txt\n");
}

// With a multi-configuration generator the Debug configuration serves the
// set from its directory and the Release one embeds it, from one build tree.
TEST(PackageLive, MultiConfigurationDebugServesTheDirectoryAndReleaseEmbeds)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "an installed sanitizer build does not link into a plain project";
#endif
	if (access("/usr/bin/ninja", X_OK) != 0)
		GTEST_SKIP() << "ninja is not installed";
	temp_dir dir;
	ASSERT_EQ(run_program("/usr/bin/cmake", {"--install", KO_BINARY_DIR, "--prefix", dir / "install"}, dir.path()).status,
	          0);
	write_tree_file(dir / "project/CMakeLists.txt", SITE_PROJECT);
	write_file(dir / "project/main.cpp", read_file(std::string(KO_SOURCE_DIR) + "/examples/serve/main.cpp"));
	write_tree_file(dir / "project/assets/index.html", "<p>first</p>\n");
	run_result configured = run_program("/usr/bin/cmake", {"-S", "project", "-B", "build", "-G", "Ninja Multi-Config",
	                                                       "-DCMAKE_PREFIX_PATH=" + (dir / "install")},
	                                    dir.path());
	ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
	for (const char* config : {"Debug", "Release"}) {
		run_result built = run_program("/usr/bin/cmake", {"--build", "build", "--config", config}, dir.path());
		ASSERT_EQ(built.status, 0) << config << "\n" << built.out << built.err;
	}
	server_process debug(dir / "build/Debug/site", {"0"}, dir.path());
	server_process release(dir / "build/Release/site", {"0"}, dir.path());
	auto get = [](const server_process& server) {
		return body_of(http_exchange(server.port(), "GET / HTTP/1.1\r\nHost: site\r\nConnection: close\r\n\r\n"));
	};
	write_file(dir / "project/assets/index.html", "<p>second</p>\n");
	EXPECT_EQ(get(debug), "<p>second</p>\n");
	EXPECT_EQ(get(release), "<p>first</p>\n");
}

INSTANTIATE_TEST_SUITE_P(Generators, Package, testing::Values("Ninja", "Unix Makefiles"),
                         [](const auto& info) { return info.param == "Ninja" ? "Ninja" : "Makefiles"; });

} // namespace
