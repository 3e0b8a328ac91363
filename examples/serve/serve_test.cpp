// The example server over loopback, built with ko_add_resources() over the
// sample site and a file of 4 MiB (large.bin).

#include "testing/support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

const std::string SITE = KO_SERVE_SITE;
const std::string LARGE = SITE + "/large.bin";

// A connection to the server; with a receive buffer of `receive_buffer`
// bytes when it is not 0.
int connect_to(int port, int receive_buffer = 0)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (receive_buffer)
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
	sockaddr_in server = {};
	server.sin_family = AF_INET;
	server.sin_port = htons(uint16_t(port));
	server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
	return fd;
}

void send_text(int fd, const std::string& text)
{
	EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
}

// One byte, or -1 when the connection ended (or nothing came in `wait_ms`).
int read_byte(int fd, int wait_ms = 20000)
{
	pollfd p = {fd, POLLIN, 0};
	unsigned char c;
	return poll(&p, 1, wait_ms) == 1 && recv(fd, &c, 1, 0) == 1 ? c : -1;
}

// Reads until the connection ends: the bytes received.
size_t drain(int fd)
{
	size_t received = 0;
	char buffer[65536];
	pollfd p = {fd, POLLIN, 0};
	for (ssize_t count; poll(&p, 1, 20000) == 1 && (count = recv(fd, buffer, sizeof buffer, 0)) > 0;)
		received += size_t(count);
	return received;
}

std::string header_of(const std::string& response, const std::string& name)
{
	size_t at = response.find("\r\n" + name + ": ");
	if (at == std::string::npos)
		return "";
	at += name.size() + 4;
	return response.substr(at, response.find("\r\n", at) - at);
}

std::string body_of(const std::string& response)
{
	size_t end = response.find("\r\n\r\n");
	return end == std::string::npos ? "" : response.substr(end + 4);
}

// One response read off a kept connection: its head, then as many bytes as
// Content-Length says (none for a HEAD or a 304).
std::string read_response(int fd, bool head_only = false)
{
	std::string response;
	while (response.find("\r\n\r\n") == std::string::npos) {
		int c = read_byte(fd);
		if (c < 0)
			return response;
		response += char(c);
	}
	size_t length = head_only || response.find(" 304 ") == 8 ? 0 : std::stoul("0" + header_of(response, "Content-Length"));
	std::string body(length, '\0');
	for (size_t got = 0; got < length;) {
		ssize_t count = recv(fd, body.data() + got, length - got, 0);
		if (count <= 0)
			break;
		got += size_t(count);
	}
	return response + body;
}

std::string status_of(const std::string& response)
{
	return response.substr(0, response.find("\r\n"));
}

// The request, closing the connection after it.
std::string request(const std::string& target, const std::string& headers = "", const std::string& method = "GET")
{
	return method + " " + target + " HTTP/1.1\r\nHost: test\r\n" + headers + "Connection: close\r\n\r\n";
}

// A connection kept open after one request.
int idle_connection(int port)
{
	int fd = connect_to(port);
	send_text(fd, "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n");
	EXPECT_EQ(status_of(read_response(fd, true)), "HTTP/1.1 200 OK");
	return fd;
}

class Serve : public testing::Test {
protected:
	void SetUp() override { ASSERT_GT(server.port(), 0) << "the server did not start"; }
	std::string exchange(const std::string& text) { return http_exchange(server.port(), text); }
	temp_dir dir;
	server_process server{KO_SERVE_EXE, {"0"}, dir.path()};
};

// Requests sent together on one connection, answered in order; HTTP/1.0
// closes unless it asks for keep-alive.
void expect_pipelined_answers(int port)
{
	int fd = connect_to(port);
	send_text(fd, "GET / HTTP/1.1\r\nHost: a\r\n\r\nHEAD /css/site.css HTTP/1.1\r\nHost: a\r\n\r\n"
	              "GET /missing HTTP/1.1\r\nHost: a\r\n\r\nGET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n");
	std::string index = read_response(fd);
	EXPECT_EQ(status_of(index), "HTTP/1.1 200 OK");
	EXPECT_EQ(body_of(index), read_file(SITE + "/index.html"));
	EXPECT_EQ(header_of(index, "Connection"), "");
	std::string css = read_response(fd, true);
	EXPECT_EQ(header_of(css, "Content-Length"), std::to_string(read_file(SITE + "/css/site.css").size()));
	EXPECT_EQ(body_of(css), "");
	EXPECT_EQ(status_of(read_response(fd)), "HTTP/1.1 404 Not Found");
	EXPECT_TRUE(body_of(read_response(fd)) == read_file(LARGE));
	// HTTP/1.0 closes unless asked not to.
	send_text(fd, "GET /css/site.css HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
	EXPECT_EQ(header_of(read_response(fd), "Connection"), "keep-alive");
	send_text(fd, "GET /css/site.css HTTP/1.0\r\n\r\n");
	EXPECT_EQ(header_of(read_response(fd), "Connection"), "close");
	EXPECT_EQ(read_byte(fd), -1) << "closed";
	close(fd);
}

TEST_F(Serve, AnswersPipelinedRequestsOnOneConnectionInOrder)
{
	expect_pipelined_answers(server.port());
}

TEST_F(Serve, RefusesMalformedHeadsAndCloses)
{
	// A case of each answer that ko_parse_request_head() gives (its own
	// tests hold the rest), framed and followed by the end of the connection.
	struct {
		std::string text;
		const char* status;
	} cases[] = {
		{std::string("GET /index.html\0.png HTTP/1.1\r\nHost: a\r\n\r\n", 43), "400 Bad Request"},
		{"GET / HTTP/1.1\nHost: a\n\n", "400 Bad Request"},
		{"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400 Bad Request"},
		// A CR that no LF follows is refused as it arrives, with the rest of the head still to come.
		{"GET / HTTP/1.1\r\nHost: a\rb", "400 Bad Request"},
		{"GET / HTTP/1.1\rHost: a", "400 Bad Request"},
		{"GET / HTTP/2.0\r\nHost: a\r\n\r\n", "505 HTTP Version Not Supported"},
		{"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n", "414 URI Too Long"},
		{"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "431 Request Header Fields Too Large"},
	};
	for (const auto& c : cases) {
		std::string response = exchange(c.text);
		EXPECT_EQ(status_of(response), "HTTP/1.1 " + std::string(c.status)) << c.text;
		EXPECT_EQ(header_of(response, "Connection"), "close") << c.text;
	}
	EXPECT_EQ(status_of(exchange(request("/", "", "POST"))), "HTTP/1.1 405 Method Not Allowed");
	EXPECT_EQ(header_of(exchange(request("/", "", "DELETE")), "Allow"), "GET, HEAD");
	EXPECT_EQ(status_of(exchange(request("/"))), "HTTP/1.1 200 OK") << "still there";
}

// The segments a client has received that carried no data (a FIN on its
// own, a bare acknowledgement).
unsigned segments_without_data(int fd)
{
	tcp_info info = {};
	socklen_t size = sizeof info;
	EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
	return info.tcpi_segs_in - info.tcpi_data_segs_in;
}

// A connection that closes after its response ends with the response's last
// segment, not with a FIN of its own: a packet less for each end, for each
// closing connection. The client receives one segment without data, the
// kernel's acknowledgement of the request (at once, on a new connection). A
// delayed acknowledgement can add one to a connection, so the fewest over a
// few connections tells.
TEST_F(Serve, SendsTheFinOfAClosingConnectionWithTheLastResponse)
{
	const std::string cases[] = {
		request("/css/site.css"),                             // asked to close
		"GET / HTTP/1.0\r\nHost: a\r\n\r\n",                    // HTTP/1.0 closes unless kept
		"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",         // refused, then shut down for writing
	};
	for (const std::string& text : cases) {
		unsigned fewest = ~0u;
		for (int i = 0; i < 5; ++i) {
			int fd = connect_to(server.port());
			unsigned before = segments_without_data(fd);
			send_text(fd, text);
			EXPECT_GT(drain(fd), 0u) << text;
			fewest = std::min(fewest, segments_without_data(fd) - before);
			close(fd);
		}
		EXPECT_EQ(fewest, 1u) << text;
	}
}

// The servers that answer through ko_respond(), each named by what serves.
struct server_kind {
	const char* program;
	const char* name;
};
const server_kind SERVERS[] = {
	{KO_SERVE_EXE, "ko_serve"},
#ifdef KO_HTTPLIB_EXE
	{KO_HTTPLIB_EXE, "httplib"},
#endif
#ifdef KO_BEAST_EXE
	{KO_BEAST_EXE, "beast"},
#endif
};
std::string server_name(const testing::TestParamInfo<server_kind>& info)
{
	return info.param.name;
}

// curl, as a client that users have, over what each server decides: this
// one, cpp-httplib's through ko_httplib_mount() and Beast's through
// ko_beast_answer().
class ServeToCurl : public testing::TestWithParam<server_kind> {
protected:
	void SetUp() override
	{
		ASSERT_GT(server.port(), 0) << "the server did not start";
		if (access("/usr/bin/curl", X_OK) != 0)
			GTEST_SKIP() << "curl is not installed";
	}
	std::string curl(std::vector<std::string> args, const std::string& path)
	{
		args.insert(args.begin(), "-sS");
		args.push_back("http://127.0.0.1:" + std::to_string(server.port()) + path);
		run_result result = run_program("/usr/bin/curl", args, dir.path());
		EXPECT_EQ(result.status, 0) << result.err;
		return result.out;
	}
	temp_dir dir;
	server_process server{GetParam().program, {"0"}, dir.path()};
};

TEST_P(ServeToCurl, RangesValidatorsVariantsAndRedirects)
{
	std::string large = read_file(LARGE);
	std::string css = read_file(SITE + "/css/site.css");
	EXPECT_TRUE(curl({"-r", "1000-1999"}, "/large.bin") == large.substr(1000, 1000));
	EXPECT_TRUE(curl({"-r", "-100"}, "/large.bin") == large.substr(large.size() - 100));
	EXPECT_TRUE(curl({"-r", "4194000-"}, "/large.bin") == large.substr(4194000));
	EXPECT_EQ(curl({"-i", "-r", "5000-"}, "/css/site.css").substr(0, 35), "HTTP/1.1 416 Range Not Satisfiable\r");
	EXPECT_EQ(header_of(curl({"-i", "-r", "0-1"}, "/css/site.css"), "Content-Range"),
	          "bytes 0-1/" + std::to_string(css.size()));

	std::string head = curl({"-I"}, "/css/site.css");
	std::string etag = header_of(head, "ETag");
	std::string date = header_of(head, "Last-Modified");
	EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", "If-None-Match: " + etag}, "/css/site.css"), "304");
	EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "-z", date}, "/css/site.css"), "304");
	EXPECT_EQ(curl({"-r", "0-3", "-H", "If-Range: " + etag}, "/css/site.css"), css.substr(0, 4));
	EXPECT_EQ(curl({"-r", "0-3", "-H", "If-Range: \"stale\""}, "/css/site.css"), css);

	std::string compressed = curl({"-i", "--compressed"}, "/index.html");
	EXPECT_NE(header_of(compressed, "Content-Encoding"), "") << "curl takes gzip, and br when built with it";
	EXPECT_EQ(curl({"--compressed"}, "/index.html"), read_file(SITE + "/index.html"));

	EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}"}, "/img?a=1"),
	          "301 http://127.0.0.1:" + std::to_string(server.port()) + "/img/?a=1");
	EXPECT_EQ(curl({"-L", "-o", "/dev/null", "-w", "%{http_code}"}, "/img"), "404") << "no index.html in img/";
}

// Each coding that a request takes, by the Accept-Encoding field (curl
// sends it as given, as a browser sends its own), comes with its Vary and
// its own tag, and decodes to the file with its coding's tool.
TEST_P(ServeToCurl, EachCodingComesWithItsOwnTagAndDecodesToTheFile)
{
	const std::string page = read_file(SITE + "/index.html");
	const std::string etag = header_of(curl({"-I"}, "/index.html"), "ETag");
	ASSERT_EQ(etag.size(), 34u) << etag;
	struct row {
		const char* accept_encoding;
		std::string coding;
		const char* tool;
	};
	for (const row& r : std::vector<row>{{"zstd", "zstd", "zstd"},
	                                     {"gzip;q=0.5, zstd", "zstd", "zstd"},
	                                     {"br, zstd;q=0.9", "br", "brotli"},
	                                     {"zstd;q=0.5, gzip", "gzip", "gzip"},
	                                     {"br;q=0.1, zstd;q=0.2", "zstd", "zstd"}}) {
		unlink((dir / "body").c_str());
		curl({"-D", "head", "-o", "body", "-H", std::string("Accept-Encoding: ") + r.accept_encoding}, "/index.html");
		std::string head = read_file(dir / "head");
		EXPECT_EQ(header_of(head, "Content-Encoding"), r.coding) << r.accept_encoding;
		EXPECT_EQ(header_of(head, "Vary"), "Accept-Encoding") << r.accept_encoding;
		EXPECT_EQ(header_of(head, "ETag"), etag.substr(0, 33) + "-" + r.coding + "\"") << r.accept_encoding;
		run_result decoded = run_program(std::string("/usr/bin/") + r.tool, {"-dc", "body"}, dir.path());
		EXPECT_EQ(decoded.status, 0) << r.accept_encoding << ": " << decoded.err;
		EXPECT_TRUE(decoded.out == page) << r.accept_encoding;
	}
}

INSTANTIATE_TEST_SUITE_P(Servers, ServeToCurl, testing::ValuesIn(SERVERS), server_name);

// What every server answers alike, over raw requests.
class ServeEither : public testing::TestWithParam<server_kind> {
protected:
	void SetUp() override { ASSERT_GT(server.port(), 0) << "the server did not start"; }
	std::string exchange(const std::string& text) { return http_exchange(server.port(), text); }
	temp_dir dir;
	server_process server{GetParam().program, {"0"}, dir.path()};
};

TEST_P(ServeEither, FailsRequestsWhoseIfMatchOrIfUnmodifiedSinceIsFalse)
{
	std::string etag = header_of(exchange(request("/css/site.css", "", "HEAD")), "ETag");
	ASSERT_NE(etag, "");
	struct {
		std::string fields;
		const char* status;
	} cases[] = {
		{"If-Match: \"other\"\r\n", "412 Precondition Failed"},
		{"If-Match: W/" + etag + "\r\n", "412 Precondition Failed"},
		{"If-Match: " + etag + "\r\n", "200 OK"},
		{"If-Unmodified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", "412 Precondition Failed"},
		{"If-Unmodified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n", "200 OK"},
		{"If-Match: " + etag + "\r\nIf-Unmodified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", "200 OK"},
		{"If-Match: \"other\"\r\nIf-None-Match: " + etag + "\r\n", "412 Precondition Failed"},
	};
	for (const auto& c : cases)
		for (const char* method : {"GET", "HEAD"})
			EXPECT_EQ(status_of(exchange(request("/css/site.css", c.fields, method))), "HTTP/1.1 " + std::string(c.status))
				<< method << " " << c.fields;
}

TEST_P(ServeEither, AnswersRangesItCannotReadWithTheWhole)
{
	std::string css = read_file(SITE + "/css/site.css");
	for (const char* range : {"bytes=abc", "bytes=5", "bytes=9-1", "bytes=--1", "bytes=0-1,x", "chars=0-5"}) {
		std::string response = exchange(request("/css/site.css", "Range: " + std::string(range) + "\r\n"));
		EXPECT_EQ(status_of(response), "HTTP/1.1 200 OK") << range;
		EXPECT_EQ(body_of(response), css) << range;
		EXPECT_EQ(header_of(response, "Content-Type"), "text/css; charset=utf-8") << range;
	}
}

TEST_P(ServeEither, TakesTheAbsoluteFormWithoutAPathForTheRoot)
{
	for (const char* target : {"http://test", "http://test?a=1"})
		EXPECT_EQ(body_of(exchange(request(target))), read_file(SITE + "/index.html")) << target;
}

INSTANTIATE_TEST_SUITE_P(Servers, ServeEither, testing::ValuesIn(SERVERS), server_name);

// Opens a connection that sends a request head a byte at a time, one byte
// every `pause_ms`, until told to stop.
class slow_client {
public:
	slow_client(int port, int pause_ms) : fd(connect_to(port))
	{
		sender = std::thread([this, pause_ms] {
			std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-Padding: ";
			for (size_t i = 0; !done; ++i) {
				char c = i < head.size() ? head[i] : 'a';
				if (send(fd, &c, 1, MSG_NOSIGNAL) != 1)
					return;
				std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
			}
		});
	}
	~slow_client()
	{
		done = true;
		sender.join();
		close(fd);
	}
	int fd;

private:
	std::atomic<bool> done{false};
	std::thread sender;
};

TEST_F(Serve, SlowIdleAndNonReadingClientsDelayNoOne)
{
	slow_client slow(server.port(), 50);
	int silent = connect_to(server.port());
	int idle = idle_connection(server.port());
	int stuck = connect_to(server.port()); // asks for 64 MiB and reads nothing
	std::string requests;
	for (int i = 0; i < 16; ++i)
		requests += "GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n";
	send_text(stuck, requests);
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	// Served long before the 10 s timeout that would free a server held up by them.
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < 20; ++i)
		ASSERT_EQ(body_of(exchange(request("/css/site.css"))), read_file(SITE + "/css/site.css"));
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
	close(silent);
	close(idle);
	close(stuck);
}

TEST(ServeDeadlines, EndSlowIdleAndStalledConnections)
{
	temp_dir dir;
	server_process server(KO_SERVE_EXE, {"-t", "0.5", "0"}, dir.path());
	ASSERT_GT(server.port(), 0);
	int idle = connect_to(server.port());
	send_text(idle, request("/", "", "HEAD").substr(0, 16)); // a head begun, never ended
	int kept = idle_connection(server.port());
	int stalled = connect_to(server.port(), 4096); // asks for 16 MiB and reads nothing for a while
	std::string four;
	for (int i = 0; i < 4; ++i)
		four += "GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n";
	send_text(stalled, four);
	slow_client slow(server.port(), 100);

	EXPECT_EQ(status_of(read_response(idle)), "HTTP/1.1 408 Request Timeout");
	EXPECT_EQ(read_byte(idle), -1);
	EXPECT_EQ(read_byte(kept), -1) << "an idle kept connection ends";
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	EXPECT_LT(drain(stalled), read_file(LARGE).size()) << "a response that makes no progress ends";
	std::string slow_answer;
	for (int c; (c = read_byte(slow.fd)) >= 0;)
		slow_answer += char(c);
	EXPECT_EQ(status_of(slow_answer), "HTTP/1.1 408 Request Timeout");
	close(idle);
	close(kept);
	close(stalled);
}

TEST(ServeDeadlines, CountAKeptConnectionsTimeoutFromItsPreviousResponse)
{
	temp_dir dir;
	server_process server(KO_SERVE_EXE, {"-t", "1", "0"}, dir.path());
	ASSERT_GT(server.port(), 0);
	// A request every 0.3 s for 3.6 s: each head arrives well within the
	// timeout of the previous response, however long the connection has been open.
	int fd = connect_to(server.port());
	std::string css = read_file(SITE + "/css/site.css");
	for (int i = 0; i < 12; ++i) {
		send_text(fd, "GET /css/site.css HTTP/1.1\r\nHost: a\r\n\r\n");
		ASSERT_EQ(body_of(read_response(fd)), css) << "request " << i;
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
	}
	close(fd);
}

TEST_F(Serve, AnswersAThousandSimultaneousConnections)
{
	rlimit files;
	getrlimit(RLIMIT_NOFILE, &files);
	if (files.rlim_max < 1100)
		GTEST_SKIP() << "fewer than 1,100 descriptors allowed";
	files.rlim_cur = files.rlim_max;
	setrlimit(RLIMIT_NOFILE, &files);
	std::vector<int> fds;
	for (int i = 0; i < 1000; ++i) { // all connecting at once
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		sockaddr_in server_address = {};
		server_address.sin_family = AF_INET;
		server_address.sin_port = htons(uint16_t(server.port()));
		server_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		connect(fd, reinterpret_cast<sockaddr*>(&server_address), sizeof server_address);
		fds.push_back(fd);
	}
	// 100 KB each, on connections kept open, sent from the server's own file.
	std::string part = read_file(LARGE).substr(5, 100000);
	int answered = 0;
	for (int fd : fds) {
		pollfd p = {fd, POLLOUT, 0};
		poll(&p, 1, 20000);
		fcntl(fd, F_SETFL, 0);
		send_text(fd, "GET /large.bin HTTP/1.1\r\nHost: a\r\nRange: bytes=5-100004\r\n\r\n");
	}
	for (int fd : fds) {
		std::string response = read_response(fd);
		answered += status_of(response) == "HTTP/1.1 206 Partial Content" && body_of(response) == part;
		close(fd);
	}
	EXPECT_EQ(answered, 1000);
}

// The bytes that a process has read from files, sendfile() included (which
// counts what it sends as read); receiving from sockets is not counted.
uint64_t bytes_read_from_files(pid_t pid)
{
	std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
	size_t at = io.find("rchar: ");
	return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// A large content goes out from the program's file, not copied from its
// memory, to a single client as to many.
// A content of a set served from its directory stays as the worker took it
// while a client reads it slowly, though the file is edited and the worker
// looks it up again for other clients meanwhile: the worker holds its table.
TEST(ServeLive, AContentUnderWayKeepsItsBytesThroughEditsAndLookups)
{
	temp_dir dir;
	// Larger than what the sockets' buffers take at once.
	std::string before(16 << 20, '\0'), after(16 << 20, 'z');
	for (size_t i = 0; i < before.size(); ++i)
		before[i] = char('a' + i % 26);
	write_tree_file(dir / "www/large.bin", before);
	setenv("KO_ASSETS_DIR", (dir / "www").c_str(), 1);
	server_process server(KO_SERVE_EXE, {"-w", "1", "0"}, dir.path());
	unsetenv("KO_ASSETS_DIR");
	ASSERT_GT(server.port(), 0);
	int slow = connect_to(server.port(), 4096);
	send_text(slow, request("/large.bin"));
	std::string received(1, char(read_byte(slow))); // under way
	write_file(dir / "www/large.bin", after);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(body_of(http_exchange(server.port(), request("/large.bin"))), after);
	char buffer[65536];
	pollfd p = {slow, POLLIN, 0};
	for (ssize_t count; poll(&p, 1, 20000) == 1 && (count = recv(slow, buffer, sizeof buffer, 0)) > 0;)
		received.append(buffer, size_t(count));
	close(slow);
	EXPECT_TRUE(body_of(received) == before) << received.size() << " bytes";
}

TEST_F(Serve, SendsALargeContentFromItsFileToASingleClient)
{
	std::string large = read_file(LARGE);
	uint64_t before = bytes_read_from_files(server.pid());
	std::string response = exchange(request("/large.bin"));
	EXPECT_TRUE(body_of(response) == large);
	EXPECT_GE(bytes_read_from_files(server.pid()) - before, large.size());
}

TEST_F(Serve, StopsOnSigtermAfterTheRequestUnderWay)
{
	int idle = idle_connection(server.port());
	int arriving = connect_to(server.port());
	std::string head = request("/css/site.css");
	send_text(arriving, head.substr(0, 10));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	std::thread stopper([&] { EXPECT_EQ(server.stop(), 0); });
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	send_text(arriving, head.substr(10));
	std::string answer = read_response(arriving);
	EXPECT_EQ(body_of(answer), read_file(SITE + "/css/site.css"));
	EXPECT_EQ(header_of(answer, "Connection"), "close");
	EXPECT_EQ(read_byte(idle), -1);
	stopper.join();
	close(idle);
	close(arriving);
}

TEST(ServeArguments, RefusesWhatItCannotUseAndSaysWhy)
{
	temp_dir dir;
	struct {
		std::vector<std::string> args;
		const char* why;
	} cases[] = {
		{{"65536"}, "the port is a number"},         {{"-1"}, "too many arguments"},
		{{"80x"}, "the port is a number"},           {{"0", "localhost"}, "the address is a numeric"},
		{{"-t", "0", "0"}, "the timeout is a number"}, {{"-w", "0", "0"}, "the workers are a number"},
		{{"-x", "1", "0"}, "unknown option"},        {{"1", "2", "3"}, "too many arguments"},
		{{"-t"}, "the option has no value"},         {{"-x"}, "unknown option"},
		{{"8080", "-t"}, "the address is a numeric"},
	};
	for (const auto& c : cases) {
		run_result result = run_program(KO_SERVE_EXE, c.args, dir.path());
		EXPECT_EQ(result.status, 2) << c.args[0];
		EXPECT_NE(result.err.find(std::string("ko_serve: ") + c.why), std::string::npos) << result.err;
		EXPECT_NE(result.err.find("usage: ko_serve"), std::string::npos) << result.err;
	}
}

#ifdef KO_BEAST_EXE
// The Boost.Beast example where it is not ko_serve: Beast's own parser reads
// the heads, and beast::tcp_stream keeps the deadlines (-t 1 here).
class BeastServe : public testing::Test {
protected:
	void SetUp() override { ASSERT_GT(server.port(), 0) << "the server did not start"; }
	std::string exchange(const std::string& text) { return http_exchange(server.port(), text); }
	temp_dir dir;
	server_process server{KO_BEAST_EXE, {"-t", "1", "0"}, dir.path()};
};

TEST_F(BeastServe, AnswersPipelinedRequestsOnOneConnectionInOrder)
{
	expect_pipelined_answers(server.port());
}

TEST_F(BeastServe, AnswersHeadsAsBeastsParserReadsThemAndClosesAfterARefusal)
{
	// ko_serve's malformed heads (Serve.RefusesMalformedHeadsAndCloses):
	// Beast's parser refuses most as ko_parse_request_head() does, and the
	// example answers what it reads where they differ.
	struct {
		std::string text;
		const char* status;
	} cases[] = {
		{std::string("GET /index.html\0.png HTTP/1.1\r\nHost: a\r\n\r\n", 43), "400 Bad Request"},
		{"GET / HTTP/1.1\nHost: a\n\n", "400 Bad Request"},
		{"GET / HTTP/1.1\r\nHost: a\rb", "400 Bad Request"},
		{"GET / HTTP/1.1\rHost: a", "400 Bad Request"},
		{"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "431 Request Header Fields Too Large"},
		// Beast reads HTTP/1.0 and 1.1 alone, and refuses any other version as malformed (ko_serve: 505).
		{"GET / HTTP/2.0\r\nHost: a\r\n\r\n", "400 Bad Request"},
		// Its one limit is on the whole head (ko_serve: 414 for the request line).
		{"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n", "431 Request Header Fields Too Large"},
		// It takes a doubled Host, and none in HTTP/1.1 (ko_serve: 400).
		{request("/", "Host: b\r\n"), "200 OK"},
		{"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "200 OK"},
		// Another method on a path the set holds goes to the routes (ko_serve: 405).
		{request("/", "", "POST"), "404 Not Found"},
	};
	for (const auto& c : cases) {
		std::string response = exchange(c.text);
		EXPECT_EQ(status_of(response), "HTTP/1.1 " + std::string(c.status)) << c.text;
		EXPECT_EQ(header_of(response, "Connection"), "close") << c.text;
	}
}

TEST_F(BeastServe, EndsIdleSlowAndStalledConnectionsAtItsTimeout)
{
	int begun = connect_to(server.port());
	send_text(begun, request("/", "", "HEAD").substr(0, 16)); // a head begun, never ended
	int kept = idle_connection(server.port());
	int stalled = connect_to(server.port(), 4096); // asks for 16 MiB and reads nothing for a while
	std::string four;
	for (int i = 0; i < 4; ++i)
		four += "GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n";
	send_text(stalled, four);
	slow_client slow(server.port(), 100);

	// tcp_stream closes the socket at its deadline: no 408, as ko_serve sends.
	EXPECT_EQ(read_byte(begun), -1);
	EXPECT_EQ(read_byte(kept), -1) << "an idle kept connection ends";
	EXPECT_EQ(read_byte(slow.fd), -1) << "a head that takes longer than the timeout ends";
	std::this_thread::sleep_for(std::chrono::milliseconds(2500));
	EXPECT_LT(drain(stalled), read_file(LARGE).size()) << "a response that makes no progress ends";
	close(begun);
	close(kept);
	close(stalled);
}

TEST_F(BeastServe, CountsAKeptConnectionsTimeoutFromItsPreviousResponse)
{
	// A request every 0.4 s for 3.2 s, past the timeout of 1 s.
	int fd = connect_to(server.port());
	std::string css = read_file(SITE + "/css/site.css");
	for (int i = 0; i < 8; ++i) {
		send_text(fd, "GET /css/site.css HTTP/1.1\r\nHost: a\r\n\r\n");
		ASSERT_EQ(body_of(read_response(fd)), css) << "request " << i;
		std::this_thread::sleep_for(std::chrono::milliseconds(400));
	}
	close(fd);
}

TEST(BeastServeArguments, RefusesWhatItCannotUse)
{
	temp_dir dir;
	for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
		     {"65536"}, {"80x"}, {"-1"}, {"0", "localhost"}, {"-t", "0", "0"}, {"-t", "x", "0"}, {"1", "2", "3"}}) {
		run_result result = run_program(KO_BEAST_EXE, args, dir.path());
		EXPECT_EQ(result.status, 2) << args[0];
		EXPECT_NE(result.err.find("usage: ko_beast_serve"), std::string::npos) << result.err;
	}
}
#endif

} // namespace
