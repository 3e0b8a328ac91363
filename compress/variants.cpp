#include "compress/variants.h"

#include "builder/ko_resource_builder.h"
#include "compress/cache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file whose copies are made again in this run.
struct job {
	std::string relative;
	std::string mime;
	unsigned long long size;
	std::vector<bool> stale; // per codec
};

bool same_time(const timespec& a, const timespec& b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Beside a file's copies: the content hash of the bytes they were made from,
// so that a file whose content changed while its time did not (a package
// manager's fixed times, touch -r, cp -p) is compressed again, and so that
// ko_resource_builder -z embeds copies of the content it embeds and no other.
constexpr const char* HASH_SUFFIX = "." KO_VARIANT_HASH_EXTENSION;

std::string error_text(const std::string& what, const std::string& path, int error)
{
	return what + " [" + path + "]: " + strerror(error);
}

bool read_whole(const std::string& path, std::string& content, struct stat& status)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd == -1)
		return false;
	bool read_all = fstat(fd, &status) == 0;
	if (read_all) {
		content.resize(size_t(status.st_size));
		size_t filled = 0;
		while (filled < content.size()) {
			ssize_t count = read(fd, content.data() + filled, content.size() - filled);
			if (count <= 0) {
				read_all = count == 0;
				break;
			}
			filled += size_t(count);
		}
		content.resize(filled);
	}
	int error = errno;
	close(fd);
	errno = error;
	return read_all;
}

// Writes `content` to `path` whole or not at all, dated `modified`.
bool write_dated(const std::string& path, std::string_view content, const timespec& modified)
{
	std::string temporary = path + ".ko_compress." + std::to_string(getpid());
	int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd == -1)
		return false;
	bool written = true;
	for (size_t done = 0; written && done < content.size();) {
		ssize_t count = write(fd, content.data() + done, content.size() - done);
		written = count > 0;
		done += written ? size_t(count) : 0;
	}
	timespec times[2] = {modified, modified};
	written = written && futimens(fd, times) == 0;
	int error = errno;
	written = close(fd) == 0 && written;
	if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
		error = written ? errno : error;
		unlink(temporary.c_str());
		errno = error;
		return false;
	}
	return true;
}

// Gives `path` the modification time `modified`.
bool redate(const std::string& path, const timespec& modified)
{
	timespec times[2] = {modified, modified};
	return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

struct walk_result {
	std::vector<job> jobs;
	std::set<std::string> kept; // relative paths whose copies stay
};

// The files of the tree whose type compresses, with the codecs whose copies
// are not current; adds the sizes of the current copies to `totals`.
walk_result find_jobs(const variant_options& options, const std::vector<variant_codec>& codecs,
                      variant_totals& totals)
{
	std::vector<const char*> globs;
	for (const std::string& glob : options.excludes)
		globs.push_back(glob.c_str());
	walk_result found;
	std::error_code error;
	fs::recursive_directory_iterator entry(options.source_dir, error), end;
	for (; !error && entry != end; entry.increment(error)) {
		std::string relative = entry->path().lexically_relative(options.source_dir).generic_string();
		bool directory = entry->is_directory();
		if (is_excluded_by(globs.data(), globs.size(), relative.c_str())) {
			if (directory)
				entry.disable_recursion_pending();
			continue;
		}
		struct stat status;
		if (directory || stat(entry->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
			continue;
		job file{relative, content_type_of(entry->path().filename().string(), options.content_types),
		         (unsigned long long)status.st_size, {}};
		if (!content_type_compresses(file.mime))
			continue;
		++totals.files;
		totals.bytes += (unsigned long long)status.st_size;
		found.kept.insert(relative);
		bool any_stale = false;
		// Read only where a copy is there.
		int content_known = -1; // -1: not read yet; 0: the recorded hash is not the file's; 1: it is
		auto content_current = [&] {
			if (content_known < 0) {
				std::string recorded, content;
				struct stat ignored;
				content_known = read_whole(options.variant_dir + "/" + relative + HASH_SUFFIX, recorded, ignored)
					&& read_whole(entry->path().string(), content, ignored) && recorded == content_digest(content);
			}
			return content_known == 1;
		};
		for (size_t k = 0; k < codecs.size(); ++k) {
			struct stat copy;
			std::string path = options.variant_dir + "/" + relative + "." + codecs[k].extension;
			// A copy of the file's bytes as they are is current whatever its
			// time (a build that writes its output again with the same bytes
			// gives it a new one): it takes the file's time, which -z asks of it.
			bool current = stat(path.c_str(), &copy) == 0 && content_current()
				&& (same_time(copy.st_mtim, status.st_mtim) || redate(path, status.st_mtim));
			file.stale.push_back(!current);
			any_stale = any_stale || !current;
			if (current)
				totals.coded_bytes[k] += (unsigned long long)(copy.st_size ? copy.st_size : status.st_size);
		}
		if (any_stale)
			found.jobs.push_back(std::move(file));
	}
	if (error)
		totals.errors.push_back(error_text("cannot list", options.source_dir, error.value()));
	return found;
}

// What the workers of a run add up.
struct work_totals {
	std::vector<unsigned long long> coded; // bytes sent, per codec
	size_t copies = 0;
	size_t from_cache = 0;
	std::vector<std::string> errors;
};

// Makes the copy of `content` that `codec` gives, empty where it saves less
// than a tenth, or takes it from the cache.
bool make_copy(const variant_options& options, const variant_codec& codec, const std::string& content,
               const std::string& digest, const std::string& mime, std::string& output, work_totals& work)
{
	bool cached = !options.cache_dir.empty() && !codec.cache_key.empty();
	std::string entry = cached ? cache_entry_name(digest, codec.cache_key, mime, codec.extension) : "";
	if (cached && cache_load(options.cache_dir, entry, output)) {
		++work.from_cache;
		return true;
	}
	if (!codec.compress(content, mime, output))
		return false;
	// Worth keeping when it saves at least a tenth of the bytes.
	if (output.size() * 10 > content.size() * 9)
		output.clear();
	if (cached)
		cache_store(options.cache_dir, entry, output);
	return true;
}

// What a run knows of one file while its copies are made: the bytes, read
// by the first of its copies to start and dropped by the last to end, so
// that every copy, and the hash recorded beside them, are of the same bytes.
struct file_work {
	std::mutex lock;
	bool read = false;
	std::shared_ptr<const std::string> content; // null once done, or where it could not be read
	std::string digest;
	timespec modified = {};
	bool ready = false; // its directory and recorded hash are readied: set before the workers start
	size_t copies_left = 0;
	bool failed = false;
};

// One stale copy: the file (an index into the jobs) and the codec.
struct copy_work {
	size_t file;
	size_t codec;
};

// The copies to make, the largest files first, so that no large file is
// left to one core at the end of the run.
std::vector<copy_work> copies_to_make(const std::vector<job>& jobs)
{
	std::vector<copy_work> copies;
	for (size_t j = 0; j < jobs.size(); ++j)
		for (size_t k = 0; k < jobs[j].stale.size(); ++k)
			if (jobs[j].stale[k])
				copies.push_back({j, k});
	std::stable_sort(copies.begin(), copies.end(),
	                 [&](const copy_work& a, const copy_work& b) { return jobs[a.file].size > jobs[b.file].size; });
	return copies;
}

// Readies the variant directory for the copies of `file`: its directory is
// made, and its recorded hash emptied, so that copies that a failed run
// left half made are of no content. False, with the error, where it cannot.
bool clear_recorded_hash(const variant_options& options, const job& file, std::vector<std::string>& errors)
{
	std::error_code ignored;
	fs::create_directories(fs::path(options.variant_dir + "/" + file.relative).parent_path(), ignored);
	std::string hash_path = options.variant_dir + "/" + file.relative + HASH_SUFFIX;
	if (truncate(hash_path.c_str(), 0) != 0 && errno != ENOENT && errno != ENOTDIR) {
		errors.push_back(error_text("cannot write", hash_path, errno));
		return false;
	}
	return true;
}

// Makes one stale copy; the last copy of a file to end records the hash of
// the bytes they were made from, where every one of them was written, and
// returns true.
bool make_stale_copy(const variant_options& options, const std::vector<variant_codec>& codecs, const job& file,
                     size_t k, file_work& state, work_totals& work)
{
	std::string source = options.source_dir + "/" + file.relative;
	std::shared_ptr<const std::string> content;
	{
		std::lock_guard<std::mutex> lock(state.lock);
		if (!state.read) {
			state.read = true;
			auto bytes = std::make_shared<std::string>();
			struct stat status;
			if (read_whole(source, *bytes, status)) {
				state.digest = content_digest(*bytes);
				state.modified = status.st_mtim;
				state.content = std::move(bytes);
			} else {
				work.errors.push_back(error_text("cannot read", source, errno));
				state.failed = true;
			}
		}
		content = state.content;
	}
	bool written = false;
	if (content) {
		std::string output;
		std::string path = options.variant_dir + "/" + file.relative + "." + codecs[k].extension;
		if (!make_copy(options, codecs[k], *content, state.digest, file.mime, output, work))
			work.errors.push_back("cannot compress [" + source + "] as " + codecs[k].extension);
		else if (!write_dated(path, output, state.modified))
			work.errors.push_back(error_text("cannot write", path, errno));
		else
			written = true;
		if (written) {
			++work.copies;
			work.coded[k] += output.empty() ? content->size() : output.size();
		}
	}
	std::lock_guard<std::mutex> lock(state.lock);
	state.failed = state.failed || !written;
	if (--state.copies_left > 0)
		return false;
	state.content.reset();
	std::string hash_path = options.variant_dir + "/" + file.relative + HASH_SUFFIX;
	if (!state.failed && !write_dated(hash_path, state.digest, state.modified))
		work.errors.push_back(error_text("cannot write", hash_path, errno));
	return true;
}

// Removes the copies whose files are gone, or no longer compress: only those
// that ko_compress made, known by the hash file beside them, so that no
// file of the user's that merely ends in ".gz", ".br" or ".zst" is ever removed.
size_t remove_orphans(const variant_options& options, const std::vector<variant_codec>& codecs,
                      const std::set<std::string>& kept)
{
	size_t removed = 0;
	std::error_code error;
	std::vector<std::string> gone;
	for (fs::recursive_directory_iterator entry(options.variant_dir, error), end; !error && entry != end;
	     entry.increment(error)) {
		if (!entry->is_regular_file())
			continue;
		std::string relative = entry->path().lexically_relative(options.variant_dir).generic_string();
		std::string suffix = HASH_SUFFIX;
		if (relative.size() > suffix.size() && relative.ends_with(suffix)
		    && !kept.count(relative.substr(0, relative.size() - suffix.size())))
			gone.push_back(relative.substr(0, relative.size() - suffix.size()));
	}
	for (const std::string& relative : gone) {
		for (const variant_codec& codec : codecs) {
			std::error_code ignored;
			removed += fs::remove(options.variant_dir + "/" + relative + "." + codec.extension, ignored) ? 1 : 0;
		}
		std::error_code ignored;
		fs::remove(options.variant_dir + "/" + relative + HASH_SUFFIX, ignored);
	}
	return removed;
}

} // namespace

bool content_type_compresses(std::string_view mime)
{
	mime = mime.substr(0, mime.find(';'));
	for (std::string_view type : {"application/javascript", "application/json", "application/xml",
	                              "application/wasm", "application/x-javascript", "application/ld+json",
	                              "application/manifest+json", "application/vnd.ms-fontobject", "font/ttf",
	                              "font/otf", "font/sfnt", "image/svg+xml", "image/bmp", "image/x-icon",
	                              "image/vnd.microsoft.icon"})
		if (mime == type)
			return true;
	return mime.starts_with("text/") || mime.ends_with("+xml") || mime.ends_with("+json");
}

std::string content_type_of(std::string_view file_name, const std::vector<std::string>& overrides)
{
	std::string name(file_name.substr(file_name.rfind('/') + 1));
	std::vector<const char*> entries;
	for (const std::string& entry : overrides)
		entries.push_back(entry.c_str());
	if (const char* type = content_type_override(entries.data(), entries.size(), name.c_str()))
		return type;
	HTTP_CONTENT_TYPE type = ko_resource_builder::detect_content_type(name.data());
	return HTTP_CONTENT_TYPE_ARR[web_content_type(type, ko_resource_builder::get_file_extension(name.data()))];
}

variant_totals update_variants(const variant_options& options, const std::vector<variant_codec>& codecs)
{
	variant_totals totals;
	totals.coded_bytes.assign(codecs.size(), 0);
	walk_result found = find_jobs(options, codecs, totals);
	if (!totals.errors.empty())
		return totals;

	// Files whose directory or recorded hash cannot be readied are left as they are.
	std::vector<file_work> states(found.jobs.size());
	variant_progress progress{0, 0, 0, 0};
	for (size_t j = 0; j < found.jobs.size(); ++j) {
		const job& file = found.jobs[j];
		states[j].copies_left = size_t(std::count(file.stale.begin(), file.stale.end(), true));
		states[j].ready = clear_recorded_hash(options, file, totals.errors);
		if (states[j].ready) {
			++progress.files;
			progress.bytes += file.size;
		}
	}
	std::vector<copy_work> copies = copies_to_make(found.jobs);

	std::atomic<size_t> next{0};
	std::mutex merge;
	auto work = [&] {
		work_totals work;
		work.coded.assign(codecs.size(), 0);
		for (size_t i = next++; i < copies.size(); i = next++) {
			const copy_work& copy = copies[i];
			if (!states[copy.file].ready)
				continue;
			if (make_stale_copy(options, codecs, found.jobs[copy.file], copy.codec, states[copy.file], work)
			    && options.progress) {
				std::lock_guard<std::mutex> lock(merge);
				++progress.files_done;
				progress.bytes_done += found.jobs[copy.file].size;
				options.progress(progress);
			}
		}
		std::lock_guard<std::mutex> lock(merge);
		for (size_t k = 0; k < codecs.size(); ++k)
			totals.coded_bytes[k] += work.coded[k];
		totals.copies += work.copies;
		totals.from_cache += work.from_cache;
		totals.errors.insert(totals.errors.end(), work.errors.begin(), work.errors.end());
	};
	unsigned threads = std::max(1u, std::min<unsigned>(options.threads, unsigned(copies.size())));
	std::vector<std::thread> workers;
	for (unsigned t = 1; t < threads; ++t)
		workers.emplace_back(work);
	work();
	for (std::thread& worker : workers)
		worker.join();
	totals.compressed = found.jobs.size();
	totals.removed = remove_orphans(options, codecs, found.kept);
	if (!options.cache_dir.empty())
		cache_evict(options.cache_dir, options.cache_bound);
	return totals;
}
