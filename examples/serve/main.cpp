// An HTTP/1.1 server for the assets embedded with ko_add_resources(), from
// memory: one event loop (epoll) per core, keep-alive and pipelining, GET
// and HEAD with what consumer/ko_respond.h decides (compressed copies,
// ETag, 304 and 412, single byte ranges, index.html, redirects to a directory's '/')
// for the request heads that consumer/ko_request.h reads, strictly.
// Slow or idle clients never hold up others: a request head must arrive,
// and a response make progress, within the timeout, or the connection goes.
// Large contents go out with sendfile() from the program's own file while
// many clients are served at once.
// SIGINT and SIGTERM stop it gracefully: it stops accepting, finishes the
// responses under way, and exits 0.
//
//   ko_serve [-t SECONDS] [-w WORKERS] [PORT [ADDRESS]]
//
// Defaults: a timeout of 10 s, a worker per CPU, port 8080 (0 picks one) on
// 127.0.0.1 (any numeric IPv4 or IPv6 address). It prints "listening on
// ADDRESS:PORT" once it accepts connections.

#include "pch.h"

#include "consumer/ko_live_assets.h"
#include "consumer/ko_request.h"
#include "consumer/ko_respond.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The sets this server answers from, each below its URL prefix with the
// Cache-Control of its responses ("no-cache": caches keep the assets and
// ask with their ETag whether they changed, which costs a 304).
const ko_mount MOUNTS[] = {
	{&ko_assets, "", "no-cache"},
};

constexpr size_t COPY_LIMIT = 16384;        // contents up to this size are copied beside their head
constexpr size_t SEND_FILE_LIMIT = 65536;   // contents from this size are sent from the program's file
constexpr size_t QUEUE_LIMIT = 256 * 1024;  // bytes of responses queued before requests wait
constexpr size_t READ_SIZE = 65536;

int64_t monotonic_ms()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
	return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ---- The program's file ----

// The file of this program, whose pages hold the embedded contents: a large
// content can go out with sendfile(), which hands the kernel the very pages
// the program maps instead of copying them. `fd` is -1 when the file does
// not hold the contents as they are in memory (a packed program, say).
struct program_image {
	struct segment {
		uintptr_t start;
		uintptr_t end;
		off_t offset;
	};
	int fd = -1;
	std::vector<segment> segments; // the program's loaded bytes that come from its file

	// Where the file holds the `size` bytes at `data`; -1 where it does not.
	off_t offset_of(const char* data, size_t size) const
	{
		uintptr_t at = uintptr_t(data);
		for (const segment& s : segments)
			if (at >= s.start && at + size <= s.end)
				return s.offset + off_t(at - s.start);
		return -1;
	}
};

program_image image;

int add_program_segments(dl_phdr_info* info, size_t, void*)
{
	for (int i = 0; i < info->dlpi_phnum; ++i) {
		const ElfW(Phdr)& header = info->dlpi_phdr[i];
		uintptr_t start = info->dlpi_addr + header.p_vaddr;
		if (header.p_type == PT_LOAD)
			image.segments.push_back({start, start + header.p_filesz, off_t(header.p_offset)});
	}
	return 1; // the first object is the program itself
}

// Whether the file holds each large content of the mounted sets where
// offset_of() says.
bool image_holds_contents()
{
	std::vector<char> buffer(SEND_FILE_LIMIT);
	auto holds = [&](const char* data, size_t size) {
		off_t offset = image.offset_of(data, size);
		for (size_t at = 0; offset >= 0 && at < size; at += buffer.size()) {
			size_t count = std::min(buffer.size(), size - at);
			if (pread(image.fd, buffer.data(), count, offset + off_t(at)) != ssize_t(count)
			    || memcmp(buffer.data(), data + at, count) != 0)
				return false;
		}
		return offset >= 0 || size < SEND_FILE_LIMIT;
	};
	for (const ko_mount& mount : MOUNTS) {
		if (mount.set->live) // served from its directory: its contents are in memory alone
			continue;
		for (const ko_asset& asset : *mount.set)
			if (!holds(asset.data, asset.size) || !holds(asset.gzip.data, asset.gzip.size)
			    || !holds(asset.br.data, asset.br.size) || !holds(asset.zstd.data, asset.zstd.size))
				return false;
	}
	return true;
}

void open_program_image()
{
	dl_iterate_phdr(add_program_segments, nullptr);
	image.fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
	if (image.fd >= 0 && !image_holds_contents()) {
		close(image.fd);
		image.fd = -1;
	}
}

// ---- Connections ----

struct connection {
	enum state_t { READING, WRITING, LINGERING };
	// A piece of output: bytes of `out` from `offset` when `data` is null;
	// otherwise a content, which the program's file holds from `offset`
	// when that is not -1, and which `holds` keep where sets served from
	// their directories answered (the worker looks up again meanwhile).
	struct piece {
		const char* data;
		off_t offset;
		size_t size;
		std::vector<ko_asset_hold> holds;
	};

	int fd = -1;
	state_t state = READING;
	bool close_after = false; // once the queued output is sent
	bool linger = false;      // the client may still be sending: read before closing
	uint32_t events = 0;      // what epoll waits for
	int64_t deadline = 0;
	connection* earlier = nullptr; // the worker's connections, by deadline
	connection* later = nullptr;
	std::string pending; // request bytes not answered yet, while a head is incomplete
	std::string out;     // heads and small contents
	size_t out_pieced = 0;
	std::vector<piece> pieces;
	size_t piece_at = 0;
	size_t piece_sent = 0;
	size_t queued = 0; // bytes of output not sent yet

	bool idle() const { return state == READING && pending.empty() && queued == 0; }
};

class worker {
public:
	worker(int listener, int stop_event, int64_t timeout_ms)
		: listener(listener), stop_event(stop_event), timeout_ms(timeout_ms)
	{
		poller = epoll_create1(EPOLL_CLOEXEC);
		watch(listener, EPOLL_CTL_ADD, EPOLLIN, &listener_tag);
		watch(stop_event, EPOLL_CTL_ADD, EPOLLIN, &stop_tag);
		read_buffer.resize(READ_SIZE);
		scratch.resize(ko_respond_scratch_size(KO_REQUEST_HEAD_LIMIT));
	}
	~worker()
	{
		for (connection* c : free_connections)
			delete c;
		close(poller);
	}
	worker(const worker&) = delete;
	worker& operator=(const worker&) = delete;

	void run()
	{
		epoll_event events[256];
		while (!(stopping && !first)) {
			now = monotonic_ms();
			int wait = first ? int(std::max<int64_t>(first->deadline - now, 0) + 1) : -1;
			int count = epoll_wait(poller, events, 256, wait);
			now = monotonic_ms();
			refresh_date();
			for (int i = 0; i < count; ++i) {
				void* tag = events[i].data.ptr;
				if (tag == &listener_tag)
					accept_connections();
				else if (tag == &stop_tag)
					stop();
				else if (static_cast<connection*>(tag)->fd >= 0) // not ended by stop() in this round
					handle(*static_cast<connection*>(tag), events[i].events);
			}
			while (first && first->deadline <= now)
				expire(*first);
		}
	}

private:
	int poller = -1;
	int listener;
	int stop_event;
	int64_t timeout_ms;
	int64_t now = 0;
	bool stopping = false;
	bool accept_paused = false;
	bool file_sends = true; // sendfile() works on the program's file
	char listener_tag = 0;
	char stop_tag = 0;
	connection* first = nullptr; // the earliest deadline
	connection* last = nullptr;
	std::vector<connection*> free_connections;
	std::string read_buffer;
	std::string scratch;
	time_t date_second = -1;
	char date[KO_HTTP_DATE_SIZE] = {};

	void watch(int fd, int operation, uint32_t events, void* tag)
	{
		epoll_event event = {};
		event.events = events;
		event.data.ptr = tag;
		epoll_ctl(poller, operation, fd, &event);
	}

	void wait_for(connection& c, uint32_t events)
	{
		if (c.events != events)
			watch(c.fd, c.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, events, &c);
		c.events = events;
	}

	void refresh_date()
	{
		time_t second = time(nullptr);
		if (second != date_second)
			ko_http_date_format(second, date);
		date_second = second;
	}

	// Every deadline is now + the timeout, so the list stays in order when
	// a connection whose deadline moves goes to its end.
	void unlink(connection& c)
	{
		if (!c.earlier && first != &c)
			return; // not in the list
		(c.earlier ? c.earlier->later : first) = c.later;
		(c.later ? c.later->earlier : last) = c.earlier;
		c.earlier = c.later = nullptr;
	}

	void restart_deadline(connection& c)
	{
		unlink(c);
		c.deadline = now + timeout_ms;
		c.earlier = last;
		(last ? last->later : first) = &c;
		last = &c;
	}

	void accept_connections()
	{
		for (int i = 0; i < 64; ++i) {
			int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
			if (fd < 0) {
				if (errno == EMFILE || errno == ENFILE) { // until a connection closes
					watch(listener, EPOLL_CTL_DEL, 0, nullptr);
					accept_paused = true;
				}
				if (errno != ECONNABORTED && errno != EINTR)
					return;
				continue;
			}
			connection* c = new_connection();
			c->fd = fd;
			restart_deadline(*c);
			// The listener hands over connections whose request has arrived:
			// one that is answered and closed at once costs no more calls.
			receive(*c);
			if (c->fd == fd) {
				int yes = 1;
				setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
				if (c->events == 0)
					wait_for(*c, EPOLLIN);
			}
		}
	}

	connection* new_connection()
	{
		if (free_connections.empty())
			return new connection;
		connection* c = free_connections.back();
		free_connections.pop_back();
		return c;
	}

	void finish(connection& c)
	{
		unlink(c);
		close(c.fd);
		c.fd = -1;
		c.state = connection::READING;
		c.close_after = c.linger = false;
		c.events = 0;
		c.pending.clear();
		c.out.clear();
		c.pieces.clear();
		c.out_pieced = c.piece_at = c.piece_sent = c.queued = 0;
		free_connections.push_back(&c);
		if (accept_paused && !stopping) {
			watch(listener, EPOLL_CTL_ADD, EPOLLIN, &listener_tag);
			accept_paused = false;
		}
	}

	void stop()
	{
		stopping = true;
		watch(stop_event, EPOLL_CTL_DEL, 0, nullptr);
		if (!accept_paused)
			watch(listener, EPOLL_CTL_DEL, 0, nullptr);
		close(listener);
		for (connection* c = first; c;) {
			connection* next = c->later;
			// A request that is arriving is answered, as the last.
			if (c->idle())
				finish(*c);
			else if (c->state == connection::WRITING)
				c->close_after = true;
			c = next;
		}
	}

	void expire(connection& c)
	{
		// A head begun and not ended in time is told so; anything else just ends.
		if (c.state == connection::READING && !c.pending.empty()) {
			c.pending.clear();
			c.close_after = c.linger = true;
			queue(c, ko_status_response(408), false, false);
			send_queued(c); // ends the connection, or gives it one more timeout
			return;
		}
		if (c.state == connection::WRITING) { // a reset frees what the kernel still holds for it
			linger abort = {1, 0};
			setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
		}
		finish(c);
	}

	void handle(connection& c, uint32_t events)
	{
		if (c.state == connection::LINGERING) {
			ssize_t count;
			while ((count = recv(c.fd, read_buffer.data(), read_buffer.size(), 0)) > 0)
				;
			if (count == 0 || errno != EAGAIN)
				finish(c);
		} else if (c.state == connection::WRITING && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
			send_queued(c);
		} else if (c.state == connection::READING) {
			receive(c);
		}
	}

	void receive(connection& c)
	{
		ssize_t count = recv(c.fd, read_buffer.data(), read_buffer.size(), 0);
		if (count <= 0) {
			if (count == 0 || (errno != EAGAIN && errno != EINTR))
				finish(c);
			return;
		}
		if (c.pending.empty()) {
			answer(c, std::string_view(read_buffer.data(), size_t(count)));
		} else {
			c.pending.append(read_buffer.data(), size_t(count));
			std::string pending;
			pending.swap(c.pending);
			answer(c, pending);
		}
	}

	// Queues the responses to the requests at the start of `data` while the
	// queue has room; the bytes they took.
	size_t queue_responses(connection& c, std::string_view data)
	{
		size_t at = 0;
		ko_request_head parsed;
		while (!c.close_after && c.queued < QUEUE_LIMIT && at < data.size()) {
			ptrdiff_t taken = ko_parse_request_head(data.substr(at), parsed);
			if (taken == 0)
				break;
			if (taken < 0) {
				c.close_after = c.linger = true;
				queue(c, ko_status_response(int(-taken)), false, false);
				return data.size();
			}
			at += size_t(taken);
			if (parsed.close || stopping) {
				c.close_after = true;
				c.linger = parsed.has_body || at < data.size();
			}
			ko_response response
				= ko_respond(MOUNTS, sizeof MOUNTS / sizeof MOUNTS[0], parsed.request, scratch.data(), scratch.size());
			queue(c, response, parsed.request.method == "HEAD", parsed.keep_alive);
		}
		return at;
	}

	// Answers what `data` asks, keeps the rest of it, and sends.
	void answer(connection& c, std::string_view data)
	{
		size_t taken = queue_responses(c, data);
		c.pending.assign(data.substr(taken));
		send_queued(c);
	}

	void queue(connection& c, const ko_response& response, bool head_only, bool keep_alive)
	{
		std::string& out = c.out;
		size_t start = out.size();
		out += "HTTP/1.1 ";
		out += std::to_string(response.status);
		out += ' ';
		out += response.reason;
		out += "\r\nDate: ";
		out.append(date, KO_HTTP_DATE_SIZE - 1);
		out += "\r\n";
		ko_response_headers(response, [&](std::string_view name, std::string_view value) {
			out += name;
			out += ": ";
			out += value;
			out += "\r\n";
		});
		if (response.status != 304) {
			out += "Content-Length: ";
			out += std::to_string(response.content_length);
			out += "\r\n";
		}
		out += c.close_after ? "Connection: close\r\n\r\n" : keep_alive ? "Connection: keep-alive\r\n\r\n" : "\r\n";
		c.queued += out.size() - start;
		if (head_only || response.status == 304 || response.content_length == 0)
			return;
		c.queued += response.content_length;
		if (response.content_length <= COPY_LIMIT) {
			out.append(response.content, response.content_length);
			return;
		}
		c.pieces.push_back({nullptr, off_t(c.out_pieced), out.size() - c.out_pieced, {}});
		off_t offset = response.content_length >= SEND_FILE_LIMIT && image.fd >= 0
			? image.offset_of(response.content, response.content_length)
			: -1;
		c.pieces.push_back({response.content, offset, response.content_length, {}});
		for (const ko_mount& mount : MOUNTS)
			if (mount.set->live)
				c.pieces.back().holds.push_back(ko_hold_assets(*mount.set));
		c.out_pieced = out.size();
	}

	// Whether to hand the kernel the pages of a content rather than copy
	// it into the socket: the copy costs the server as much as the client's.
	bool from_file(const connection::piece& p) const
	{
		return p.data && p.offset >= 0 && file_sends;
	}

	// Marks `count` bytes of the pieces as gone.
	static void advance(connection& c, size_t count)
	{
		while (count > 0) {
			const connection::piece& p = c.pieces[c.piece_at];
			size_t step = std::min(count, p.size - c.piece_sent);
			c.piece_sent += step;
			count -= step;
			if (c.piece_sent == p.size) {
				++c.piece_at;
				c.piece_sent = 0;
			}
		}
	}

	// Sends, with one call, the pieces up to the next one sent from the file.
	ssize_t send_copied(connection& c)
	{
		iovec parts[64];
		size_t count = 0;
		size_t i = c.piece_at;
		for (; i < c.pieces.size() && count < 64 && !from_file(c.pieces[i]); ++i, ++count) {
			const connection::piece& p = c.pieces[i];
			size_t skip = i == c.piece_at ? c.piece_sent : 0;
			parts[count].iov_base = const_cast<char*>((p.data ? p.data : c.out.data() + p.offset) + skip);
			parts[count].iov_len = p.size - skip;
		}
		msghdr message = {};
		message.msg_iov = parts;
		message.msg_iovlen = count;
		// A head before a content sent from the file waits to leave with its
		// first bytes; the last bytes of a connection that closes wait for its
		// FIN (which close() or shutdown() sends at once), so that they leave
		// in one segment rather than two.
		bool more = i < c.pieces.size() || c.close_after;
		ssize_t sent = sendmsg(c.fd, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
		if (sent > 0)
			advance(c, size_t(sent));
		return sent;
	}

	// Sends as much of the queue as the socket takes: false when the
	// connection failed and is gone.
	bool send_some(connection& c)
	{
		if (c.out.size() > c.out_pieced) {
			c.pieces.push_back({nullptr, off_t(c.out_pieced), c.out.size() - c.out_pieced, {}});
			c.out_pieced = c.out.size();
		}
		while (c.piece_at < c.pieces.size()) {
			const connection::piece& p = c.pieces[c.piece_at];
			ssize_t sent;
			if (from_file(p)) {
				off_t at = p.offset + off_t(c.piece_sent);
				sent = sendfile(c.fd, image.fd, &at, p.size - c.piece_sent);
				if (sent < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
					file_sends = false; // a file system that cannot: copies from now on
					continue;
				}
				if (sent > 0)
					advance(c, size_t(sent));
			} else {
				sent = send_copied(c);
			}
			if (sent < 0) {
				if (errno == EINTR)
					continue;
				if (errno == EAGAIN)
					return true;
				finish(c);
				return false;
			}
			c.queued -= size_t(sent);
			if (c.state == connection::WRITING)
				restart_deadline(c); // progress
		}
		c.out.clear();
		if (c.out.capacity() > 2 * COPY_LIMIT) // what a burst of pipelined requests took goes back
			std::string().swap(c.out);
		c.pieces.clear();
		c.out_pieced = c.piece_at = c.piece_sent = 0;
		return true;
	}

	// Sends what is queued; then closes, goes on with the requests that
	// waited for room in the queue, or waits for more: for the socket to
	// take more, or for requests.
	void send_queued(connection& c)
	{
		for (;;) {
			bool responded = c.queued > 0;
			if (!send_some(c))
				return;
			if (c.queued > 0) {
				if (c.state != connection::WRITING) {
					c.state = connection::WRITING;
					wait_for(c, EPOLLOUT);
					restart_deadline(c);
				}
				return;
			}
			if (c.close_after) {
				end(c);
				return;
			}
			if (c.state == connection::WRITING) {
				c.state = connection::READING;
				wait_for(c, EPOLLIN);
			}
			if (responded) // the next head is due within the timeout of this response
				restart_deadline(c);
			if (c.pending.empty())
				return;
			std::string pending;
			pending.swap(c.pending);
			size_t taken = queue_responses(c, pending);
			c.pending.assign(pending, taken);
			if (c.queued == 0 && !c.close_after)
				return;
		}
	}

	// Closes after the last response; a client that may still be sending
	// is read to its end first, since closing with unread bytes sends a
	// reset that can destroy the response before the client reads it.
	void end(connection& c)
	{
		if (!c.linger) {
			finish(c);
			return;
		}
		shutdown(c.fd, SHUT_WR);
		c.state = connection::LINGERING;
		wait_for(c, EPOLLIN);
		restart_deadline(c);
	}
};

// ---- Start ----

int usage(const char* problem)
{
	fprintf(stderr, "ko_serve: %s\nusage: ko_serve [-t SECONDS] [-w WORKERS] [PORT [ADDRESS]]\n", problem);
	return 2;
}

// A whole decimal number from `low` to `high` in `text`; -1 otherwise.
long read_number(const char* text, long low, long high)
{
	char* end = nullptr;
	errno = 0;
	long value = strtol(text, &end, 10);
	return *text >= '0' && *text <= '9' && *end == 0 && errno == 0 && value >= low && value <= high ? value : -1;
}

int cpu_count()
{
	cpu_set_t cpus;
	return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

// A listening socket on `address`, shared by every worker (each has its
// own, and the kernel spreads connections over them).
int listen_on(const sockaddr* address, socklen_t size, int defer_seconds)
{
	int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	int yes = 1;
	if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0
	    || setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0 || bind(fd, address, size) != 0
	    || listen(fd, SOMAXCONN) != 0) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
	return fd;
}

} // namespace

int main(int argc, char* argv[])
{
	double timeout_seconds = 10;
	long workers = cpu_count();
	int at = 1;
	for (; at + 1 < argc && argv[at][0] == '-' && argv[at][1] && !argv[at][2]; at += 2) {
		char* end = nullptr;
		if (argv[at][1] == 't') {
			timeout_seconds = strtod(argv[at + 1], &end);
			if (*end || !(timeout_seconds >= 0.001 && timeout_seconds <= 86400))
				return usage("the timeout is a number of seconds from 0.001 to 86400");
		} else if (argv[at][1] == 'w') {
			if ((workers = read_number(argv[at + 1], 1, 1024)) < 0)
				return usage("the workers are a number from 1 to 1024");
		} else {
			return usage("unknown option");
		}
	}
	if (at + 1 == argc && (strcmp(argv[at], "-t") == 0 || strcmp(argv[at], "-w") == 0))
		return usage("the option has no value");
	if (at < argc && argv[at][0] == '-' && argv[at][1] && (argv[at][1] < '0' || argv[at][1] > '9'))
		return usage("unknown option");
	if (argc - at > 2 || (at < argc && argv[at][0] == '-'))
		return usage("too many arguments");
	long port = at < argc ? read_number(argv[at], 0, 65535) : 8080;
	if (port < 0)
		return usage("the port is a number from 0 to 65535");
	const char* host = at + 1 < argc ? argv[at + 1] : "127.0.0.1";

	addrinfo hints = {}, *found = nullptr;
	hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
	hints.ai_socktype = SOCK_STREAM;
	if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0)
		return usage("the address is a numeric IPv4 or IPv6 address");
	sockaddr_storage address = {};
	socklen_t address_size = found->ai_addrlen;
	memcpy(&address, found->ai_addr, found->ai_addrlen);
	freeaddrinfo(found);

	// A port that another program listens on, even one that shares it, is
	// refused: a probe without port sharing takes it first (and picks port 0).
	int probe = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	int yes = 1;
	setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
	if (bind(probe, reinterpret_cast<sockaddr*>(&address), address_size) != 0) {
		fprintf(stderr, "ko_serve: cannot listen on %s:%ld: %s\n", host, port, strerror(errno));
		return 1;
	}
	getsockname(probe, reinterpret_cast<sockaddr*>(&address), &address_size);
	close(probe);
	port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
	                                           : reinterpret_cast<sockaddr_in&>(address).sin_port);

	// Room for as many connections as the system lets this process have.
	rlimit files;
	if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
		files.rlim_cur = files.rlim_max;
		setrlimit(RLIMIT_NOFILE, &files);
	}
	signal(SIGPIPE, SIG_IGN);
	// The signals that stop the server reach the main thread alone, through sigwait.
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGINT);
	sigaddset(&stop_signals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

	open_program_image();
	int stop_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	int64_t timeout_ms = int64_t(timeout_seconds * 1000);
	std::vector<int> listeners;
	for (long i = 0; i < workers; ++i) {
		int fd = listen_on(reinterpret_cast<sockaddr*>(&address), address_size, int(timeout_seconds) + 1);
		if (fd < 0) {
			fprintf(stderr, "ko_serve: cannot listen on %s:%ld: %s\n", host, port, strerror(errno));
			return 1;
		}
		listeners.push_back(fd);
	}
	std::vector<std::thread> threads;
	for (int fd : listeners)
		threads.emplace_back([fd, stop_event, timeout_ms] { worker(fd, stop_event, timeout_ms).run(); });
	printf("listening on %s:%ld\n", host, port);
	fflush(stdout);

	int signal_number = 0;
	sigwait(&stop_signals, &signal_number);
	uint64_t one = 1;
	if (write(stop_event, &one, sizeof one) != sizeof one)
		perror("ko_serve");
	for (std::thread& thread : threads)
		thread.join();
	return 0;
}
