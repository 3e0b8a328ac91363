/*
 * Checks that an asset set served live from a directory answers like the set generated from the
 * same tree, and that it follows changes to the tree. The first test builds the embedded set with
 * the generator tool, then compiles SAME_ANSWERS against it; that program prints each answer from
 * both sets, and the test compares the printed lines. The in-process tests serve a static set live
 * from a temporary directory, change the tree, and check what the next get() returns. The last
 * test also checks that a ko_asset_hold or a held lookup keeps its table alive, and that tables
 * nobody holds are released.
 */
#include "consumer/ko_live_assets.h"
#include "consumer/ko_respond.h"

#include "testing/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// The fixture tree: text in several encodings and types, a binary file, an
// empty one, a directory with an index, names to escape, and files that the
// set's rules leave out (a dot file, *.log, the drafts directory).
void write_fixture(const std::string& root)
{
	// Both pages hold the same word, once as UTF-8 and once as a single Latin-1 byte, so the two
	// sets must agree on how a text file that is not UTF-8 is typed and encoded.
	write_tree_file(root + "/index.html", "<p>caf\xC3\xA9</p>");
	write_tree_file(root + "/latin.html", "<p>caf\xE9</p>");
	write_tree_file(root + "/css/site.css", "body { color: #333 }");
	write_tree_file(root + "/js/app.js", "export const a = 1;");
	write_tree_file(root + "/js/app.js.map", "{\"version\":3}");
	// The length is passed explicitly because the bytes contain NULs, and the const char*
	// constructor would stop at the first one; the same holds for utf16.txt below.
	write_tree_file(root + "/img/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
	write_tree_file(root + "/docs/index.html", "<h1>docs</h1>");
	write_tree_file(root + "/docs/notes.TXT", "plain");
	// The file begins with a UTF-8 byte order mark.
	write_tree_file(root + "/bom.txt", "\xEF\xBB\xBFwith a mark");
	write_tree_file(root + "/utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
	write_tree_file(root + "/LICENSE", "MIT");
	write_tree_file(root + "/empty.txt", "");
	write_tree_file(root + "/a b.txt", "spaced");
	write_tree_file(root + "/.hidden", "secret");
	write_tree_file(root + "/debug.log", "log");
	write_tree_file(root + "/drafts/a.txt", "draft");
	// Every file that is served gets one fixed modification time, so Last-Modified and the
	// record's date fields come out the same for the generator and for the live set. The excluded
	// files are never served, so they are left alone.
	timespec times[2] = {{1772874487, 0}, {1772874487, 0}}; // Sat, 07 Mar 2026 09:08:07 GMT
	for (const char* path : {"index.html", "latin.html", "css/site.css", "js/app.js", "js/app.js.map", "img/logo.png",
	                         "docs/index.html", "docs/notes.TXT", "bom.txt", "utf16.txt", "LICENSE", "empty.txt",
	                         "a b.txt"})
		utimensat(AT_FDCWD, (root + "/" + path).c_str(), times, 0);
}

// A program that answers the same requests from the embedded set and from
// a set served live from the same tree (through the set's environment
// variable, which wins over the directory given), and prints each answer:
// a line "E ..." and a line "L ...".
const char* const SAME_ANSWERS = R"(
#include "consumer/ko_live_assets.h"
#include "consumer/ko_respond.h"
#include <stdlib.h>
#include <string>

static std::string shown(const ko_response& r, bool head)
{
	std::string out = std::to_string(r.status);
	ko_response_headers(r, [&](std::string_view name, std::string_view value) {
		out.append(" | ").append(name).append(": ").append(value);
	});
	out += " | ";
	if (!head && r.status != 304)
		for (uint64_t i = 0; i < r.content_length; ++i) {
			char byte[8];
			snprintf(byte, sizeof byte, "%02x", (unsigned char)r.content[i]);
			out += byte;
		}
	if (r.asset) {
		const ko_resource* record = r.asset->resource();
		char line[512];
		snprintf(line, sizeof line, " | %s %s %s %s %d %d %zu %zu %s %s %ls", record->path_root_a, record->path_a,
		         record->path_top_a, record->name_a, int(record->content_type), int(record->encoding), record->size,
		         record->content_size, record->date, record->date_lower, record->name);
		out += line;
		out += record->content == r.asset->data + (record->size - record->content_size) ? "" : " content?";
	}
	return out;
}

int main(int argc, char** argv)
{
	static const char* const excludes[] = {".*", "*.log", "/drafts"};
	static const char* const types[] = {"TXT=text/plain; charset=utf-8"};
	ko_live_options options = {PREFIX, excludes, 3, types, 1};
	static ko_asset_set live = ko_assets;
	setenv("KO_ASSETS_DIR_SAME", argv[1], 1);
	if (!ko_live_serve(live, "KO_ASSETS_DIR_SAME", "/no/such/directory", options))
		return 1;
	const ko_mount embedded[] = {{&ko_assets, "", "no-cache"}};
	const ko_mount served[] = {{&live, "", "no-cache"}};
	for (int i = 2; i < argc; ++i) {
		std::string target = argv[i];
		ko_request request = {};
		if (target.rfind("NAV ", 0) == 0) { // as a browser navigates
			request.accept = "text/html,*/*;q=0.8";
			target = target.substr(4);
		}
		request.method = target.rfind("HEAD ", 0) == 0 ? "HEAD" : "GET";
		std::string path = target.substr(request.method == "HEAD" ? 5 : 0);
		std::string range, coding;
		size_t bar = path.find('|');
		if (bar != std::string::npos) {
			std::string field = path.substr(bar + 1);
			path = path.substr(0, bar);
			(field.rfind("bytes=", 0) == 0 ? range : coding) = field;
		}
		request.target = path;
		if (!range.empty())
			request.range = range;
		if (!coding.empty())
			request.accept_encoding = coding;
		char scratch[512];
		ko_response e = ko_respond(embedded, 1, request, scratch, sizeof scratch);
		std::string first = shown(e, request.method == "HEAD");
		char live_scratch[512];
		ko_response l = ko_respond(served, 1, request, live_scratch, sizeof live_scratch);
		printf("%s\nE %s\nL %s\n", argv[i], first.c_str(), shown(l, request.method == "HEAD").c_str());
		if (e.etag && e.status == 200) { // the validators of one are the other's
			std::string etag = e.etag, date = e.asset->last_modified;
			for (int field = 0; field < 2; ++field) {
				ko_request again = request;
				(field == 0 ? again.if_none_match : again.if_modified_since) = field == 0 ? etag : date;
				e = ko_respond(embedded, 1, again, scratch, sizeof scratch);
				first = shown(e, false);
				l = ko_respond(served, 1, again, live_scratch, sizeof live_scratch);
				printf("%s (%s)\nE %s\nL %s\n", argv[i], field == 0 ? "If-None-Match" : "If-Modified-Since",
				       first.c_str(), shown(l, false).c_str());
			}
		}
	}
	for (const ko_mount* mount : {embedded, served}) {
		printf("%c", mount == embedded ? 'E' : 'L');
		for (const ko_asset& file : *mount->set)
			printf(" %s", file.path);
		for (const ko_asset_dir& dir : mount->set->subdirs("/"))
			printf(" [%s %zu]", dir.path, mount->set->walk(dir).size());
		printf("\n");
	}
}
)";

// The parameter is the URL prefix both sets are served under: "" or "/static".
class LiveAssets : public testing::TestWithParam<std::string> {};

// The same requests through ko_respond() get the same status, headers and
// bytes from the set embedded and from the set served from its directory.
TEST_P(LiveAssets, GiveTheEmbeddedSetsAnswersForTheSameTree)
{
	temp_dir dir;
	write_fixture(dir / "www");
	std::string prefix = GetParam();
	// The excludes and the TXT type passed to the generator match the ko_live_options in
	// SAME_ANSWERS. If they differed, the two sets would list different files and type them
	// differently. The -P policies give the fallback page, the 404 page and the cache rules.
	std::vector<std::string> args = {"-q", "-t", "-P", "fallback=" + prefix + "/index.html", "-P",
	                                 "error=404=" + prefix + "/docs/index.html", "-P", "cache=*.html=no-cache", "-P",
	                                 "cache=" + prefix + "/css/**=public, max-age=60", "out.cpp", "-x", ".*", "-x", "*.log", "-x",
	                                 "/drafts", "-m", "TXT=text/plain; charset=utf-8"};
	// The prefix is passed only when it is not empty, which matches PREFIX "" on the live side.
	if (!prefix.empty())
		args.insert(args.end(), {"-p", prefix});
	args.insert(args.end(), {"-d", "www", "*"});
	run_result run = run_tool(args, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	// A '|' splits off a header value. A value starting with "bytes=" becomes Range, anything else
	// Accept-Encoding. For example, "/img/logo.png|bytes=40-" asks for bytes from offset 40 of a
	// 16-byte file.
	std::vector<std::string> requests;
	for (std::string path : {"/", "/index.html", "/latin.html", "/css/site.css", "/js/app.js", "/js/app.js.map",
	                         "/img/logo.png", "/img/logo.png|bytes=2-5", "/img/logo.png|bytes=40-", "/docs",
	                         "/docs/", "/docs/notes.TXT", "/bom.txt", "/utf16.txt", "/LICENSE", "/empty.txt",
	                         "/a%20b.txt", "/index.html|identity;q=0", "/missing", "/.hidden", "/debug.log",
	                         "/drafts/a.txt", "/img"})
		requests.push_back(prefix + path);
	requests.push_back("HEAD " + prefix + "/index.html");
	// NAV sets an Accept header that prefers text/html, as a browser's navigation does. The
	// fallback and error policies are tested through these requests.
	for (std::string path : {"/app/route", "/app/route.json", "/css/missing.css"}) // the policy's fallback and page
		requests.push_back("NAV " + prefix + path);
	std::vector<std::string> program_args = {dir / "www"};
	program_args.insert(program_args.end(), requests.begin(), requests.end());
	// PREFIX is defined ahead of the program text, so ko_live_options gets the same prefix as -p.
	// The first program argument is the tree, which the program exports as KO_ASSETS_DIR_SAME
	// before serving.
	std::string out = compile_and_run(dir, generated_units(dir, "out"), "#include \"out.h\"\n",
	                                  "#define PREFIX \"" + prefix + "\"\n" + SAME_ANSWERS, program_args);

	// The output is split into lines at each '\n'.
	std::vector<std::string> lines;
	for (size_t at = 0; at < out.size();) {
		size_t end = out.find('\n', at);
		lines.push_back(out.substr(at, end - at));
		at = end + 1;
	}
	ASSERT_GE(lines.size(), 2u) << out;
	size_t answered = 0;
	// Answers come in triples: the request line, then "E", then "L". The conditional requests add
	// more triples. The two listing lines at the end make no full triple, so the bound i + 2 <
	// size stops the loop before them.
	for (size_t i = 0; i + 2 < lines.size(); i += 3) {
		ASSERT_EQ(lines[i + 1].substr(0, 2), "E ") << out;
		EXPECT_EQ(lines[i + 2], "L " + lines[i + 1].substr(2)) << lines[i];
		// Counts the embedded answers that served content or confirmed a validator: 200, 206 or
		// 304.
		answered += lines[i + 1].rfind("E 200", 0) == 0 || lines[i + 1].rfind("E 206", 0) == 0
			|| lines[i + 1].rfind("E 304", 0) == 0;
	}
	EXPECT_GE(answered, 20u) << out;
	// Every file and directory, in the same order.
	EXPECT_EQ(lines[lines.size() - 1], "L " + lines[lines.size() - 2].substr(2));
	EXPECT_NE(out.find("E 304"), std::string::npos) << out;
	EXPECT_NE(out.find("E 206"), std::string::npos) << out;
	// Some Content-Type ending in charset=utf-8 must be followed directly by the Accept-Ranges
	// header.
	EXPECT_NE(out.find("charset=utf-8 | Accept-Ranges"), std::string::npos) << out;
	EXPECT_NE(out.find("Cache-Control: public, max-age=60"), std::string::npos) << out;
	// A route without an extension gets the fallback page. One ending in .json gets the 404 page,
	// which is HTML.
	EXPECT_NE(out.find("NAV " + prefix + "/app/route\nE 200"), std::string::npos) << out;
	EXPECT_NE(out.find("NAV " + prefix + "/app/route.json\nE 404 | Content-Type: text/html"), std::string::npos) << out;
}

// Names the two instances Root and Prefix.
INSTANTIATE_TEST_SUITE_P(Prefixes, LiveAssets, testing::Values("", "/static"),
                         [](const auto& info) { return info.param.empty() ? std::string("Root") : "Prefix"; });

// ---- In this process ----

const char* const NO_EXCLUDES[] = {".*"};
// Empty prefix, dot files excluded, no extra content types.
const ko_live_options OPTIONS = {"", NO_EXCLUDES, 1, nullptr, 0};

// What get() reports: the status, a copy of the body, and the ETag ("" when the response has
// none).
struct answer {
	int status;
	std::string content;
	std::string etag;
};

// The strong tag of `bytes`, as the generator makes it.
std::string tag_of(const std::string& bytes)
{
	// The digest is written into a 33-byte buffer and then quoted to form the strong tag.
	content_hash hash;
	hash.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
	char digest[33];
	hash.finish(digest);
	std::string tag(1, '"');
	return tag.append(digest).append(1, '"');
}

answer get(const ko_asset_set& set, const std::string& path)
{
	const ko_mount mounts[] = {{&set, "", nullptr}};
	ko_request request = {};
	request.method = "GET";
	request.target = path;
	// The scratch buffer is sized by ko_respond_scratch_size for this path, not fixed at 512 as in
	// SAME_ANSWERS.
	std::string scratch(ko_respond_scratch_size(path.size()), '\0');
	ko_response r = ko_respond(mounts, 1, request, scratch.data(), scratch.size());
	// The body is copied out of the response, so the answer does not depend on the set or the
	// scratch buffer after the call returns.
	return {r.status, std::string(r.content, size_t(r.content_length)), r.etag ? r.etag : ""};
}

// One step of changes to the tree, and what the next requests get.
struct change {
	const char* what;
	std::function<void(const std::string& root)> make;
	std::vector<std::pair<std::string, answer>> then; // path, status and content ("" etag: not checked)
};

TEST(LiveAssetsFollow, EditsAddsRemovesAndRenamesOnTheNextRequest)
{
	temp_dir dir;
	std::string root = dir / "www";
	write_tree_file(root + "/a.txt", "one");
	write_tree_file(root + "/sub/b.txt", "two");
	static const ko_asset_set set = {}; // served for as long as the program runs, as any set
	// A null variable name means the directory comes from root alone.
	ASSERT_TRUE(ko_live_serve(set, nullptr, root.c_str(), OPTIONS));
	EXPECT_EQ(get(set, "/a.txt").content, "one");
	std::string first_tag = get(set, "/a.txt").etag;

	// The steps run in order, and each starts from the tree the previous ones left. For example,
	// "rename" moves the "uno!" written by "edit". "/sub" turns 404 once its only file is gone,
	// even though the directory remains. "/new/deep" without a slash answers 301.
	std::vector<change> changes = {
		{"edit", [](const std::string& r) { write_file(r + "/a.txt", "uno!"); }, {{"/a.txt", {200, "uno!", ""}}}},
		{"add", [](const std::string& r) { write_file(r + "/c.txt", "three"); }, {{"/c.txt", {200, "three", ""}}}},
		{"remove", [](const std::string& r) { unlink((r + "/sub/b.txt").c_str()); },
		 {{"/sub/b.txt", {404, "404 Not Found\n", ""}}, {"/sub", {404, "404 Not Found\n", ""}}}},
		{"rename", [](const std::string& r) { rename((r + "/a.txt").c_str(), (r + "/z.txt").c_str()); },
		 {{"/a.txt", {404, "404 Not Found\n", ""}}, {"/z.txt", {200, "uno!", ""}}}},
		{"new directories", [](const std::string& r) { write_tree_file(r + "/new/deep/d.txt", "four"); },
		 {{"/new/deep/d.txt", {200, "four", ""}}, {"/new/deep", {301, "301 Moved Permanently\n", ""}}}},
		{"edit in a new directory", [](const std::string& r) { write_file(r + "/new/deep/d.txt", "FOUR"); },
		 {{"/new/deep/d.txt", {200, "FOUR", ""}}}},
		{"same size and time",
		 [](const std::string& r) {
			 // "three" and "THREE" are both 5 bytes, and the old times are put back. The set must
			 // see the edit even though size and modification time are unchanged.
			 struct stat before;
			 stat((r + "/c.txt").c_str(), &before);
			 write_file(r + "/c.txt", "THREE");
			 timespec times[2] = {before.st_atim, before.st_mtim};
			 utimensat(AT_FDCWD, (r + "/c.txt").c_str(), times, 0);
		 },
		 {{"/c.txt", {200, "THREE", ""}}}},
		{"directory removed",
		 [](const std::string& r) {
			 unlink((r + "/new/deep/d.txt").c_str());
			 rmdir((r + "/new/deep").c_str());
			 rmdir((r + "/new").c_str());
		 },
		 {{"/new/deep/d.txt", {404, "404 Not Found\n", ""}}, {"/new", {404, "404 Not Found\n", ""}}}},
	};
	for (const change& c : changes) {
		c.make(root);
		for (const auto& [path, expected] : c.then) {
			answer got = get(set, path);
			EXPECT_EQ(got.status, expected.status) << c.what << ": " << path;
			EXPECT_EQ(got.content, expected.content) << c.what << ": " << path;
		}
	}
	// After the edit and the rename, the tag is the hash of "uno!", not the tag first given for
	// a.txt.
	std::string tag = get(set, "/z.txt").etag;
	EXPECT_NE(tag, first_tag);
	EXPECT_EQ(tag, tag_of("uno!"));
	// The directory itself emptied and made again, as a frontend's build does.
	unlink((root + "/z.txt").c_str());
	unlink((root + "/c.txt").c_str());
	rmdir((root + "/sub").c_str());
	// rmdir succeeds only on an empty directory, so every file and sub must already be gone.
	ASSERT_EQ(rmdir(root.c_str()), 0);
	// With the root removed, lookups answer 404. Once it is made again, new files and edits are
	// served.
	EXPECT_EQ(get(set, "/z.txt").status, 404);
	write_tree_file(root + "/index.html", "back");
	EXPECT_EQ(get(set, "/index.html").content, "back");
	write_file(root + "/index.html", "back again");
	EXPECT_EQ(get(set, "/index.html").content, "back again");
}

// What a lookup returned stays as it was while it is held, whatever the
// edits and lookups after it, and goes once nothing holds it: many edits
// leave no more tables than there are threads and holds.
TEST(LiveAssetsFollow, HeldFilesStayAndUnheldTablesGo)
{
	temp_dir dir;
	std::string root = dir / "www";
	write_tree_file(root + "/a.txt", "version 0");
	static const ko_asset_set set = {}; // served for as long as the program runs, as any set
	ASSERT_TRUE(ko_live_serve(set, nullptr, root.c_str(), OPTIONS));

	// old is taken before any edit. hold keeps the table it came from, and first watches that
	// table.
	const ko_asset* old = set.find("/a.txt");
	ASSERT_NE(old, nullptr);
	ko_asset_hold hold = ko_hold_assets(set);
	std::weak_ptr<const void> first = hold;
	std::vector<std::weak_ptr<const void>> tables;
	std::vector<std::thread> readers;
	std::atomic<bool> wrong{false};
	// Each round writes a new version, lets two reader threads look it up 20 times each, joins
	// them, and then checks the main thread sees that version. A weak reference to the table
	// current after the edit is kept in tables.
	for (int version = 1; version <= 60; ++version) {
		write_file(root + "/a.txt", "version " + std::to_string(version));
		// Two threads read while the main thread edits: each sees a whole
		// version, whose tag is its bytes' hash.
		for (int r = 0; r < 2; ++r)
			readers.emplace_back([&set, &wrong] {
				for (int i = 0; i < 20; ++i) {
					const ko_asset* file = set.find("/a.txt");
					if (!file)
						continue;
					std::string bytes(file->data, file->size);
					// If the bytes and the tag came from different versions, the tag would not
					// match the bytes' hash.
					if (file->etag != tag_of(bytes) || bytes.rfind("version ", 0) != 0)
						wrong = true;
				}
			});
		for (std::thread& reader : readers)
			reader.join();
		readers.clear();
		ASSERT_EQ(get(set, "/a.txt").content, "version " + std::to_string(version));
		// The hold returned here is a temporary, so only the weak_ptr is kept and the table can
		// go.
		tables.push_back(ko_hold_assets(set));
	}
	EXPECT_FALSE(wrong);
	// The first lookup still reads "version 0" after 60 edits, because hold keeps its table.
	EXPECT_EQ(std::string(old->data, old->size), "version 0");
	EXPECT_FALSE(first.expired());
	// Dropping the only hold releases the first table.
	hold.reset();
	EXPECT_TRUE(first.expired());
	// Counts the tables still alive. The readers have exited, so only the last lookup made by this
	// thread should keep one.
	size_t kept = 0;
	for (const std::weak_ptr<const void>& table : tables)
		kept += !table.expired();
	EXPECT_EQ(kept, 1u) << "the table of this thread's last lookup alone";
}

} // namespace
