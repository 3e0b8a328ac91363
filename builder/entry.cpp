#include "builder/ko_resource_builder.h"

#include "lib/dir.h"

#include <cstring>
#include <cwchar>

namespace {

// Options are recognised by their first two characters alone: "-quiet" is -q.
bool is_option(const char* argument, const char* option)
{
	return strncmp(argument, option, 2) == 0;
}

} // namespace

int run_builder(int argc, char* argv[])
{
	ko_resource_builder builder;
	if (argc < 3) {
		builder.help();
		return argc == 1 ? 0 : 1;
	}

	// Each option is tested once, in this fixed order, at the position that
	// the options before it left; anything out of order is the target or a source.
	int position = 1;
	bool append = false;
	if (is_option(argv[position], "-q")) {
		builder.quiet = true;
		++position;
	}
	if (position < argc && is_option(argv[position], "-a")) {
		append = true;
		++position;
	}
	if (position < argc && is_option(argv[position], "-b")) {
		builder.big_endian = true;
		++position;
	}
	if (position < argc && is_option(argv[position], "-f")) {
		builder.flat = true;
		++position;
	}
	if (position < argc && is_option(argv[position], "-h")) {
		builder.flat = true;
		builder.hierarchy = true;
		++position;
	}
	if (argc < position + 2) {
		builder.help();
		return 1;
	}

	const char* target = argv[position];
	// A target of "-" is standard output, and from its opening on the console
	// goes to standard error; the banner goes there too, so that it never ends
	// up in the generated code.
	bool target_is_stdout = !ko_file::disallow_stdio && ko_file::is_stdio(target);
	if (!builder.quiet)
		builder.print_banner(target_is_stdout ? stderr : stdout);
	if (builder.open_dst(target, append) != 0) {
		wprintf(L"\n[FAILED]\n");
		wprintf(L"\n");
		return 255;
	}

	for (int i = position + 1; i < argc; ++i) {
		const char* argument = argv[i];
		if (!is_option(argument, "-d")) {
			builder.search(argument, 0);
			continue;
		}
		const char* directory = argument + 2;
		if (!*directory) {
			if (i + 1 >= argc || !*argv[i + 1])
				break;
			directory = argv[++i];
		}
		if (ko_dir::set_working_directory(directory) != 0) {
			wprintf(L"failed to change directory to [%s]\n", directory);
			break;
		}
		if (!builder.quiet)
			wprintf(L"cd [%s]\n", directory);
	}

	builder.close();
	if (!builder.quiet) {
		wprintf(L"\n[finished]");
		wprintf(L"\n");
	}
	return 0;
}
