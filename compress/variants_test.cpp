// ko_compress and ko_resource_builder -z together: the copies that are made,
// kept and embedded, checked with gzip's, brotli's and zstd's own tools.

#include "compress/cache.h"
#include "compress/codecs.h"
#include "compress/variants.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <sys/stat.h>
#ifdef KO_COMPRESS_EXE
#include <zstd.h>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef KO_COMPRESS_EXE

std::string text_of(size_t lines, const std::string& word)
{
	std::string text;
	for (size_t i = 0; i < lines; ++i)
		text += word + " " + std::to_string(i % 17) + ";\n";
	return text;
}

std::string random_bytes(size_t count)
{
	std::mt19937 random(3);
	std::string bytes(count, '\0');
	for (char& byte : bytes)
		byte = char(random());
	return bytes;
}

// The files of the test tree and their contents.
std::vector<std::pair<std::string, std::string>> tree_files()
{
	return {{"index.html", text_of(200, "<p>hello</p>")},
	        {"js/app.js", text_of(300, "let x = compute()")},
	        {"css/site.css", text_of(100, "body { margin: 0 }")},
	        {"data/list.json", text_of(50, "{\"a\": [1, 2, 3]}")},
	        {"img/logo.svg", text_of(80, "<path d=\"M0 0L10 10\"/>")},
	        {"img/photo.png", text_of(100, "not really a png")},
	        {"js/random.js", random_bytes(4000)},
	        {".env", text_of(100, "SECRET=1")}};
}

timespec modified_of(const std::string& path)
{
	struct stat status = {};
	stat(path.c_str(), &status);
	return status.st_mtim;
}

// The codings of the copies: each one's extension, and the tool that
// decompresses it.
struct coding {
	const char* extension;
	const char* tool;
};
const coding CODINGS[] = {{".gz", "gzip"}, {".br", "brotli"}, {".zst", "zstd"}};

// The bytes that `tool` ("gzip", "brotli" or "zstd") decompresses `file` to.
std::string decompressed(const temp_dir& dir, const std::string& tool, const std::string& file)
{
	run_result run = run_program("/usr/bin/" + tool, {"-dc", file}, dir.path());
	EXPECT_EQ(run.status, 0) << tool << " " << file << ": " << run.err;
	return run.out;
}

class Variants : public testing::Test {
protected:
	temp_dir dir;

	void SetUp() override
	{
		for (const auto& [path, content] : tree_files())
			write_tree_file(dir / ("www/" + path), content);
	}

	run_result compress() { return run_program(KO_COMPRESS_EXE, {"variants", "www", "-x", ".*"}, dir.path()); }
};

TEST_F(Variants, CopiesDecompressToTheFilesAndOnlyThoseThatSaveAreKept)
{
	run_result run = compress();
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_NE(run.out.find("6 files that compress"), std::string::npos) << run.out;
	for (const auto& [path, content] : tree_files()) {
		for (const auto& [extension, tool] : CODINGS) {
			std::string copy = dir / ("variants/" + path + extension);
			bool compresses = path != "img/photo.png" && path != ".env";
			ASSERT_EQ(exists(copy), compresses) << copy;
			if (!compresses)
				continue;
			EXPECT_EQ(modified_of(copy).tv_nsec, modified_of(dir / ("www/" + path)).tv_nsec) << copy;
			if (path == "js/random.js")
				EXPECT_EQ(read_file(copy), "") << "random bytes do not compress";
			else
				EXPECT_EQ(decompressed(dir, tool, copy), content) << copy;
		}
	}
}

TEST_F(Variants, AnEditCompressesThatFileAloneAndARemovalRemovesItsCopies)
{
	ASSERT_EQ(compress().status, 0);
	timespec css = modified_of(dir / "variants/css/site.css.br");
	timespec later = {modified_of(dir / "www/index.html").tv_sec + 10, 0};
	write_file(dir / "www/index.html", text_of(20, "<p>changed</p>"));
	timespec times[2] = {later, later};
	ASSERT_EQ(utimensat(AT_FDCWD, (dir / "www/index.html").c_str(), times, 0), 0);
	ASSERT_EQ(unlink((dir / "www/data/list.json").c_str()), 0);

	run_result run = compress();
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_NE(run.out.find("1 compressed now, 3 removed"), std::string::npos) << run.out;
	EXPECT_EQ(decompressed(dir, "brotli", "variants/index.html.br"), text_of(20, "<p>changed</p>"));
	EXPECT_EQ(modified_of(dir / "variants/css/site.css.br").tv_nsec, css.tv_nsec);
	EXPECT_EQ(modified_of(dir / "variants/css/site.css.br").tv_sec, css.tv_sec);
	for (const auto& [extension, tool] : CODINGS)
		EXPECT_FALSE(exists(dir / ("variants/data/list.json" + std::string(extension)))) << extension;
}

// Writes, for every asset and each of its compressed copies, the copy's
// bytes to "<out>/<path>.<gz|br|zst>", and lists what it wrote; then the
// coding that requests taking each choose for the page.
const char* const DUMPER = R"(
static void dump(const ko_asset& asset, const ko_asset_variant& variant, const char* extension)
{
	if (!variant.data)
		return;
	std::string name = std::string(asset.path) + extension;
	for (char& c : name)
		c = c == '/' ? '_' : c;
	FILE* file = fopen(("out/" + name).c_str(), "wb");
	fwrite(variant.data, 1, variant.size, file);
	fclose(file);
	printf("%s%s %s\n", asset.path, extension, variant.etag);
}

int main()
{
	for (const ko_asset& asset : ko_assets) {
		dump(asset, asset.gzip, ".gz");
		dump(asset, asset.br, ".br");
		dump(asset, asset.zstd, ".zst");
	}
	const ko_asset* page = ko_assets.find("/index.html");
	printf("%s|%s|%s|%s\n", ko_select_representation(*page, "gzip, br, zstd").content_encoding,
	       ko_select_representation(*page, "gzip, zstd").content_encoding,
	       ko_select_representation(*page, "gzip").content_encoding,
	       ko_select_representation(*page, "identity").content_encoding ? "?" : "identity");
}
)";

class EmbeddedVariants : public Variants, public testing::WithParamInterface<std::string> {};

TEST_P(EmbeddedVariants, EveryEmbeddedCopyDecompressesToItsFile)
{
	ASSERT_EQ(compress().status, 0);
	mkdir((dir / "out").c_str(), 0755);
	std::vector<std::string> args = {"-q"};
	if (!GetParam().empty())
		args.push_back(GetParam());
	args.insert(args.end(), {"-t", "-z", "variants", "out.cpp", "-d", "www", "-x", ".*", "*"});
	run_result run = run_tool(args, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	std::vector<std::string> code = generated_units(dir, "out");
	std::string out = compile_and_run(dir, code, "#include <string>\n#include \"consumer/ko_http.h\"\n#include \"out.h\"\n", DUMPER);
	EXPECT_NE(out.find("index.html.gz \""), std::string::npos) << out;
	EXPECT_NE(out.find("index.html.zst \""), std::string::npos) << out;
	// Of codings the request takes alike, the copy of the fewest bytes.
	auto size_of = [&](const char* extension) {
		return read_file(dir / ("variants/index.html" + std::string(extension))).size();
	};
	size_t gz = size_of(".gz"), br = size_of(".br"), zst = size_of(".zst");
	std::string all = br <= std::min(gz, zst) ? "br" : zst <= gz ? "zstd" : "gzip";
	std::string two = zst <= gz ? "zstd" : "gzip";
	EXPECT_NE(out.find("\n" + all + "|" + two + "|gzip|identity\n"), std::string::npos) << out;
	size_t copies = 0;
	for (const auto& [path, content] : tree_files()) {
		std::string flat = path;
		for (char& c : flat)
			c = c == '/' ? '_' : c;
		for (const auto& [extension, tool] : CODINGS) {
			std::string copy = "out/" + flat + extension;
			if (!exists(dir / copy))
				continue;
			++copies;
			EXPECT_EQ(decompressed(dir, tool, copy), content) << copy;
		}
	}
	EXPECT_EQ(copies, 15u); // five files that compress, three codings each
}

INSTANTIATE_TEST_SUITE_P(Forms, EmbeddedVariants, testing::Values("", "-i", "-i4"),
                         [](const auto& info) { return info.param.empty() ? std::string("Words") : "Incbin" + info.param.substr(2); });

// The copies lie in a namespace of their coding's within ko_res_data: a
// file whose label would be one of those names is given another, and the
// code compiles.
TEST_F(Variants, AFileNamedAsTheNamespaceOfACodingIsRenamed)
{
	const std::vector<std::string> names = {"ko_res_gzip", "ko_res_br", "ko_res_zstd"};
	for (const std::string& name : names)
		write_tree_file(dir / ("www/" + name), text_of(50, name));
	ASSERT_EQ(compress().status, 0);
	run_result run = run_tool({"-q", "-t", "-z", "variants", "out.cpp", "-d", "www", "-x", ".*", "*"}, dir.path());
	ASSERT_EQ(run.status, 0) << run.out;
	for (const std::string& name : names)
		EXPECT_NE(run.out.find("makes the label " + name + ", which the generated code uses"), std::string::npos)
			<< run.out;
	std::string out = compile_and_run(dir, {"out.cpp"}, "#include \"out.h\"\n",
	                                  "int main() { const ko_asset* a = ko_assets.find(\"index.html\");\n"
	                                  "printf(\"%d %d\\n\", a->zstd.data != nullptr, ko_assets.exists(\"ko_res_zstd\")); }\n");
	EXPECT_EQ(out, "1 1\n");
}

TEST_F(Variants, ACopyOlderThanItsFileIsNotEmbedded)
{
	ASSERT_EQ(compress().status, 0);
	timespec later = {modified_of(dir / "www/index.html").tv_sec + 10, 0};
	timespec times[2] = {later, later};
	ASSERT_EQ(utimensat(AT_FDCWD, (dir / "www/index.html").c_str(), times, 0), 0);
	run_result run = run_tool({"-q", "-t", "-z", "variants", "out.cpp", "-d", "www", "-x", ".*", "*"}, dir.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_NE(run.out.find("index.html.gz] is not of the file as it is now: left out"), std::string::npos) << run.out;
	std::string out = compile_and_run(dir, {"out.cpp"}, "#include \"out.h\"\n",
	                                  "int main() { const ko_asset* a = ko_assets.find(\"index.html\");\n"
	                                  "printf(\"%d %d %d\\n\", a->gzip.data == nullptr, a->br.data == nullptr,\n"
	                                  "       a->zstd.data == nullptr); }\n");
	EXPECT_EQ(out, "1 1 1\n");
}

// A file whose content changes while its time stays (a package manager's
// fixed times, touch -r, cp -p): its copies are made again, and copies that
// were not are never embedded with it.
TEST_F(Variants, AContentChangeThatKeepsTheTimeIsCompressedAgain)
{
	const std::string page = dir / "www/index.html";
	timespec fixed[2] = {{499162500, 0}, {499162500, 0}}; // 1985-10-26 08:15:00
	ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), fixed, 0), 0);
	ASSERT_EQ(compress().status, 0);
	const char* const main_source = "int main() { const ko_asset* a = ko_assets.find(\"index.html\");\n"
	                                "fwrite(a->gzip.data, 1, a->gzip.data ? a->gzip.size : 0, fopen(\"out.gz\", \"wb\")); }\n";
	struct step {
		std::string content;
		bool compress_again; // ko_compress runs before the tool
		bool embedded;       // the copies go in, and are of `content`
	};
	for (const step& s : std::vector<step>{{text_of(200, "<p>second</p>"), true, true},
	                                       {text_of(200, "<p>third</p>"), false, false}}) {
		write_file(page, s.content);
		ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), fixed, 0), 0);
		if (s.compress_again) {
			run_result again = compress();
			ASSERT_EQ(again.status, 0) << again.err;
			EXPECT_NE(again.out.find("1 compressed now"), std::string::npos) << again.out;
		}
		run_result run = run_tool({"-q", "-t", "-z", "variants", "out.cpp", "-d", "www", "-x", ".*", "*"}, dir.path());
		ASSERT_EQ(run.status, 0) << run.out;
		EXPECT_EQ(run.out.find("index.html.gz] is not of the file as it is now") == std::string::npos, s.embedded)
			<< run.out;
		unlink((dir / "out.gz").c_str());
		compile_and_run(dir, {"out.cpp"}, "#include \"out.h\"\n", main_source);
		if (s.embedded)
			EXPECT_EQ(decompressed(dir, "gzip", "out.gz"), s.content);
		else
			EXPECT_EQ(read_file(dir / "out.gz"), "");
	}
}

ino_t inode_of(const std::string& path)
{
	struct stat status = {};
	stat(path.c_str(), &status);
	return status.st_ino;
}

// A build that writes its output tree again (a bundler's dist/) gives every
// file a new time and, mostly, the same bytes: those files keep their copies,
// dated anew so that -z embeds them, and only the file whose bytes changed is
// compressed again.
TEST_F(Variants, FilesWrittenAgainWithTheSameBytesAreNotCompressedAgain)
{
	ASSERT_EQ(compress().status, 0);
	const std::string edited = "css/site.css";
	const std::string edit = text_of(100, "body { margin: 1px }");
	std::map<std::string, ino_t> inodes;
	timespec later = {modified_of(dir / "www/index.html").tv_sec + 10, 5};
	for (const auto& [path, content] : tree_files()) {
		for (const auto& [extension, tool] : CODINGS)
			inodes[path + extension] = inode_of(dir / ("variants/" + path + extension));
		write_file(dir / ("www/" + path), path == edited ? edit : content);
		timespec times[2] = {later, later};
		ASSERT_EQ(utimensat(AT_FDCWD, (dir / ("www/" + path)).c_str(), times, 0), 0);
	}

	run_result run = compress();
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_NE(run.out.find("; 1 compressed now"), std::string::npos) << run.out;
	for (const auto& [path, content] : tree_files()) {
		if (path == "img/photo.png" || path == ".env")
			continue;
		for (const auto& [extension, tool] : CODINGS) {
			std::string copy = dir / ("variants/" + path + extension);
			EXPECT_EQ(inode_of(copy) != inodes[path + extension], path == edited) << copy;
			EXPECT_EQ(modified_of(copy).tv_sec, later.tv_sec) << copy;
			EXPECT_EQ(modified_of(copy).tv_nsec, later.tv_nsec) << copy;
		}
	}
	EXPECT_EQ(decompressed(dir, "brotli", "variants/" + edited + ".br"), edit);
	run_result embed = run_tool({"-q", "-t", "-z", "variants", "out.cpp", "-d", "www", "-x", ".*", "*"}, dir.path());
	ASSERT_EQ(embed.status, 0) << embed.out;
	EXPECT_EQ(embed.out.find("is not of the file as it is now"), std::string::npos) << embed.out;
}

// A copy that cannot be written fails the run, with a message that names it,
// and leaves no part of it behind: where a directory of the copies is a file,
// and past the file-size limit (whose signal ko_compress ignores).
TEST_F(Variants, ACopyThatCannotBeWrittenFailsTheRun)
{
	std::string hex;
	for (unsigned char byte : random_bytes(60000))
		hex += "0123456789abcdef"[byte >> 4];
	struct fault {
		std::string variant_dir;
		std::string made_file, made_content; // before the run
		std::string limit;                   // shell commands before ko_compress runs
		std::string message;
	};
	// The limit leaves room for the smaller copies and the messages.
	for (const fault& f : std::vector<fault>{
	         {"variants", "variants/js", "a file", "", "cannot write [variants/js/app.js.gz]: Not a directory"},
	         {"limited", "www/big.txt", hex, "ulimit -f 16; ", "cannot write [limited/big.txt.gz]: File too large"}}) {
		write_tree_file(dir / f.made_file, f.made_content);
		run_result run = run_program("/bin/sh", {"-c", f.limit + "exec \"$0\" \"$@\"", KO_COMPRESS_EXE,
		                                         f.variant_dir, "www", "-x", ".*"}, dir.path());
		EXPECT_EQ(run.status, 2) << f.variant_dir << ": " << run.err;
		EXPECT_NE(run.err.find(f.message), std::string::npos) << f.variant_dir << ": " << run.err;
		std::error_code error;
		for (fs::recursive_directory_iterator entry(dir / f.variant_dir, error), end; !error && entry != end;
		     entry.increment(error))
			EXPECT_EQ(entry->path().string().find(".ko_compress."), std::string::npos) << entry->path();
	}
}

// A run that made some of a file's copies and failed on the others leaves no
// record that names a content for them: when the file returns to the bytes
// it had before, the copy made from the newer bytes is not kept for them.
TEST_F(Variants, CopiesOfAFailedRunAreNotKeptForTheFormerContent)
{
	const std::string page = dir / "www/index.html";
	const std::string former = read_file(page);
	ASSERT_EQ(compress().status, 0);
	timespec later = modified_of(page);
	auto write_later = [&](const std::string& content) {
		later.tv_sec += 10;
		write_file(page, content);
		timespec times[2] = {later, later};
		return utimensat(AT_FDCWD, page.c_str(), times, 0) == 0;
	};
	ASSERT_TRUE(write_later(text_of(20, "<p>newer</p>")));
	// The brotli copy cannot be put in place: a directory holds its name.
	ASSERT_EQ(unlink((dir / "variants/index.html.br").c_str()), 0);
	ASSERT_EQ(mkdir((dir / "variants/index.html.br").c_str(), 0755), 0);
	ASSERT_EQ(compress().status, 2);
	ASSERT_EQ(rmdir((dir / "variants/index.html.br").c_str()), 0);
	ASSERT_TRUE(write_later(former));
	ASSERT_EQ(compress().status, 0);
	EXPECT_EQ(decompressed(dir, "gzip", "variants/index.html.gz"), former);
	EXPECT_EQ(decompressed(dir, "brotli", "variants/index.html.br"), former);
}

// Only the copies that ko_compress made are ever removed: files of the
// user's in the variant directory, whatever they end in, stay.
TEST_F(Variants, FilesOfTheUsersInTheVariantDirectoryAreKept)
{
	struct layout {
		const char* variant_dir;
		const char* user_file;
	};
	for (const layout& l : std::vector<layout>{{"www", "www/dl/data.tar.gz"},
	                                           {"www", "www/font.woff2.br"},
	                                           {".", "archive.gz"},
	                                           {"variants", "variants/mine.br"}}) {
		write_tree_file(dir / l.user_file, "the user's own");
		write_tree_file(dir / "www/gone.js", text_of(100, "let gone = 1"));
		run_result first = run_program(KO_COMPRESS_EXE, {l.variant_dir, "www", "-x", ".*"}, dir.path());
		ASSERT_EQ(first.status, 0) << first.err;
		ASSERT_EQ(unlink((dir / "www/gone.js").c_str()), 0);
		run_result second = run_program(KO_COMPRESS_EXE, {l.variant_dir, "www", "-x", ".*"}, dir.path());
		ASSERT_EQ(second.status, 0) << second.err;
		EXPECT_NE(second.out.find("3 removed"), std::string::npos) << l.variant_dir << ": " << second.out;
		EXPECT_TRUE(exists(dir / l.user_file)) << l.variant_dir << ": " << l.user_file;
		EXPECT_FALSE(exists(dir / (std::string(l.variant_dir) + "/gone.js.gz"))) << l.variant_dir;
		unlink((dir / l.user_file).c_str());
	}
}


// The cache of copies, given to update_variants with the standard codecs,
// which count the copies they make.
class CachedVariants : public Variants {
protected:
	std::vector<variant_codec> codecs = standard_codecs();
	std::atomic<size_t> made{0};

	void SetUp() override
	{
		Variants::SetUp();
		for (variant_codec& codec : codecs)
			codec.compress = [this, compress = codec.compress](std::string_view input, const std::string& mime,
			                                                   std::string& output) {
				++made;
				return compress(input, mime, output);
			};
	}

	// Keeps the copies of "www" in `variant_dir`, with the cache in `cache_dir` ("": none).
	variant_totals update(const std::string& variant_dir, const std::string& cache_dir,
	                      unsigned long long bound = DEFAULT_CACHE_BOUND)
	{
		variant_options options;
		options.source_dir = dir / "www";
		options.variant_dir = dir / variant_dir;
		options.excludes = {".*"};
		options.threads = 2;
		options.cache_dir = cache_dir.empty() ? "" : dir / cache_dir;
		options.cache_bound = bound;
		made = 0;
		variant_totals totals = update_variants(options, codecs);
		EXPECT_TRUE(totals.errors.empty()) << totals.errors[0];
		return totals;
	}

	// The copies that `variant_dir` holds: path to bytes.
	std::map<std::string, std::string> copies_in(const std::string& variant_dir)
	{
		std::map<std::string, std::string> copies;
		for (const auto& [path, content] : tree_files())
			for (const auto& [extension, tool] : CODINGS)
				if (exists(dir / (variant_dir + "/" + path + extension)))
					copies[path + extension] = read_file(dir / (variant_dir + "/" + path + extension));
		return copies;
	}

	std::vector<std::string> entries_of(const std::string& cache_dir)
	{
		std::vector<std::string> entries;
		for (const fs::directory_entry& entry : fs::directory_iterator(dir / cache_dir))
			entries.push_back(entry.path().filename().string());
		std::sort(entries.begin(), entries.end());
		return entries;
	}
};

// A zstd copy larger than 8 MiB decodes with a window of 8 MiB, the most
// that browsers take, and its frame tells the content's size.
TEST(ZstdCodec, ALargeCopyDecodesWithinTheWindowBrowsersTake)
{
	std::string content = text_of(400000, "<li>an entry of the list</li>");
	ASSERT_GT(content.size(), size_t(9) << 20);
	std::vector<variant_codec> codecs = standard_codecs();
	auto zstd = std::find_if(codecs.begin(), codecs.end(), [](const variant_codec& c) { return c.extension == std::string("zst"); });
	ASSERT_NE(zstd, codecs.end());
	std::string copy;
	ASSERT_TRUE(zstd->compress(content, "text/html", copy));
	EXPECT_EQ(ZSTD_getFrameContentSize(copy.data(), copy.size()), content.size());
	// Decoded as a browser does, a piece at a time into a small buffer: then
	// the frame's window has to be held, and its bound is checked. (Given
	// room for the whole content, libzstd decodes in one pass and checks
	// nothing.)
	ZSTD_DCtx* context = ZSTD_createDCtx();
	ASSERT_FALSE(ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 23)));
	std::string decoded, piece(size_t(64) << 10, '\0');
	ZSTD_inBuffer in = {copy.data(), copy.size(), 0};
	size_t left = 1;
	while (left != 0 && !ZSTD_isError(left)) {
		ZSTD_outBuffer out = {piece.data(), piece.size(), 0};
		left = ZSTD_decompressStream(context, &out, &in);
		decoded.append(piece.data(), out.pos);
		if (out.pos == 0 && in.pos == in.size) // cut short
			break;
	}
	ZSTD_freeDCtx(context);
	ASSERT_FALSE(ZSTD_isError(left)) << ZSTD_getErrorName(left);
	EXPECT_EQ(left, 0u) << "the frame is whole";
	EXPECT_TRUE(decoded == content);
}

// Six files compress (one of them does not save a tenth): three copies each.
constexpr size_t TREE_COPIES = 18;

TEST_F(CachedVariants, ProgressCountsEachFileOnceWhenAllItsCopiesAreMade)
{
	variant_options options;
	options.source_dir = dir / "www";
	options.variant_dir = dir / "variants";
	options.excludes = {".*"};
	options.threads = 3;
	std::vector<variant_progress> seen;
	options.progress = [&](const variant_progress& progress) { seen.push_back(progress); };
	variant_totals totals = update_variants(options, codecs);
	ASSERT_TRUE(totals.errors.empty()) << totals.errors[0];
	ASSERT_EQ(seen.size(), totals.files);
	for (size_t i = 0; i < seen.size(); ++i) {
		EXPECT_EQ(seen[i].files_done, i + 1);
		EXPECT_EQ(seen[i].files, totals.files);
		EXPECT_EQ(seen[i].bytes, totals.bytes);
		EXPECT_TRUE(i == 0 || seen[i].bytes_done > seen[i - 1].bytes_done);
	}
	EXPECT_EQ(seen.back().bytes_done, totals.bytes);
	EXPECT_EQ(made.load(), TREE_COPIES);
}

TEST_F(CachedVariants, ASecondVariantDirectoryTakesEveryCopyFromTheCache)
{
	variant_totals first = update("A", "cache");
	EXPECT_EQ(made, TREE_COPIES);
	EXPECT_EQ(first.copies, TREE_COPIES);
	EXPECT_EQ(first.from_cache, 0u);
	EXPECT_EQ(entries_of("cache").size(), TREE_COPIES);

	variant_totals second = update("B", "cache");
	EXPECT_EQ(made, 0u);
	EXPECT_EQ(second.copies, TREE_COPIES);
	EXPECT_EQ(second.from_cache, TREE_COPIES);
	EXPECT_EQ(second.coded_bytes, first.coded_bytes);
	std::map<std::string, std::string> copies = copies_in("B");
	EXPECT_EQ(copies.size(), TREE_COPIES);
	EXPECT_EQ(copies, copies_in("A"));
	EXPECT_EQ(copies["js/random.js.br"], "") << "does not compress, from the cache too";
	EXPECT_EQ(decompressed(dir, "brotli", "B/js/app.js.br"), tree_files()[1].second);
	EXPECT_EQ(modified_of(dir / "B/index.html.gz").tv_nsec, modified_of(dir / "www/index.html").tv_nsec);

	run_result embed = run_tool({"-q", "-t", "-z", "B", "out.cpp", "-d", "www", "-x", ".*", "*"}, dir.path());
	ASSERT_EQ(embed.status, 0) << embed.out;
	EXPECT_EQ(embed.out.find("is not of the file as it is now"), std::string::npos) << embed.out;
	std::string out = compile_and_run(dir, {"out.cpp"}, "#include \"out.h\"\n",
	                                  "int main() { const ko_asset* a = ko_assets.find(\"index.html\");\n"
	                                  "printf(\"%d %d %d\\n\", a->gzip.data != nullptr, a->br.data != nullptr,\n"
	                                  "       a->zstd.data != nullptr); }\n");
	EXPECT_EQ(out, "1 1 1\n");
}

// ko_compress takes its cache from -c, else KO_COMPRESS_CACHE, else
// $XDG_CACHE_HOME or $HOME ("off", or neither of those: none), and keeps it
// to -s bytes, else KO_COMPRESS_CACHE_SIZE. A cache that holds nothing of the
// tree compresses all of it; each row's variant directory is new.
TEST_F(CachedVariants, TheOptionsAndTheEnvironmentChooseTheCache)
{
	update("A", "cache");
	struct row {
		std::string environment; // shell words before ko_compress runs
		std::vector<std::string> options;
		std::string summary;
	};
	const std::string none = "0 of 18 copies from the cache", all = "18 of 18 copies from the cache";
	const std::vector<row> rows = {
	    {"", {"-c", "cache"}, all},
	    {"", {"-c", "off"}, none},
	    {"KO_COMPRESS_CACHE=off ", {"-c", "cache"}, all},
	    {"KO_COMPRESS_CACHE=cache ", {}, all},
	    {"KO_COMPRESS_CACHE=off ", {}, none},
	    {"KO_COMPRESS_CACHE= XDG_CACHE_HOME=xdg ", {}, none},
	    {"KO_COMPRESS_CACHE= XDG_CACHE_HOME=xdg ", {}, all},
	    {"unset KO_COMPRESS_CACHE XDG_CACHE_HOME; HOME=home ", {}, none},
	    {"unset KO_COMPRESS_CACHE XDG_CACHE_HOME; HOME=home ", {}, all},
	    {"unset KO_COMPRESS_CACHE XDG_CACHE_HOME HOME; ", {}, none},
	    {"", {"-c", "cache", "-s", "0"}, all},
	    {"", {"-c", "cache"}, none},
	    {"KO_COMPRESS_CACHE_SIZE=0 ", {"-c", "cache"}, all},
	    {"KO_COMPRESS_CACHE_SIZE=0 ", {"-c", "cache", "-s", "1G"}, none},
	    {"", {"-c", "cache"}, all}};
	for (size_t i = 0; i < rows.size(); ++i) {
		const row& r = rows[i];
		std::string variant_dir = std::to_string(i) + "v";
		std::vector<std::string> args = {"-c", r.environment + "exec \"$0\" \"$@\"", KO_COMPRESS_EXE};
		args.insert(args.end(), r.options.begin(), r.options.end());
		args.insert(args.end(), {variant_dir, "www", "-x", ".*"});
		run_result run = run_program("/bin/sh", args, dir.path());
		ASSERT_EQ(run.status, 0) << run.err;
		EXPECT_NE(run.out.find(r.summary), std::string::npos) << "row " << i << ": " << run.out;
		EXPECT_EQ(copies_in(variant_dir), copies_in("A")) << variant_dir;
	}
	EXPECT_FALSE(exists(dir / "off"));
	EXPECT_EQ(entries_of("xdg/ko_resource_builder").size(), TREE_COPIES);
	EXPECT_EQ(entries_of("home/.cache/ko_resource_builder").size(), TREE_COPIES);
	for (const char* size : {"5T", "-1", "lots"})
		EXPECT_EQ(run_program(KO_COMPRESS_EXE, {"-c", "cache", "-s", size, "w", "www"}, dir.path()).status, 1) << size;
	update("w", "");
	EXPECT_EQ(made, TREE_COPIES) << "no cache";
}

// An entry cut short, emptied or changed is not taken: the copy is made
// again, and the entry written anew.
TEST_F(CachedVariants, ACorruptEntryIsAMissAndIsReplaced)
{
	update("A", "cache");
	std::vector<std::string> entries = entries_of("cache");
	ASSERT_EQ(entries.size(), TREE_COPIES);
	std::vector<std::function<std::string(std::string)>> corruptions = {
	    [](std::string entry) { return entry.substr(0, entry.size() - 1); },
	    [](std::string) { return std::string(); },
	    [](std::string entry) {
		    entry.back() ^= 1;
		    return entry;
	    },
	    [](std::string entry) { return entry.substr(0, 20); }};
	for (size_t i = 0; i < corruptions.size(); ++i) {
		std::string path = dir / ("cache/" + entries[i]);
		write_file(path, corruptions[i](read_file(path)));
	}
	variant_totals second = update("B", "cache");
	EXPECT_EQ(made, corruptions.size());
	EXPECT_EQ(second.from_cache, TREE_COPIES - corruptions.size());
	EXPECT_EQ(copies_in("B"), copies_in("A"));
	update("C", "cache");
	EXPECT_EQ(made, 0u) << "the entries were written anew";
	EXPECT_EQ(copies_in("C"), copies_in("A"));
}

TEST_F(CachedVariants, TheCacheKeepsToItsBoundAfterTheRun)
{
	update("A", "cache", 0);
	EXPECT_TRUE(entries_of("cache").empty());
	update("B", "cache", 0);
	EXPECT_EQ(made, TREE_COPIES);
}

#endif

// Entries dated longest ago go first, a hit dating its entry anew.
TEST(CopyCache, EvictionRemovesTheEntriesUsedLongestAgo)
{
	temp_dir dir;
	const std::string cache = dir / "cache";
	const std::vector<std::string> names = {"a.gz", "b.gz", "c.br", "d.br"};
	for (size_t i = 0; i < names.size(); ++i) {
		cache_store(cache, names[i], std::string(100, char('a' + i)));
		timespec dated[2] = {{time_t(1000 * (i + 1)), 0}, {time_t(1000 * (i + 1)), 0}};
		ASSERT_EQ(utimensat(AT_FDCWD, (cache + "/" + names[i]).c_str(), dated, 0), 0);
	}
	std::string copy;
	ASSERT_TRUE(cache_load(cache, "a.gz", copy));
	EXPECT_EQ(copy, std::string(100, 'a'));
	unsigned long long entry_size = fs::file_size(cache + "/a.gz");
	EXPECT_EQ(cache_evict(cache, 2 * entry_size), 2u);
	for (size_t i = 0; i < names.size(); ++i)
		EXPECT_EQ(cache_load(cache, names[i], copy), names[i] == "a.gz" || names[i] == "d.br") << names[i];
	EXPECT_EQ(cache_evict(cache, 2 * entry_size), 0u);
}

// A temporary file of an entry that a killed run left is removed once no
// run could still be writing it; one written just now stays.
TEST(CopyCache, EvictionRemovesTemporaryFilesThatRunsLeft)
{
	temp_dir dir;
	const std::string cache = dir / "cache";
	cache_store(cache, "a.gz", "entry");
	write_file(cache + "/b.gz.tmp.123.0", "left by a killed run");
	write_file(cache + "/c.gz.tmp.456.0", "being written");
	timespec long_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, (cache + "/b.gz.tmp.123.0").c_str(), long_ago, 0), 0);
	EXPECT_EQ(cache_evict(cache, 1 << 20), 0u);
	EXPECT_EQ(list_dir(cache), (std::vector<std::string>{"a.gz", "c.gz.tmp.456.0"}));
}

// A copy is of its content, its type (brotli takes text and fonts apart) and
// its codec's settings: two files of the same bytes and other types, or a
// codec with other settings, take no copy of the other's.
TEST(CopyCache, TheTypeAndTheCodecsSettingsArePartOfTheKey)
{
	temp_dir dir;
	const std::string content(1000, 'x');
	for (const char* name : {"a.css", "b.txt"})
		write_tree_file(dir / ("www/" + std::string(name)), content);
	size_t made = 0;
	// The copy names what made it, and for which type.
	auto codec_of = [&made](const std::string& settings) {
		return variant_codec{"gz",
		                     [&made, settings](std::string_view, const std::string& mime, std::string& output) {
			                     ++made;
			                     output = settings + " " + mime.substr(0, mime.find(';'));
			                     return true;
		                     },
		                     settings};
	};
	variant_options options;
	options.source_dir = dir / "www";
	options.cache_dir = dir / "cache";
	struct row {
		std::string variant_dir, settings;
		size_t made;
	};
	for (const row& r : std::vector<row>{{"A", "level 1", 2}, {"B", "level 1", 0}, {"C", "level 2", 2}}) {
		options.variant_dir = dir / r.variant_dir;
		made = 0;
		variant_totals totals = update_variants(options, {codec_of(r.settings)});
		EXPECT_TRUE(totals.errors.empty());
		EXPECT_EQ(made, r.made) << r.variant_dir;
		EXPECT_EQ(read_file(dir / (r.variant_dir + "/a.css.gz")), r.settings + " text/css") << r.variant_dir;
		EXPECT_EQ(read_file(dir / (r.variant_dir + "/b.txt.gz")), r.settings + " text/plain") << r.variant_dir;
	}
}

TEST(CopyCache, WhereTheCacheIs)
{
	struct row {
		const char *option, *variable, *xdg_cache_home, *home;
		std::string dir;
	};
	for (const row& r : std::vector<row>{{"opt", "var", "/xdg", "/home", "opt"},
	                                     {"off", "var", "/xdg", "/home", ""},
	                                     {nullptr, "var", "/xdg", "/home", "var"},
	                                     {nullptr, "off", "/xdg", "/home", ""},
	                                     {nullptr, "", "/xdg", "/home", "/xdg/ko_resource_builder"},
	                                     {nullptr, nullptr, "", "/home", "/home/.cache/ko_resource_builder"},
	                                     {nullptr, nullptr, nullptr, nullptr, ""}})
		EXPECT_EQ(cache_dir_of(r.option, r.variable, r.xdg_cache_home, r.home), r.dir)
			<< (r.option ? r.option : "-") << " " << (r.variable ? r.variable : "-");
}

TEST(CopyCache, Sizes)
{
	struct row {
		const char* text;
		bool valid;
		unsigned long long size;
	};
	for (const row& r : std::vector<row>{{"1000", true, 1000},
	                                     {"64k", true, 64 << 10},
	                                     {"500M", true, 500ULL << 20},
	                                     {"1G", true, 1ULL << 30},
	                                     {"0", true, 0},
	                                     {"", false, 0},
	                                     {"G", false, 0},
	                                     {"5T", false, 0},
	                                     {"-1", false, 0},
	                                     {"99999999999999G", false, 0}}) {
		unsigned long long size = 0;
		EXPECT_EQ(parse_size(r.text, size), r.valid) << r.text;
		EXPECT_EQ(size, r.size) << r.text;
	}
}

TEST(VariantErrors, AMissingSourceIsReportedOnce)
{
	temp_dir dir;
	variant_options options;
	options.source_dir = dir / "nosuch";
	options.variant_dir = dir / "variants";
	variant_totals totals = update_variants(options, {});
	ASSERT_EQ(totals.errors.size(), 1u);
	EXPECT_NE(totals.errors[0].find("cannot list"), std::string::npos) << totals.errors[0];
}

TEST(ContentTypes, WhatCompressesAndTheSetsOwnTypes)
{
	for (const char* name : {"a.html", "a.JS", "a.css", "a.json", "a.svg", "a.wasm", "a.txt", "a.xml", "a.mjs"})
		EXPECT_TRUE(content_type_compresses(content_type_of(name, {}))) << name;
	for (const char* name : {"a.png", "a.jpg", "a.woff2", "a.gz", "a.zip", "a.mp4", "a"})
		EXPECT_FALSE(content_type_compresses(content_type_of(name, {}))) << name;
	EXPECT_EQ(content_type_of("dir/x.Map", {"map=application/json", ".MAP=text/plain"}), "text/plain");
	EXPECT_TRUE(content_type_compresses("text/plain; charset=utf-8"));
	EXPECT_TRUE(content_type_compresses("application/atom+xml"));
}

} // namespace
