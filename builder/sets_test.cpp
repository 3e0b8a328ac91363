// Asset sets: the files that go in (-x), where their URLs begin (-p), and
// several sets in one program (-n), compiled and run.

#include "testing/support.h"

#include <gtest/gtest.h>

namespace {

// Dotted names (".env", the ".git" directory, "css/.htaccess"), a suffix glob in the attached form
// "-x*.map", a glob with a path, and a bare directory name each keep their files out of the
// header.
TEST(Sets, ExcludedNamesAndPathsStayOut)
{
	temp_dir dir;
	for (const char* path : {"index.html", ".env", ".git/config", "css/.htaccess", "css/site.css", "css/site.css.map",
	                         "docs/guide/x.md", "docs/keep.txt", "node_modules/a.js"})
		write_tree_file(dir / ("www/" + std::string(path)), "x");
	run_result run = run_tool({"-q", "out.cpp", "-d", "www", "-x", ".*", "-x*.map", "-x", "docs/**/*.md", "-x",
	                           "node_modules", "*"},
	                          dir.path());
	EXPECT_EQ(run.status, 0) << run.out;
	std::string header = read_file(dir / "out.h");
	// The ';' keeps the label of site.css.map, which begins with the same words, from counting as
	// site.css.
	for (const char* kept : {"index_html", "css_site_css;", "docs_keep_txt"})
		EXPECT_NE(header.find(kept), std::string::npos) << kept;
	for (const char* left_out : {"env", "git", "htaccess", "map", "x_md", "node_modules"})
		EXPECT_EQ(header.find(left_out), std::string::npos) << left_out;
	// A directive applies to the sources after it, and must have one.
	run_result before = run_tool({"-q", "out.cpp", "-d", "www", ".env", "-x", ".*", "css"}, dir.path());
	EXPECT_EQ(before.status, 0) << before.out;
	EXPECT_NE(read_file(dir / "out.h").find("_env;"), std::string::npos);
	EXPECT_EQ(read_file(dir / "out.h").find("htaccess"), std::string::npos);
	// An -x after the last source has nothing to apply to, so the run fails with status 1.
	EXPECT_EQ(run_tool({"-q", "out.cpp", "-d", "www", "*", "-x", ".*"}, dir.path()).status, 1);
}

// A glob with a '/' anywhere is matched against the path below the source,
// a leading '/' included; one without against each name.
TEST(Sets, AGlobWithASlashIsMatchedAgainstThePath)
{
	temp_dir dir;
	for (const char* path : {"docs/top.md", "src/docs/deep.md", "keep.txt"})
		write_tree_file(dir / ("www/" + std::string(path)), "x");
	struct excluded {
		const char* glob;
		std::vector<const char*> kept; // labels in the header
		std::vector<const char*> left_out;
	};
	// The leading '/' anchors "/docs" at the top, so src/docs stays; bare "docs" matches the name
	// at any depth; "//" matches no path, so nothing is left out.
	for (const excluded& e : std::vector<excluded>{{"/docs", {"deep_md", "keep_txt"}, {"top_md"}},
	                                               {"docs", {"keep_txt"}, {"top_md", "deep_md"}},
	                                               {"/src/docs/*.md", {"top_md", "keep_txt"}, {"deep_md"}},
	                                               {"**/deep.md", {"top_md", "keep_txt"}, {"deep_md"}},
	                                               {"//", {"top_md", "deep_md", "keep_txt"}, {}}}) {
		run_result run = run_tool({"-q", "out.cpp", "-d", "www", "-x", e.glob, "*"}, dir.path());
		ASSERT_EQ(run.status, 0) << run.out;
		std::string header = read_file(dir / "out.h");
		for (const char* kept : e.kept)
			EXPECT_NE(header.find(kept), std::string::npos) << e.glob << ": " << kept;
		for (const char* left_out : e.left_out)
			EXPECT_EQ(header.find(left_out), std::string::npos) << e.glob << ": " << left_out;
	}
}

// The parameter is an extra option before the output name: none for the words form, "-i" or "-i2"
// for the incbin forms.
class Prefix : public testing::TestWithParam<std::string> {};

TEST_P(Prefix, UrlPathsBeginWithIt)
{
	temp_dir dir;
	write_tree_file(dir / "www/index.html", "<p>");
	write_tree_file(dir / "www/img/a.png", "png");
	std::vector<std::string> args = {"-q"};
	if (!GetParam().empty())
		args.push_back(GetParam());
	args.insert(args.end(), {"out.cpp", "-p", "/static/", "-d", "www", "*"});
	ASSERT_EQ(run_tool(args, dir.path()).status, 0);
	std::vector<std::string> code = generated_units(dir, "out");
	std::string out = compile_and_run(dir, code, "#include \"out.h\"\n",
	                                "static void show(const ko_resource& r) {\n"
	                                "\tprintf(\"%s|%s|%s|%s|%.*s\\n\", r.path_root_a, r.path_a, r.path_top_a, r.name_a,\n"
	                                "\t       (int)r.size, r.data);\n}\n"
	                                "int main() { show(ko_res::index_html); show(ko_res::img::img_a_png); }\n");
	// Each record's paths: with the prefix and its leading '/', without that '/', below the
	// top-level directory, and the bare name, then the content.
	EXPECT_EQ(out, "/static/index.html|static/index.html|index.html|index.html|<p>\n"
	               "/static/img/a.png|static/img/a.png|a.png|a.png|png\n");
}

// Test names come from the option: "-i" gives "Incbin", "-i2" gives "Incbin2".
INSTANTIATE_TEST_SUITE_P(Forms, Prefix, testing::Values("", "-i", "-i2"),
                         [](const auto& info) { return info.param.empty() ? std::string("Words") : "Incbin" + info.param.substr(2); });

TEST(Sets, TwoNamedSetsLiveInOneProgram)
{
	temp_dir dir;
	write_tree_file(dir / "site/index.html", "site");
	write_tree_file(dir / "admin/index.html", "admin");
	// The -n name is given apart for one set and attached ("-nadmin") for the other, and the two
	// sets use different forms.
	ASSERT_EQ(run_tool({"-q", "-n", "site", "site.cpp", "-d", "site", "*"}, dir.path()).status, 0);
	ASSERT_EQ(run_tool({"-q", "-i", "-nadmin", "admin.cpp", "-d", "admin", "*"}, dir.path()).status, 0);
	std::string out = compile_and_run(dir, {"site.cpp", "admin.cpp"}, "#include \"site.h\"\n#include \"admin.h\"\n",
	                                "int main() {\n"
	                                "\tsite::ko_res::sort_all();\n"
	                                "\tprintf(\"%s %s\\n\", site::ko_res::all[0]->data, admin::ko_res::index_html.data);\n}\n");
	EXPECT_EQ(out.substr(0, 10), "site admin");
}

TEST(Sets, NameMustBeAFreeIdentifier)
{
	temp_dir dir;
	// A keyword, a leading digit, a hyphen, names beginning ko_res or ko_asset in either case, the
	// predefined macro linux, and names from the C and C++ libraries are all refused.
	for (const char* name : {"new", "1x", "a-b", "ko_res_x", "linux", "ko_asset", "KO_ASSET_DIRECTORY", "uint64_t",
	                         "memcmp", "std"}) {
		run_result run = run_tool({"-n", name, "out.cpp", "-d"}, dir.path());
		EXPECT_EQ(run.status, 1) << name;
		// The message names the refused name and its position, argument 2, after "-n".
		EXPECT_NE(run.out.find("set name [" + std::string(name) + "] at argument 2: a set is named by an identifier"),
		          std::string::npos)
			<< name;
	}
}

} // namespace
