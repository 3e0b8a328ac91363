/*
 * Keeps compressed copies as files named by a hash of their key, each holding the digest of its
 * copy, a line feed and the copy. cache_entry_name gives the name. cache_store writes an entry
 * through a temporary file with a unique name that is then renamed into place. cache_load reads an
 * entry, checks it and resets its times. cache_evict deletes the entries with the oldest
 * modification times, and stale temporaries, until the rest fit a bound. cache_dir_of and
 * parse_size turn the command line and environment into the directory and the bound.
 */
#include "compress/cache.h"

#include "builder/content_hash.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Goes into every key: a change of the entries' form or of what makes a
// copy that the codec keys do not name is a new version, and no entry of an
// older one is ever taken.
constexpr std::string_view CACHE_FORMAT = "ko_compress cache 1";

// Temporary files of entries being written: never entries. One that no run
// has written to for an hour was left by a run killed while storing it.
constexpr std::string_view TEMPORARY_MARK = ".tmp.";
constexpr time_t ABANDONED_AFTER = 3600;

// Sizes `content` from fstat and then reads until full; false where the path cannot be opened, is
// not a regular file, or the read stops early, so a cut-short read never counts as an entry.
bool read_all(const std::string& path, std::string& content)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return false;
	struct stat status;
	bool whole = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
	if (whole) {
		content.resize(size_t(status.st_size));
		size_t filled = 0;
		while (filled < content.size()) {
			ssize_t count = read(fd, content.data() + filled, content.size() - filled);
			if (count <= 0)
				break;
			filled += size_t(count);
		}
		whole = filled == content.size();
	}
	close(fd);
	return whole;
}

} // namespace

std::string content_digest(std::string_view content)
{
	content_hash hash;
	hash.add(reinterpret_cast<const unsigned char*>(content.data()), content.size());
	// 33 characters: the 32 hex digits and the terminator that the conversion to std::string
	// relies on.
	char digest[33];
	hash.finish(digest);
	return digest;
}

std::string cache_dir_of(const char* option, const char* variable, const char* xdg_cache_home, const char* home)
{
	// An option wins even when empty, so -c "" means no cache, while an empty variable counts as
	// unset and falls through to XDG_CACHE_HOME.
	const char* chosen = option ? option : variable && *variable ? variable : nullptr;
	if (chosen)
		return std::string_view(chosen) == "off" ? "" : chosen;
	if (xdg_cache_home && *xdg_cache_home)
		return std::string(xdg_cache_home) + "/ko_resource_builder";
	if (home && *home)
		return std::string(home) + "/.cache/ko_resource_builder";
	return "";
}

bool parse_size(const char* text, unsigned long long& size)
{
	char* end = nullptr;
	errno = 0;
	unsigned long long value = strtoull(text, &end, 10);
	// Refuses text with no digits, a value past the range of strtoull, and a leading minus, which
	// strtoull would otherwise wrap into a huge value.
	if (end == text || errno != 0 || *text == '-')
		return false;
	std::string_view suffix(end);
	unsigned shift = suffix == "" ? 0 : suffix == "k" ? 10 : suffix == "M" ? 20 : suffix == "G" ? 30 : 64;
	// An unknown suffix is refused through shift 64. The bound keeps the shift within 64 bits:
	// with G the largest value taken is 2^34 - 1, and "2M" gives 2 << 20 = 2097152.
	if (shift == 64 || (shift && value > (~0ULL >> shift)))
		return false;
	size = value << shift;
	return true;
}

std::string cache_entry_name(std::string_view digest, std::string_view codec_key, std::string_view mime,
                             std::string_view extension)
{
	std::string key;
	// The NUL after each part keeps "ab","c" and "a","bc" from making the same key.
	for (std::string_view part : {CACHE_FORMAT, codec_key, mime, digest})
		key.append(part).push_back('\0');
	return content_digest(key) + "." + std::string(extension);
}

bool cache_load(const std::string& dir, const std::string& name, std::string& copy)
{
	std::string path = dir + "/" + name;
	std::string entry;
	// The entry: the digest of the copy, a line feed, the copy.
	if (!read_all(path, entry) || entry.size() < 33 || entry[32] != '\n'
	    || entry.compare(0, 32, content_digest(std::string_view(entry).substr(33))) != 0)
		return false;
	copy = entry.substr(33);
	// Resets both times to now, so cache_evict, which orders by modification time, keeps entries
	// that were hit; a failure here is ignored and the hit stands.
	utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
	return true;
}

void cache_store(const std::string& dir, const std::string& name, std::string_view copy)
{
	static std::atomic<unsigned> serial{0};
	std::error_code ignored;
	// Errors are ignored: where the directory is still missing, open fails and nothing is stored.
	fs::create_directories(dir, ignored);
	std::string path = dir + "/" + name;
	// The pid and the serial keep names apart across concurrent runs and across threads of one
	// run, and O_EXCL refuses a clash rather than share a file.
	std::string temporary = path + std::string(TEMPORARY_MARK) + std::to_string(getpid()) + "." + std::to_string(serial++);
	int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	if (fd == -1)
		return;
	std::string entry = content_digest(copy) + "\n";
	entry.append(copy);
	bool written = true;
	for (size_t done = 0; written && done < entry.size();) {
		ssize_t count = write(fd, entry.data() + done, entry.size() - done);
		written = count > 0;
		done += written ? size_t(count) : 0;
	}
	// A failing close counts too, since it can report a lost write.
	written = close(fd) == 0 && written;
	// rename replaces an entry of that name in one step, so readers see the old entry or the new
	// one; on any failure the temporary goes now rather than waiting out eviction's hour.
	if (!written || rename(temporary.c_str(), path.c_str()) != 0)
		unlink(temporary.c_str());
}

size_t cache_evict(const std::string& dir, unsigned long long bound)
{
	struct entry {
		timespec dated;
		unsigned long long size;
		std::string path;
	};
	std::vector<entry> entries;
	unsigned long long total = 0;
	std::error_code error;
	time_t now = time(nullptr);
	for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
		struct stat status;
		std::string path = it->path().string();
		// lstat skips symbolic links and directories, so they are neither counted nor removed.
		if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
			continue;
		if (it->path().filename().string().find(TEMPORARY_MARK) != std::string::npos) {
			// Temporaries never count toward the total. One last modified at now - 3601 is
			// deleted; one at now - 3600 stays.
			if (status.st_mtim.tv_sec + ABANDONED_AFTER < now)
				unlink(path.c_str());
			continue;
		}
		entries.push_back({status.st_mtim, (unsigned long long)status.st_size, path});
		total += (unsigned long long)status.st_size;
	}
	// Oldest first; nanoseconds break ties within a second.
	std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
		return a.dated.tv_sec != b.dated.tv_sec ? a.dated.tv_sec < b.dated.tv_sec : a.dated.tv_nsec < b.dated.tv_nsec;
	});
	size_t removed = 0;
	// With bound 100 and entries of 60, 50 and 40 bytes, oldest first, only the 60 goes (150 to
	// 90). The size is subtracted even when unlink fails.
	for (size_t i = 0; i < entries.size() && total > bound; ++i) {
		total -= entries[i].size;
		// Another run may have removed it first.
		removed += unlink(entries[i].path.c_str()) == 0 ? 1 : 0;
	}
	return removed;
}
