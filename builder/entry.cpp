#include "builder/ko_resource_builder.h"

#include "lib/console.h"
#include "lib/dir.h"
#include "lib/number.h"

#include <csignal>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Options are recognised by their first two characters alone: "-quiet" is -q.
bool is_option(const char* argument, const char* option)
{
	return strncmp(argument, option, 2) == 0;
}

// A name that the generated code or the consumer's headers use at global
// scope, where a set's namespace would hide it or clash with it: ours (ko_,
// KO_ and the enumerations), the C and POSIX types (*_t) and functions they
// call, and std.
bool is_taken_globally(const char* name)
{
	size_t length = strlen(name);
	for (const char* prefix : {"ko_", "KO_", "HTTP_CONTENT_TYPE", "TXT_ENCODING"})
		if (strncmp(name, prefix, strlen(prefix)) == 0)
			return true;
	if (length > 2 && strcmp(name + length - 2, "_t") == 0)
		return true;
	for (const char* used : {"std", "ARRAYSIZE", "memcmp", "memcpy", "memchr", "strlen", "strcmp", "strncmp", "qsort"})
		if (strcmp(name, used) == 0)
			return true;
	return false;
}

// A set's name is the namespace around its code: an identifier that nothing
// else takes.
bool is_set_name(const char* name)
{
	char label[256];
	size_t length = strlen(name);
	if (length == 0 || length >= sizeof label)
		return false;
	memcpy(label, name, length + 1);
	ko_resource_builder::fix_label(label);
	return strcmp(label, name) == 0 && !label_reserved_by(name) && !is_taken_globally(name);
}

// The sources' directives: a directory to change to, and what the sources
// after them get: names to exclude, a URL prefix, a content type for an
// extension.
bool is_directive(const char* argument)
{
	return is_option(argument, "-d") || is_option(argument, "-x") || is_option(argument, "-p")
		|| is_option(argument, "-m");
}

// "-" is a file of that name; any other argument that begins with '-' where a
// target or a source goes is an option out of its place, or none at all.
bool is_misplaced_option(const char* argument)
{
	return argument[0] == '-' && argument[1] != 0;
}

// A closed standard descriptor would be the next file opened, and the console
// would be written into it: each gets /dev/null instead.
void keep_standard_descriptors_open()
{
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
		if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) == -1)
			return;
}

// What is wrong with an argument: a format with a %s for the argument and a
// %u for its place on the command line.
constexpr wchar_t OUT_OF_ORDER[] =
	L"option [%s] at argument %u is out of its place: options come before the target, in the order "
	L"-q -a -b -f -h -i -r -s -u -M -n -t -z -P -l, each at most once but -P\n";
constexpr wchar_t UNKNOWN[] = L"unknown option [%s] at argument %u (a file whose name begins with '-' is ./-name)\n";
constexpr wchar_t NO_PART_COUNT[] = L"option [%s] at argument %u: -iN takes a number of data parts from 1 to 4096\n";
constexpr wchar_t NO_VALUE[] = L"option [%s] at argument %u has no value\n";
constexpr wchar_t NO_SET_NAME[] =
	L"set name [%s] at argument %u: a set is named by an identifier that is no keyword or macro, "
	L"does not begin with ko_, KO_, HTTP_CONTENT_TYPE or TXT_ENCODING, does not end with _t, and is not std "
	L"or a C function the code calls\n";
constexpr wchar_t NO_DIRECTORY[] =
	L"option [%s] at argument %u names no directory: a -d without one ends the sources, so it must come last\n";
constexpr wchar_t NO_RULE[] =
	L"option [%s] at argument %u is no serving rule: fallback=PATH, fallback-include=GLOB, fallback-exclude=GLOB, "
	L"error=STATUS=PATH (STATUS 404, 405, 406 or 416), cache=GLOB=VALUE, cache-hashed=VALUE or cache-default=VALUE, "
	L"with globs of at most 255 bytes and values that a header field can carry\n";
constexpr wchar_t NO_TYPE[] = L"option [%s] at argument %u takes ext=type\n";
constexpr wchar_t NO_SOURCE_AFTER[] =
	L"option [%s] at argument %u has no source after it: -x, -p and -m apply to the sources that follow them\n";

struct command_line {
	int target = 0;  // index of the target in argv
	bool append = false;
	const char* misplaced = nullptr; // the first argument that is out of its place or wrong
	int misplaced_at = 0;
	const wchar_t* why = nullptr;    // what is wrong with it (above)
	const char* conflict = nullptr;  // why two options exclude each other

	void refuse(char* argv[], int position, const wchar_t* reason)
	{
		if (misplaced)
			return;
		misplaced = argv[position];
		misplaced_at = position;
		why = reason;
	}
};

// Whether `argument` is one of the options that come before the target.
bool is_leading_option(const char* argument)
{
	for (const char* option : {"-q", "-a", "-b", "-f", "-h", "-i", "-r", "-s", "-u", "-M", "-n", "-t", "-z", "-P", "-l"})
		if (is_option(argument, option))
			return true;
	return false;
}

// An argument that begins with '-' where a target or a source goes.
const wchar_t* why_misplaced(const char* argument)
{
	return is_leading_option(argument) ? OUT_OF_ORDER : UNKNOWN;
}

// The value of an option written as "-Xvalue" or "-X value" at argv[*position]
// (which moves past it); null when there is none.
const char* option_value(int argc, char* argv[], int* position)
{
	const char* value = argv[*position] + 2;
	if (!*value) {
		if (*position + 1 >= argc || !*argv[*position + 1])
			return nullptr;
		value = argv[++*position];
	}
	++*position;
	return value;
}

// Each option is tested once, in this fixed order, at the position that the
// options before it left.
command_line parse_options(int argc, char* argv[], ko_resource_builder& builder)
{
	command_line line;
	int position = 1;
	if (is_option(argv[position], "-q")) {
		builder.quiet = true;
		++position;
	}
	if (position < argc && is_option(argv[position], "-a")) {
		line.append = true;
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
	if (position < argc && is_option(argv[position], "-i")) {
		// "-i" or "-iN": the data in N parts beside the code file.
		const char* parts = argv[position] + 2;
		builder.incbin = true;
		if (*parts) {
			const char* end = nullptr;
			uint32_t count = str_dec_uint32_end(parts, &end);
			if (*end || end - parts > 4 || count < 1 || count > ko_resource_builder::MAX_DATA_PARTS)
				line.refuse(argv, position, NO_PART_COUNT);
			builder.data_parts = count;
		}
		++position;
	}
	if (position < argc && is_option(argv[position], "-r")) {
		builder.records_in_parts = true;
		++position;
	}
	if (position < argc && is_option(argv[position], "-s")) {
		int option = position;
		builder.parts_file = option_value(argc, argv, &position);
		if (!builder.parts_file)
			line.refuse(argv, option, NO_VALUE);
	}
	if (position < argc && is_option(argv[position], "-u")) {
		builder.keep_unchanged_header = true;
		++position;
	}
	if (position < argc && is_option(argv[position], "-M")) {
		int option = position;
		builder.depfile = option_value(argc, argv, &position);
		if (!builder.depfile)
			line.refuse(argv, option, NO_VALUE);
	}
	if (position < argc && is_option(argv[position], "-n")) {
		int option = position;
		builder.set_name = option_value(argc, argv, &position);
		if (!builder.set_name)
			line.refuse(argv, option, NO_VALUE);
		else if (!is_set_name(builder.set_name))
			line.refuse(argv, position - 1, NO_SET_NAME);
	}
	if (position < argc && is_option(argv[position], "-t")) {
		builder.with_table = true;
		++position;
	}
	if (position < argc && is_option(argv[position], "-z")) {
		int option = position;
		builder.variant_dir = option_value(argc, argv, &position);
		if (!builder.variant_dir)
			line.refuse(argv, option, NO_VALUE);
	}
	while (position < argc && is_option(argv[position], "-P")) {
		int option = position;
		const char* rule = option_value(argc, argv, &position);
		if (!rule)
			line.refuse(argv, option, NO_VALUE);
		else if (!builder.policy.add(rule))
			line.refuse(argv, position - 1, NO_RULE);
	}
	if (position < argc && is_option(argv[position], "-l")) {
		builder.with_array_index = true;
		++position;
	}
	if (builder.with_array_index && (line.append || builder.set_name))
		line.conflict = "-l indexes the all[] arrays of the set without a name, which an appending run does not "
		                "write: not with -a or -n\n";
	if (builder.with_table && line.append)
		line.conflict = "-t needs the whole set in one run: a table cannot be appended to\n";
	if (!builder.policy.empty() && !builder.with_table)
		line.conflict = "-P needs -t: the serving rules are carried in the table\n";
	if (builder.variant_dir && !builder.with_table)
		line.conflict = "-z needs -t: the variants are found through the table\n";
	if (builder.parts_file && !(builder.records_in_parts && builder.with_table))
		line.conflict = "-s splits the table among the data parts: it needs -iN, -r and -t\n";
	if (builder.records_in_parts && builder.data_parts == 0)
		line.conflict = "-r needs -iN: the records go into the data parts\n";
	if (builder.incbin && builder.big_endian)
		line.conflict = "-b has no meaning with -i: the data are the files' own bytes, in no word order\n";
	line.target = position;
	if (position < argc && is_misplaced_option(argv[position]))
		line.refuse(argv, position, why_misplaced(argv[position]));
	return line;
}

// The value of a directive at argv[*i] ("-xvalue" or "-x value", which moves
// *i to the value); null when there is none.
const char* directive_value(int argc, char* argv[], int* i)
{
	const char* value = argv[*i] + 2;
	if (*value)
		return value;
	if (*i + 1 >= argc)
		return nullptr;
	return argv[++*i];
}

// The directory of a "-d" directive at argv[*i] (which moves *i past a
// directory given as the next argument); null when the directive ends the list.
const char* directive_directory(int argc, char* argv[], int* i)
{
	const char* directory = argv[*i] + 2;
	if (*directory)
		return directory;
	if (*i + 1 >= argc || !*argv[*i + 1])
		return nullptr;
	return argv[++*i];
}

// A "-d" without a directory ends the list; sources after it would be
// left out unseen, so it must be the last argument. A -x, -p or -m with no
// source after it would do nothing: a value taken for a source, say.
void find_misplaced_source(int argc, char* argv[], int first, command_line& line)
{
	int unapplied = 0; // the last -x, -p or -m that no source follows yet
	for (int i = first; i < argc && !line.misplaced; ++i) {
		const char* argument = argv[i];
		int at = i;
		if (!is_directive(argument)) {
			if (is_misplaced_option(argument))
				line.refuse(argv, at, why_misplaced(argument));
			unapplied = 0;
		} else if (is_option(argument, "-d")) {
			if (!directive_directory(argc, argv, &i)) {
				if (i + 2 < argc)
					line.refuse(argv, at, NO_DIRECTORY);
				return;
			}
		} else {
			const char* value = directive_value(argc, argv, &i);
			if (!value || (!is_option(argument, "-p") && !*value))
				line.refuse(argv, at, NO_VALUE);
			else if (is_option(argument, "-m") && !strchr(value, '='))
				line.refuse(argv, at, NO_TYPE);
			unapplied = at;
		}
	}
	if (unapplied)
		line.refuse(argv, unapplied, NO_SOURCE_AFTER);
}

int failed(int status)
{
	wprintf(L"\n[FAILED]\n");
	wprintf(L"\n");
	return status;
}

} // namespace

int run_builder(int argc, char* argv[])
{
	keep_standard_descriptors_open();
	// A file past the size limit is a failed write, reported as any other;
	// the signal would end the run before it could say so.
	signal(SIGXFSZ, SIG_IGN);
	ko_resource_builder builder;
	if (argc < 3) {
		builder.help();
		return argc == 1 ? 0 : 1;
	}

	command_line line = parse_options(argc, argv, builder);
	if (argc < line.target + 2) {
		builder.help();
		return 1;
	}
	find_misplaced_source(argc, argv, line.target + 1, line);
	if (line.misplaced || line.conflict) {
		builder.help();
		if (line.misplaced)
			print_text(line.why, line.misplaced, unsigned(line.misplaced_at));
		else
			wprintf(L"%s", line.conflict);
		return 1;
	}

	const char* target = argv[line.target];
	// A target of "-" is standard output, and from its opening on the console
	// goes to standard error; the banner goes there too, so that it never ends
	// up in the generated code.
	bool target_is_stdout = !ko_file::disallow_stdio && ko_file::is_stdio(target);
	if (!builder.quiet)
		builder.print_banner(target_is_stdout ? stderr : stdout);
	int opened = builder.open_dst(target, line.append);
	if (opened != 0)
		return failed(opened == ko_resource_builder::OPEN_REFUSED ? 1 : 255);

	for (int i = line.target + 1; i < argc && !builder.output_failed; ++i) {
		if (!is_directive(argv[i])) {
			builder.search(argv[i], 0);
			continue;
		}
		if (!is_option(argv[i], "-d")) {
			const char* directive = argv[i];
			const char* value = directive_value(argc, argv, &i);
			if (is_option(directive, "-x"))
				builder.add_exclude(value);
			else if (is_option(directive, "-p"))
				builder.set_url_prefix(value);
			else
				builder.add_content_type(value);
			continue;
		}
		const char* directory = directive_directory(argc, argv, &i);
		if (!directory)
			break;
		if (builder.change_directory(directory) != 0) {
			builder.source_failed = true;
			print_text(L"failed to change directory to [%s]\n", directory);
			break;
		}
		if (!builder.quiet)
			print_text(L"cd [%s]\n", directory);
	}

	if (!builder.output_failed)
		builder.close();
	if (builder.output_failed || builder.commit() != 0)
		return failed(255);
	if (!builder.quiet) {
		wprintf(L"\n[finished]");
		wprintf(L"\n");
	}
	return builder.exit_status();
}
