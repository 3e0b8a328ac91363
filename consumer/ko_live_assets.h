#pragma once

// A set served from its source directory at run time, for development: the
// same ko_asset_set API and the same answers as the set's table would give
// for the same tree (paths, content types with the set's -m overrides,
// ETag from the same content hash, Last-Modified from the file's time,
// records, the serving policy of its table), and a file added, edited,
// removed or renamed is seen by the next lookup, with no rebuild. It has no
// compressed copies: every answer is the identity coding (a browser reload
// shows the edit all the same).
//
// ko_add_resources() makes the set LIVE in a Debug build: its table holds
// no files and the code it writes calls ko_live_serve() before main() with
// the set's directory. Any build's set is served from a directory when its
// environment variable (KO_ASSETS_DIR, KO_ASSETS_DIR_<NAMESPACE> for a
// named set) names one when the program starts.
//
// Changes are learned from inotify; where it cannot watch, every lookup
// compares the tree with what it saw last. A table is made anew only when
// the tree changed, and takes the bytes of every file whose identity
// (device, inode, size and times) did not change from the table before.
//
// Lifetimes: every thread keeps the table its last lookup took (see
// ko_asset_set::live), and a table goes once no thread keeps it and no
// ko_asset_hold holds it: memory stays within a table per thread and per
// hold, however many edits there are.

#include "consumer/ko_asset_layout.h"
#include "consumer/ko_assets.h"
#include "consumer/ko_content_hash.h"
#include "consumer/ko_file_types.h"
#include "consumer/ko_http.h"
#include "consumer/ko_policy.h"
#include "consumer/ko_resource.h"
#include "consumer/ko_utf8.h"
#include "consumer/txt_encoding.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// What a set served from its directory takes from its build, as the
// generator's options give it.
struct ko_live_options {
	const char* prefix;               // the URL prefix (-p): "" or "/static"
	const char* const* excludes;      // the globs of -x, the dot files' ".*" too
	size_t exclude_count;
	const char* const* content_types; // -m: "ext=type"
	size_t content_type_count;
};

// Keeps what the calling thread's last lookup in a set took (the files it
// returned and their bytes) for as long as it lives, whatever lookups come
// after; empty for a set served from its table, whose files never go.
using ko_asset_hold = std::shared_ptr<const void>;
inline ko_asset_hold ko_hold_assets(const ko_asset_set& set);

// Serves `set` from the directory that the environment variable `variable`
// names when it names one, else from `directory` (null: none), from now on
// and for as long as the program runs; true when it does. For the code
// that ko_add_resources() writes, which calls it before main(): the set
// must not be in use meanwhile.
inline bool ko_live_serve(const ko_asset_set& set, const char* variable, const char* directory,
                          const ko_live_options& options);

// ---- detail ----

namespace ko_live_detail {

// What tells a file's bytes apart from what they were, without reading them.
struct identity {
	dev_t device;
	ino_t inode;
	off_t size;
	int64_t modified_ns;
	int64_t changed_ns;
	bool operator==(const identity& other) const
	{
		return device == other.device && inode == other.inode && size == other.size
			&& modified_ns == other.modified_ns && changed_ns == other.changed_ns;
	}
};

inline identity identity_of(const struct stat& status)
{
	return {status.st_dev, status.st_ino, status.st_size,
	        int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
	        int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec};
}

// A file as a walk of the tree finds it.
struct found_file {
	std::string relative; // below the source directory
	identity id;
	int64_t modified; // seconds, as the file's time says
	bool operator==(const found_file& other) const { return relative == other.relative && id == other.id; }
};

// A file's bytes as read once, shared by every table that holds the file as it was.
struct content {
	identity id;
	std::string bytes;
	std::string etag; // "\"<32 hex digits>\""
	bool utf8;
};

// One table of what the directory held, with everything it points to.
struct table {
	ko_asset_set set = {};
	std::vector<found_file> walked; // what the walk found, to tell a change by
	std::vector<found_file> found;  // the files of the table, in its order
	std::vector<std::shared_ptr<const content>> contents;
	std::deque<std::string> texts;
	std::deque<std::wstring> names;
	std::vector<ko_asset> assets;
	std::vector<ko_asset_dir> dirs;
	std::vector<ko_asset_key> keys;
	std::vector<uint32_t> slots;
	std::vector<ko_resource> records;
	std::vector<const ko_resource*> record_addresses;

	const char* text(std::string value)
	{
		texts.push_back(std::move(value));
		return texts.back().c_str();
	}
};

inline bool is_excluded(const ko_live_options& options, const std::string& relative)
{
	for (size_t i = 0; i < options.exclude_count; ++i)
		if (ko_policy_glob_matches(options.excludes[i], ko_text(relative))) // as -x matches them
			return true;
	return false;
}

// The bytes of a file read whole, with their hash and whether they are UTF-8;
// null when it cannot be read.
inline std::shared_ptr<const content> read_content(const std::string& path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	auto read = std::make_shared<content>();
	struct stat status;
	bool whole = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
	if (whole) {
		read->id = identity_of(status);
		read->bytes.resize(size_t(status.st_size));
		size_t at = 0;
		while (at < read->bytes.size()) {
			ssize_t count = ::read(fd, read->bytes.data() + at, read->bytes.size() - at);
			if (count < 0 && errno == EINTR)
				continue;
			if (count <= 0)
				break;
			at += size_t(count);
		}
		read->bytes.resize(at); // a file that shrank meanwhile: what was read
	}
	close(fd);
	if (!whole)
		return nullptr;
	content_hash hash;
	hash.add(reinterpret_cast<const unsigned char*>(read->bytes.data()), read->bytes.size());
	char digest[33];
	hash.finish(digest);
	read->etag = std::string("\"") + digest + "\"";
	utf8_check check;
	check.add(reinterpret_cast<const unsigned char*>(read->bytes.data()), read->bytes.size());
	read->utf8 = check.valid();
	return read;
}

// The file's own name as wide characters (UTF-8 decoded; a byte that begins
// no sequence stands for itself).
inline std::wstring wide_name(std::string_view name)
{
	std::wstring wide;
	for (size_t at = 0; at < name.size();) {
		unsigned char lead = static_cast<unsigned char>(name[at]);
		unsigned char low, high;
		size_t length = lead < 0x80 ? 1 : utf8_lead_length(lead, &low, &high);
		if (length <= 1 || at + length > name.size()) {
			wide += wchar_t(lead);
			++at;
			continue;
		}
		uint32_t code = lead & (0xFF >> (length + 1));
		for (size_t i = 1; i < length; ++i)
			code = code << 6 | (static_cast<unsigned char>(name[at + i]) & 0x3F);
		wide += wchar_t(code);
		at += length;
	}
	return wide;
}

// The type that the generator's table gives a file of the path `relative`
// (below its source) with `bytes`, and the type of its record.
inline std::string table_type(const ko_live_options& options, const std::string& relative, const content& bytes,
                              HTTP_CONTENT_TYPE* record_type)
{
	// The record's type is of the extension of the whole path, in lower case
	// (the whole path where it has no '.').
	std::string lower = relative;
	for (char& c : lower)
		c = c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;
	size_t dot = lower.rfind('.');
	*record_type = get_http_content_type(dot == std::string::npos ? lower.c_str() : lower.c_str() + dot + 1);
	std::string name(ko_asset_layout::name_of(relative));
	if (const char* type = content_type_override(options.content_types, options.content_type_count, name.c_str()))
		return type;
	size_t name_dot = name.rfind('.');
	HTTP_CONTENT_TYPE web = web_content_type(*record_type, name_dot == std::string::npos ? "" : name.c_str() + name_dot + 1);
	std::string type = HTTP_CONTENT_TYPE_ARR[web];
	return takes_charset(web) && bytes.utf8 ? type + "; charset=utf-8" : type;
}

// A directory of the tree and how its changes are learned.
class source {
public:
	source(std::string directory, const ko_live_options& options, const ko_asset_policy* policy)
		: directory(std::move(directory)), options(options), policy(policy),
		  watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
	{
		std::string_view prefix = options.prefix ? options.prefix : "";
		while (!prefix.empty() && prefix.front() == '/')
			prefix.remove_prefix(1);
		while (!prefix.empty() && prefix.back() == '/')
			prefix.remove_suffix(1);
		url_prefix = prefix.empty() ? "" : std::string(prefix) + "/";
	}
	source(const source&) = delete;
	source& operator=(const source&) = delete;
	~source()
	{
		if (watch >= 0)
			close(watch);
	}

	// The table of what the directory holds now.
	std::shared_ptr<const table> now()
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (!current || changed()) {
			std::vector<found_file> found = walk();
			if (!current || found != current->walked)
				current = make(std::move(found));
		}
		return current;
	}

private:
	static constexpr uint32_t WATCHED = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM
		| IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
	std::string directory;
	ko_live_options options;
	const ko_asset_policy* policy; // the set's, which its tables carry
	std::string url_prefix; // "" or "static/"
	int watch;              // inotify, or -1: every lookup walks the tree
	int root_wd = -1;       // the directory's own watch
	bool root_watched = false;
	std::mutex mutex;
	std::shared_ptr<const table> current;

	// Whether the tree may have changed since the last walk: an event came,
	// or there is no watch to tell.
	bool changed()
	{
		if (watch < 0 || !root_watched)
			return true;
		bool any = false;
		alignas(inotify_event) char events[4096];
		for (;;) {
			ssize_t count = read(watch, events, sizeof events);
			if (count > 0) {
				any = true;
				for (ssize_t at = 0; at < count;) {
					const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
					// The directory itself went (a build that empties it, say):
					// walked at every lookup until it is back.
					if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) && event->wd == root_wd)
						root_watched = false;
					at += ssize_t(sizeof(inotify_event) + event->len);
				}
				continue;
			}
			if (count < 0 && errno == EINTR)
				continue;
			return any;
		}
	}

	// The table's order of the files: the URL prefix, the same before
	// every path, changes none.
	static bool in_table_order(const found_file& a, const found_file& b)
	{
		return ko_asset_layout::file_before(a.relative, b.relative);
	}

	// Every file below the directory that the set's rules keep, in the
	// table's order; each directory is watched before it is read, so that
	// nothing that changes after the walk goes unseen.
	std::vector<found_file> walk()
	{
		std::vector<found_file> found;
		if (watch >= 0) {
			root_wd = inotify_add_watch(watch, directory.c_str(), WATCHED);
			root_watched = root_wd >= 0;
		}
		walk_directory("", found);
		std::sort(found.begin(), found.end(), in_table_order);
		return found;
	}

	void walk_directory(const std::string& relative, std::vector<found_file>& found)
	{
		std::string path = relative.empty() ? directory : directory + "/" + relative;
		if (watch >= 0 && !relative.empty())
			inotify_add_watch(watch, path.c_str(), WATCHED);
		DIR* dir = opendir(path.c_str());
		if (!dir)
			return;
		std::vector<std::string> subdirectories;
		while (const dirent* entry = readdir(dir)) {
			std::string_view name = entry->d_name;
			if (name == "." || name == "..")
				continue;
			std::string child = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
			if (is_excluded(options, child))
				continue;
			struct stat status;
			if (stat((directory + "/" + child).c_str(), &status) != 0)
				continue;
			if (S_ISDIR(status.st_mode) && entry->d_type != DT_LNK)
				subdirectories.push_back(std::move(child));
			else if (S_ISREG(status.st_mode))
				found.push_back({std::move(child), identity_of(status), int64_t(status.st_mtim.tv_sec)});
		}
		closedir(dir);
		for (const std::string& subdirectory : subdirectories)
			walk_directory(subdirectory, found);
	}

	// The table of `found`, with the bytes of the files that did not change
	// taken from the table before.
	std::shared_ptr<const table> make(std::vector<found_file> found)
	{
		auto made = std::make_shared<table>();
		table& t = *made;
		t.walked = std::move(found);
		std::vector<std::string_view> paths;
		for (const found_file& file : t.walked) {
			std::shared_ptr<const content> bytes;
			if (current) {
				auto before = std::lower_bound(current->found.begin(), current->found.end(), file, in_table_order);
				if (before != current->found.end() && before->relative == file.relative
				    && current->contents[size_t(before - current->found.begin())]->id == file.id)
					bytes = current->contents[size_t(before - current->found.begin())];
			}
			if (!bytes)
				bytes = read_content(directory + "/" + file.relative);
			if (!bytes) // gone since the walk: the next change shows what is there
				continue;
			t.found.push_back(file);
			t.contents.push_back(bytes);
			paths.push_back(t.text(url_prefix + file.relative));
		}
		size_t count = t.found.size();
		t.assets.resize(count);
		t.records.resize(count);
		t.record_addresses.resize(count);
		for (size_t i = 0; i < count; ++i)
			describe(t, i, paths[i]);

		std::vector<ko_asset_layout::directory> dirs = ko_asset_layout::directories_of(paths);
		for (ko_asset_layout::directory& dir : dirs) {
			dir.path = t.text(std::string(dir.path)); // a text of its own, with its terminator
			t.dirs.push_back({dir.path.data(), dir.path.size(), dir.first_file, dir.file_end, dir.subtree_end,
			                  dir.dir_end});
		}
		auto key = [&](size_t i) { return i < count ? paths[i] : dirs[i - count].path; };
		t.keys.resize(count + dirs.size());
		for (size_t i = 0; i < t.keys.size(); ++i) {
			std::string_view path = key(i);
			ko_asset_key& k = t.keys[i];
			k.entry = i < count ? uint32_t(i) : KO_ASSET_DIRECTORY | uint32_t(i - count);
			k.length = uint32_t(path.size());
			k.path = path.data();
			memset(k.head, 0, sizeof k.head);
			memcpy(k.head, path.data(), std::min(path.size(), KO_ASSET_KEY_HEAD));
		}
		t.slots = ko_asset_layout::slots_of(t.keys.size(), key);
		t.set.assets = count ? t.assets.data() : nullptr;
		t.set.asset_count = uint32_t(count);
		t.set.dirs = t.dirs.data();
		t.set.dir_count = uint32_t(t.dirs.size());
		t.set.keys = t.keys.data();
		t.set.slots = t.slots.data();
		t.set.slot_mask = t.slots.size() - 1;
		t.set.policy = policy;
		return made;
	}

	// The i-th file's entry and record, as the generator writes them.
	void describe(table& t, size_t i, std::string_view path)
	{
		const found_file& file = t.found[i];
		const content& bytes = *t.contents[i];
		HTTP_CONTENT_TYPE record_type;
		std::string type = table_type(options, file.relative, bytes, &record_type);
		char date[KO_HTTP_DATE_SIZE];
		// The dates that a record can show, as the generator clamps them.
		int64_t modified = std::clamp<int64_t>(file.modified, -62167219200, 253402300799);
		ko_http_date_format(modified, date);
		// The record's date has its day and hour without a leading zero:
		// "Sat, 7 Mar 2026 9:08:07 GMT".
		std::string shown = date;
		if (shown.size() > 18 && shown[17] == '0')
			shown.erase(17, 1);
		if (shown.size() > 6 && shown[5] == '0')
			shown.erase(5, 1);
		std::string lower = shown;
		for (char& c : lower)
			c = c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;

		ko_resource& record = t.records[i];
		std::string rooted(1, '/');
		const char* path_root = t.text(rooted.append(path));
		std::string_view name = ko_asset_layout::name_of(path);
		t.names.push_back(wide_name(name));
		record.name = t.names.back().c_str();
		record.path_root_a = path_root;
		record.path_a = path_root + 1;
		size_t top = file.relative.find('/');
		record.path_top_a = record.path_a + url_prefix.size() + (top == std::string::npos ? 0 : top + 1);
		record.name_a = record.path_a + (path.size() - name.size());
		record.content_type = record_type;
		record.encoding = bytes.bytes.size() >= 2 ? txt_encoding_detect(bytes.bytes.c_str()) : TXT_ENCODING_ANSI;
		size_t mark = byte_order_mark_length(record.encoding);
		if (mark > bytes.bytes.size()) {
			record.encoding = TXT_ENCODING_ANSI;
			mark = 0;
		}
		record.size = bytes.bytes.size();
		record.content_size = bytes.bytes.size() - mark;
		record.content_half = record.content_size / 2;
		record.data = bytes.bytes.data();
		record.content = bytes.bytes.data() + mark;
		record.date = t.text(shown);
		record.date_lower = t.text(lower);
		t.record_addresses[i] = &record;

		ko_asset& asset = t.assets[i];
		asset = {};
		asset.path = record.path_a;
		asset.path_length = path.size();
		asset.data = bytes.bytes.data();
		asset.size = bytes.bytes.size();
		asset.record = &t.record_addresses[i];
		asset.content_type = t.text(type);
		asset.etag = bytes.etag.c_str();
		asset.last_modified = t.text(date);
		asset.modified = modified;
	}
};

// Every live set's number, which indexes what each thread keeps.
inline std::atomic<size_t> next_number{0};

// The tables that the calling thread's last lookups took, by the sets' numbers.
inline thread_local std::vector<std::shared_ptr<const table>> kept;

class live_set : public ko_asset_live {
public:
	live_set(std::string directory, const ko_live_options& options, const ko_asset_policy* policy)
		: ko_asset_live{view_of}, number(next_number++), from(std::move(directory), options, policy)
	{
	}

	std::shared_ptr<const table>& kept_here() const
	{
		if (kept.size() <= number)
			kept.resize(number + 1);
		return kept[number];
	}

private:
	size_t number;
	mutable source from;

	static const ko_asset_set& view_of(const ko_asset_live& live, bool look_again)
	{
		const live_set& self = static_cast<const live_set&>(live);
		std::shared_ptr<const table>& here = self.kept_here();
		if (look_again || !here) {
			std::shared_ptr<const table> now = self.from.now();
			if (now != here)
				here = std::move(now);
		}
		return here->set;
	}
};

} // namespace ko_live_detail

inline ko_asset_hold ko_hold_assets(const ko_asset_set& set)
{
	if (!set.live)
		return nullptr;
	return static_cast<const ko_live_detail::live_set*>(set.live)->kept_here();
}

inline bool ko_live_serve(const ko_asset_set& set, const char* variable, const char* directory,
                          const ko_live_options& options)
{
	const char* named = variable ? getenv(variable) : nullptr;
	const char* chosen = named && *named ? named : directory;
	if (!chosen)
		return false;
	// Kept for as long as the program runs: the set may be looked up until its end.
	set.live = new ko_live_detail::live_set(chosen, options, set.policy);
	return true;
}
