// Serving under load for several timeouts: ko_serve and the Boost.Beast
// example with a timeout of 2 s, and the cpp-httplib example (whose kept
// connections close after 5 s idle), each asked by keep-alive clients that check every response, byte for
// byte, against its file, and by wrk where it is installed. Nothing may be
// lost: every request sent is answered, whole, until the clients stop.

#include "testing/support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const std::string SITE = KO_SERVE_SITE;

struct exchange {
	std::string request;
	std::string status; // "200", "206"
	std::string content;
	bool head_only;
};

std::string get(const std::string& target, const std::string& fields = "")
{
	return "GET " + target + " HTTP/1.1\r\nHost: soak\r\n" + fields + "\r\n";
}

// What the clients ask, in turn: the site's files (one of them of 4 MiB,
// whole and in part), a HEAD, and with `routes` the example's own routes,
// registered before and after the mount.
std::vector<exchange> exchanges(bool routes)
{
	std::string large = read_file(SITE + "/large.bin");
	std::string css = read_file(SITE + "/css/site.css");
	std::vector<exchange> all = {
		{get("/css/site.css"), "200", css, false},
		{get("/"), "200", read_file(SITE + "/index.html"), false},
		{get("/img/logo.png"), "200", read_file(SITE + "/img/logo.png"), false},
		{get("/js/app.mjs"), "200", read_file(SITE + "/js/app.mjs"), false},
		{get("/large.bin", "Range: bytes=1000000-1099999\r\n"), "206", large.substr(1000000, 100000), false},
		{get("/wasm/colour.wasm"), "200", read_file(SITE + "/wasm/colour.wasm"), false},
		{"HEAD /css/site.css HTTP/1.1\r\nHost: soak\r\n\r\n", "200", css, true},
		{get("/font/block.woff2"), "200", read_file(SITE + "/font/block.woff2"), false},
		{get("/large.bin"), "200", large, false},
	};
	if (routes) {
		all.push_back({get("/status"), "200", "ok\n", false});
		all.push_back({"POST /echo HTTP/1.1\r\nHost: soak\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\n"
		               "hello, soak",
		               "200", "hello, soak", false});
	}
	return all;
}

struct tally {
	std::atomic<long> sent{0};
	std::atomic<long> answered{0};
	std::mutex lock;
	std::vector<std::string> errors; // the first few

	void error(const std::string& what)
	{
		std::lock_guard<std::mutex> hold(lock);
		if (errors.size() < 10)
			errors.push_back(what);
		else
			errors.back() = "... and more";
	}
};

// A keep-alive connection that asks `todo` in turn until `stop`, pausing
// `pause_ms` after each answer; it connects again where the server closed
// after a response that said so, and counts anything else as an error.
class client {
public:
	client(int port, const std::vector<exchange>& todo, size_t first, int pause_ms, tally& counts)
		: port(port), todo(todo), next(first), pause_ms(pause_ms), counts(counts)
	{
	}

	void run(const std::atomic<bool>& stop)
	{
		while (!stop) {
			if (fd < 0 && !connect_to_server())
				return;
			const exchange& e = todo[next++ % todo.size()];
			++counts.sent;
			if (send(fd, e.request.data(), e.request.size(), MSG_NOSIGNAL) != ssize_t(e.request.size())) {
				counts.error("a request could not be sent: " + first_line(e.request));
				disconnect();
				continue;
			}
			std::string failure = receive(e);
			if (!failure.empty()) {
				counts.error(failure + ": " + first_line(e.request));
				disconnect();
				continue;
			}
			++counts.answered;
			if (pause_ms)
				std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
		}
		disconnect();
	}

private:
	int port;
	const std::vector<exchange>& todo;
	size_t next;
	int pause_ms;
	tally& counts;
	int fd = -1;
	std::string buffer; // bytes received and not read yet

	static std::string first_line(const std::string& text) { return text.substr(0, text.find('\r')); }

	bool connect_to_server()
	{
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		timeval wait = {20, 0}; // a server that says nothing for this long has lost the request
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
		sockaddr_in server = {};
		server.sin_family = AF_INET;
		server.sin_port = htons(uint16_t(port));
		server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
			counts.error("could not connect");
			disconnect();
			return false;
		}
		return true;
	}

	void disconnect()
	{
		if (fd >= 0)
			close(fd);
		fd = -1;
		buffer.clear();
	}

	// Reads until `buffer` holds `size` bytes; false when the connection ended first.
	bool fill(size_t size)
	{
		char chunk[65536];
		while (buffer.size() < size) {
			ssize_t count = recv(fd, chunk, sizeof chunk, 0);
			if (count <= 0)
				return false;
			buffer.append(chunk, size_t(count));
		}
		return true;
	}

	// Reads one response and checks it against `e`: what is wrong, or "".
	std::string receive(const exchange& e)
	{
		size_t end;
		while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
			if (!fill(buffer.size() + 1))
				return "the connection ended before the response (a lost request)";
		std::string head = buffer.substr(0, end + 2);
		buffer.erase(0, end + 4);
		std::string lower = head;
		for (char& c : lower)
			c = char(tolower(static_cast<unsigned char>(c)));
		auto field = [&](const std::string& name) {
			size_t at = lower.find("\r\n" + name + ":");
			if (at == std::string::npos)
				return std::string();
			at += name.size() + 3;
			size_t stop = lower.find("\r\n", at);
			size_t start = head.find_first_not_of(' ', at);
			return head.substr(start, stop - start);
		};
		if (head.compare(0, 13, "HTTP/1.1 " + e.status + " ") != 0)
			return "status " + head.substr(0, head.find('\r'));
		std::string length = field("content-length");
		if (length != std::to_string(e.content.size()))
			return "Content-Length " + length + " where " + std::to_string(e.content.size()) + " was due";
		if (!e.head_only) {
			if (!fill(e.content.size()))
				return "the connection ended within the content";
			if (buffer.compare(0, e.content.size(), e.content) != 0)
				return "a content that differs from its file";
			buffer.erase(0, e.content.size());
		}
		std::string connection = field("connection");
		for (char& c : connection)
			c = char(tolower(static_cast<unsigned char>(c)));
		if (connection == "close") // the server's choice, announced: a new connection
			disconnect();
		return "";
	}
};

struct load {
	int busy_clients;
	int paced_clients;
	int pause_ms; // of the paced clients, below the server's timeout
	int seconds;
	int wrk_connections;
};

// Runs `shape` against the server on `port`: fails the test on any error.
void soak(int port, const std::vector<exchange>& todo, const load& shape)
{
	tally counts;
	std::atomic<bool> stop{false};
	std::vector<std::unique_ptr<client>> clients;
	std::vector<std::thread> threads;
	for (int i = 0; i < shape.busy_clients + shape.paced_clients; ++i) {
		int pause = i < shape.busy_clients ? 0 : shape.pause_ms;
		clients.push_back(std::make_unique<client>(port, todo, size_t(i), pause, counts));
		threads.emplace_back([&stop, c = clients.back().get()] { c->run(stop); });
	}
	run_result wrk;
	bool with_wrk = access("/usr/bin/wrk", X_OK) == 0;
	std::thread wrk_thread;
	std::string url = "http://127.0.0.1:" + std::to_string(port) + "/css/site.css";
	if (with_wrk) {
		wrk_thread = std::thread([&] {
			wrk = run_program("/usr/bin/wrk",
			                  {"-t1", "-c" + std::to_string(shape.wrk_connections), "-d" + std::to_string(shape.seconds) + "s",
			                   "--timeout", "10s", url},
			                  "/");
		});
	}
	std::this_thread::sleep_for(std::chrono::seconds(shape.seconds));
	stop = true;
	for (std::thread& t : threads)
		t.join();
	if (with_wrk)
		wrk_thread.join();

	EXPECT_TRUE(counts.errors.empty()) << counts.errors.size() << " errors, the first: " << counts.errors.front();
	EXPECT_EQ(counts.answered.load(), counts.sent.load()) << "requests lost";
	EXPECT_GT(counts.answered.load(), 10L * (shape.busy_clients + shape.paced_clients));
	if (with_wrk) {
		EXPECT_EQ(wrk.status, 0) << wrk.err;
		EXPECT_NE(wrk.out.find(" requests in "), std::string::npos) << wrk.out;
		EXPECT_EQ(wrk.out.find("Socket errors"), std::string::npos) << wrk.out;
		EXPECT_EQ(wrk.out.find("Non-2xx"), std::string::npos) << wrk.out;
	}
}

TEST(ServeSoak, KoServeLosesNothingOverThreeTimeouts)
{
	temp_dir dir;
	server_process server(KO_SERVE_EXE, {"-t", "2", "0"}, dir.path());
	ASSERT_GT(server.port(), 0) << "the server did not start";
	// 7 s of a 2 s timeout; the paced clients ask every 1.2 s.
	soak(server.port(), exchanges(false), {6, 2, 1200, 7, 64});
	EXPECT_EQ(server.stop(), 0);
}

TEST(ServeSoak, HttplibExampleLosesNothingOverThreeTimeouts)
{
#ifndef KO_HTTPLIB_EXE
	GTEST_SKIP() << "the cpp-httplib example is not built (apt-get install libcpp-httplib-dev)";
#else
	temp_dir dir;
	server_process server(KO_HTTPLIB_EXE, {"0"}, dir.path());
	ASSERT_GT(server.port(), 0) << "the server did not start";
	// 15 s of its 5 s keep-alive timeout; the paced clients ask every 3 s.
	// The library gives each connection a thread of 8: no more at once.
	soak(server.port(), exchanges(true), {2, 2, 3000, 15, 3});
#endif
}

TEST(ServeSoak, BeastExampleLosesNothingOverThreeTimeouts)
{
#ifndef KO_BEAST_EXE
	GTEST_SKIP() << "the Boost.Beast example is not built (apt-get install libboost-dev)";
#else
	temp_dir dir;
	server_process server(KO_BEAST_EXE, {"-t", "2", "0"}, dir.path());
	ASSERT_GT(server.port(), 0) << "the server did not start";
	// 7 s of a 2 s timeout; the paced clients ask every 1.2 s, and the
	// example's routes before and after the mount are asked among the assets.
	soak(server.port(), exchanges(true), {6, 2, 1200, 7, 64});
	EXPECT_EQ(server.stop(), 0);
#endif
}

} // namespace
