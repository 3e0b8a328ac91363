// The kernel's floor for bench/serve.py: a responder that does no more than
// the system calls a static server cannot avoid. It reads a request and
// answers it, without parsing beyond the path, with N bytes for "GET /N":
// a head and the body in one send from memory up to 16 KiB, the head with
// MSG_MORE and then sendfile() from a file in memory above. A request that
// says "Connection: close" is answered and the connection closed, the FIN
// in the response's last segment (MSG_MORE, then close()). No
// timeouts, no pipelining, no error statuses.
//
//   serve_floor PORT WORKERS
//
// It prints "listening on 127.0.0.1:PORT" (0 picks a port) once it accepts.

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t COPY_LIMIT = 16384;
constexpr size_t BODY_LIMIT = 16 << 20;
std::vector<char> zeros(BODY_LIMIT, 'x');
int body_file = -1;

struct connection {
	int fd;
	std::string head;
	size_t head_sent = 0;
	size_t body = 0;      // bytes of the body to send from the file
	size_t body_sent = 0;
	bool close_after = false;
	bool writing = false; // epoll waits for room to send
};

int listen_on(sockaddr_in& address)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	int yes = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
	setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
	if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
		perror("serve_floor");
		exit(1);
	}
	socklen_t size = sizeof address;
	getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
	return fd;
}

void end(connection* c)
{
	close(c->fd);
	delete c;
}

enum progress { SENT, FULL, FAILED };

// Sends what is left of the response: FULL while the socket takes no more,
// FAILED when the client has gone (a connection that epoll would otherwise
// report writable, and failing, forever).
progress send_rest(connection* c)
{
	auto failed = [] { return errno == EAGAIN ? FULL : FAILED; };
	while (c->head_sent < c->head.size()) {
		ssize_t sent = send(c->fd, c->head.data() + c->head_sent, c->head.size() - c->head_sent,
		                    MSG_NOSIGNAL | (c->body || c->close_after ? MSG_MORE : 0));
		if (sent < 0)
			return failed();
		c->head_sent += size_t(sent);
	}
	while (c->body_sent < c->body) {
		off_t at = off_t(c->body_sent);
		ssize_t sent = sendfile(c->fd, body_file, &at, c->body - c->body_sent);
		if (sent < 0)
			return failed();
		c->body_sent += size_t(sent);
	}
	return SENT;
}

void serve(int listener)
{
	int poller = epoll_create1(EPOLL_CLOEXEC);
	epoll_event event = {EPOLLIN, {.ptr = nullptr}};
	epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
	char buffer[8192];
	epoll_event events[256];
	for (;;) {
		int count = epoll_wait(poller, events, 256, -1);
		for (int i = 0; i < count; ++i) {
			auto* c = static_cast<connection*>(events[i].data.ptr);
			if (!c) {
				int fd;
				while ((fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
					int yes = 1;
					setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
					epoll_event added = {EPOLLIN, {.ptr = new connection{fd, {}}}};
					epoll_ctl(poller, EPOLL_CTL_ADD, fd, &added);
				}
				continue;
			}
			if (c->head_sent == c->head.size() && c->body_sent == c->body) {
				ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
				if (got <= 0) {
					end(c);
					continue;
				}
				size_t size = strtoul(buffer + 5, nullptr, 10); // "GET /N "
				size = size < BODY_LIMIT ? size : BODY_LIMIT;
				c->close_after = memmem(buffer, size_t(got), "Connection: close", 17) != nullptr;
				c->head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size)
					+ (c->close_after ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n");
				c->head_sent = c->body_sent = 0;
				c->body = 0;
				if (size <= COPY_LIMIT)
					c->head.append(zeros.data(), size);
				else
					c->body = size;
			}
			progress sent = send_rest(c);
			bool done = sent == SENT;
			if (sent == FAILED || (done && c->close_after)) {
				end(c);
				continue;
			}
			if (c->writing == done) {
				c->writing = !done;
				epoll_event changed = {done ? uint32_t(EPOLLIN) : uint32_t(EPOLLOUT), {.ptr = c}};
				epoll_ctl(poller, EPOLL_CTL_MOD, c->fd, &changed);
			}
		}
	}
}

} // namespace

int main(int argc, char* argv[])
{
	if (argc != 3) {
		fprintf(stderr, "usage: serve_floor PORT WORKERS\n");
		return 2;
	}
	signal(SIGPIPE, SIG_IGN); // sendfile() to a client that has gone
	body_file = memfd_create("body", 0);
	if (write(body_file, zeros.data(), zeros.size()) != ssize_t(zeros.size())) {
		perror("serve_floor");
		return 1;
	}
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(uint16_t(atoi(argv[1])));
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	std::vector<std::thread> workers;
	int listener = listen_on(address);
	for (int i = 0; i < atoi(argv[2]); ++i) {
		int fd = i == 0 ? listener : listen_on(address);
		workers.emplace_back([fd] { serve(fd); });
	}
	printf("listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
	fflush(stdout);
	for (std::thread& worker : workers)
		worker.join();
}
