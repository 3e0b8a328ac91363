// ko_compress [-q] [-jN] [-c dir|off] [-s size] <variant dir> <source dir> [-x glob | -m ext=type]...
//
// Keeps gzip, brotli and zstd copies of the assets under <source dir> that
// compress, in <variant dir>, for ko_resource_builder -z, taking the copies
// that were made before from the cache (-c, else KO_COMPRESS_CACHE, else
// $XDG_CACHE_HOME/ko_resource_builder or ~/.cache/ko_resource_builder; "off":
// none), which keeps at most -s (else KO_COMPRESS_CACHE_SIZE, else 1G) bytes.
// It shows its progress on standard error (compress/progress.h) and a
// summary at the end; -q: neither.

#include "compress/codecs.h"
#include "compress/progress.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int usage()
{
	fprintf(stderr, "usage: ko_compress [-q] [-jN] [-c dir|off] [-s size] <variant dir> <source dir> [-x glob | -m ext=type]...\n");
	return 1;
}

void print_totals(const variant_totals& totals, const std::vector<variant_codec>& codecs)
{
	printf("%zu files that compress, %llu bytes", totals.files, totals.bytes);
	for (size_t k = 0; k < codecs.size(); ++k) {
		double saved = totals.bytes ? 100.0 * double(totals.bytes - totals.coded_bytes[k]) / double(totals.bytes) : 0;
		printf("; %s %llu (%.1f %% saved)", codecs[k].extension, totals.coded_bytes[k], saved);
	}
	printf("; %zu compressed now, %zu removed; %zu of %zu copies from the cache\n", totals.compressed, totals.removed,
	       totals.from_cache, totals.copies);
}

} // namespace

int main(int argc, char* argv[])
{
	variant_options options;
	options.threads = std::max(1u, std::thread::hardware_concurrency());
	bool quiet = false;
	const char* cache_option = nullptr;
	const char* size_setting = getenv("KO_COMPRESS_CACHE_SIZE");
	int at = 1;
	for (; at < argc && argv[at][0] == '-' && argv[at][1]; ++at) {
		if (strcmp(argv[at], "-q") == 0)
			quiet = true;
		else if (strncmp(argv[at], "-j", 2) == 0 && atoi(argv[at] + 2) > 0)
			options.threads = unsigned(atoi(argv[at] + 2));
		else if (strcmp(argv[at], "-c") == 0 && at + 1 < argc)
			cache_option = argv[++at];
		else if (strcmp(argv[at], "-s") == 0 && at + 1 < argc)
			size_setting = argv[++at];
		else
			return usage();
	}
	if (argc - at < 2 || (size_setting && *size_setting && !parse_size(size_setting, options.cache_bound)))
		return usage();
	options.cache_dir = cache_dir_of(cache_option, getenv("KO_COMPRESS_CACHE"), getenv("XDG_CACHE_HOME"), getenv("HOME"));
	options.variant_dir = argv[at++];
	options.source_dir = argv[at++];
	for (; at < argc; ++at) {
		bool exclude = strcmp(argv[at], "-x") == 0;
		bool content_type = strcmp(argv[at], "-m") == 0;
		if ((!exclude && !content_type) || at + 1 == argc || (content_type && !strchr(argv[at + 1], '=')))
			return usage();
		(exclude ? options.excludes : options.content_types).push_back(argv[++at]);
	}
	// A copy written past the file-size limit is a failed write, reported
	// like any other, and not the end of the run.
	signal(SIGXFSZ, SIG_IGN);
	std::vector<variant_codec> codecs = standard_codecs();
	auto start = std::chrono::steady_clock::now();
	progress_printer show(progress_display_of(quiet, isatty(STDERR_FILENO), getenv("CI")), stderr, [start] {
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	});
	options.progress = std::ref(show);
	variant_totals totals = update_variants(options, codecs);
	show.finish();
	for (const std::string& error : totals.errors)
		fprintf(stderr, "ko_compress: %s\n", error.c_str());
	if (!quiet)
		print_totals(totals, codecs);
	return totals.errors.empty() ? 0 : 2;
}
