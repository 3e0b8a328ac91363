// The CMake package as a user meets it: this build installed into a
// temporary prefix, and a separate project that only does find_package() and
// ko_add_resources(), built again after its assets change, serving them with
// the example server's code.

#include "testing/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

timespec modified(const std::string& path)
{
	struct stat status = {};
	stat(path.c_str(), &status);
	return status.st_mtim;
}

bool same_time(timespec a, timespec b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string body_of(const std::string& response)
{
	size_t end = response.find("\r\n\r\n");
	return end == std::string::npos ? "" : response.substr(end + 4);
}

class Package : public testing::Test {
protected:
	void SetUp() override
	{
#if defined(__SANITIZE_ADDRESS__)
		GTEST_SKIP() << "an installed sanitizer build does not link into a plain project";
#endif
		run_result install = run_program("/usr/bin/cmake", {"--install", KO_BINARY_DIR, "--prefix", dir / "install"},
		                                 dir.path());
		ASSERT_EQ(install.status, 0) << install.out << install.err;
		ASSERT_EQ(mkdir((dir / "project").c_str(), 0755), 0);
		write_file(dir / "project/CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\n"
		                                           "project(site_server CXX)\n"
		                                           "set(CMAKE_CXX_STANDARD 20)\n"
		                                           "find_package(ko_resource_builder REQUIRED)\n"
		                                           "add_executable(site main.cpp)\n"
		                                           "ko_add_resources(site assets)\n"
		                                           "target_link_libraries(site PRIVATE ko_resource_builder::library)\n");
		write_file(dir / "project/main.cpp", read_file(std::string(KO_SOURCE_DIR) + "/examples/serve/main.cpp"));
		ASSERT_EQ(mkdir((dir / "project/assets").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((dir / "project/assets/sub").c_str(), 0755), 0);
		write_file(dir / "project/assets/index.html", "<p>first</p>\n");
		write_file(dir / "project/assets/sub/data.bin", std::string("\0\1\2\3binary", 10));
		// Names that C++ or the preprocessor reserve, that make one label, or
		// that are no UTF-8.
		ASSERT_EQ(mkdir((dir / "project/assets/static").c_str(), 0755), 0);
		for (const char* name : {"static/new.js", "a-b.js", "a_b.js", "linux", "-", "con", "\xff.txt", "empty.txt"})
			write_file(dir / ("project/assets/" + std::string(name)), name[0] == 'e' ? "" : name);
		run_result configure = run_program(
			"/usr/bin/cmake", {"-S", "project", "-B", "build", "-DCMAKE_PREFIX_PATH=" + (dir / "install")}, dir.path());
		ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
	}

	// Builds; true when the resources were generated again.
	bool build()
	{
		timespec before = modified(generated);
		run_result result = run_program("/usr/bin/cmake", {"--build", "build"}, dir.path());
		EXPECT_EQ(result.status, 0) << result.out << result.err;
		return !same_time(before, modified(generated));
	}

	int build_status()
	{
		return run_program("/usr/bin/cmake", {"--build", "build"}, dir.path()).status;
	}

	std::string fetch(const std::string& path)
	{
		server_process server(dir / "build/site", {"0"}, dir.path());
		return http_exchange(server.port(), "GET " + path + " HTTP/1.1\r\n\r\n");
	}

	temp_dir dir;
	std::string generated = dir / "build/ko_resources/site/resources.cpp";
};

TEST_F(Package, ProjectServesItsAssetsAndRegeneratesOnlyWhenTheyChange)
{
	EXPECT_TRUE(build());
	EXPECT_EQ(body_of(fetch("/sub/data.bin")), std::string("\0\1\2\3binary", 10));
	EXPECT_EQ(body_of(fetch("/")), "<p>first</p>\n");
	for (const char* name : {"static/new.js", "a-b.js", "a_b.js", "-", "con"})
		EXPECT_EQ(body_of(fetch("/" + std::string(name))), name);
	EXPECT_FALSE(build()) << "nothing changed, nothing is generated";

	write_file(dir / "project/assets/index.html", "<p>second</p>\n");
	EXPECT_TRUE(build()) << "a changed asset";
	EXPECT_EQ(body_of(fetch("/index.html")), "<p>second</p>\n");

	// An asset that arrives with an old time, as a copy that keeps it would.
	write_file(dir / "project/assets/sub/old.txt", "old but new here");
	timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, (dir / "project/assets/sub/old.txt").c_str(), long_ago, 0), 0);
	EXPECT_TRUE(build()) << "an added asset";
	EXPECT_EQ(body_of(fetch("/sub/old.txt")), "old but new here");

	ASSERT_EQ(unlink((dir / "project/assets/sub/data.bin").c_str()), 0);
	EXPECT_TRUE(build()) << "a removed asset";
	EXPECT_EQ(fetch("/sub/data.bin").substr(0, 22), "HTTP/1.1 404 Not Found");
	EXPECT_FALSE(build());

	// Without its assets the program does not build, not even the second time.
	ASSERT_EQ(rename((dir / "project/assets").c_str(), (dir / "project/gone").c_str()), 0);
	EXPECT_NE(build_status(), 0);
	EXPECT_NE(build_status(), 0);
}

} // namespace
