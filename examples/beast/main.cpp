// The assets embedded with ko_add_resources(), served by Boost.Beast through
// ko_beast_answer(): the same answers as ko_serve, beside routes of the
// program's own, one asked before the mount (GET /status) and one after it
// (POST /echo, which sends the body back); anything else gets 404.
//
//   ko_beast_serve [-t SECONDS] [PORT [ADDRESS]]
//
// Defaults: a timeout of 10 s, port 8080 (0 picks one) and 127.0.0.1. It
// prints "listening on ADDRESS:PORT" once it accepts connections and stops
// on SIGINT and SIGTERM. Every core runs the one io_context; a connection's
// handlers run in turn on a strand of its own, which reads its requests one
// after the other (pipelined ones too) and answers each before the next.
// A connection whose next request has not arrived whole within the timeout
// closes (idle or slow), and so does one whose response makes no progress
// for that long.

#include "pch.h"

#include "consumer/ko_beast.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

const ko_mount MOUNTS[] = {{&ko_assets, "", "no-cache"}};

// A plain-text response of the program's own routes.
http::response<http::string_body> text_response(http::status status, unsigned version, bool keep_alive,
                                                std::string content, const char* content_type = "text/plain")
{
	http::response<http::string_body> response(status, version, std::move(content));
	response.set(http::field::content_type, content_type);
	response.keep_alive(keep_alive);
	response.prepare_payload();
	return response;
}

// A response whose content is its status line ("404 Not Found\n").
http::response<http::string_body> status_response(http::status status, unsigned version, bool keep_alive)
{
	std::string line = std::to_string(unsigned(status)) + " " + std::string(http::obsolete_reason(status)) + "\n";
	return text_response(status, version, keep_alive, std::move(line));
}

// The status that answers a request Beast's parser refused (and ends the
// connection), or unknown when the connection just ended.
http::status refusal(beast::error_code error)
{
	if (error == http::error::end_of_stream || error == http::error::partial_message
	    || error.category() != beast::error_code(http::error::bad_method).category())
		return http::status::unknown;
	if (error == http::error::header_limit)
		return http::status::request_header_fields_too_large;
	if (error == http::error::body_limit)
		return http::status::payload_too_large;
	return http::status::bad_request;
}

class session : public std::enable_shared_from_this<session> {
public:
	session(tcp::socket socket, std::chrono::seconds timeout) : stream(std::move(socket)), timeout(timeout) {}

	void start()
	{
		net::dispatch(stream.get_executor(), [self = shared_from_this()] { self->read(); });
	}

private:
	beast::tcp_stream stream;
	std::chrono::seconds timeout;
	beast::flat_buffer buffer;
	std::optional<http::request_parser<http::string_body>> parser;

	// A response and its serializer, kept until it is written.
	template <class Body>
	struct outgoing {
		explicit outgoing(http::response<Body>&& message) : message(std::move(message)) {}
		http::response<Body> message;
		http::response_serializer<Body> serializer{message};
	};

	void read()
	{
		parser.emplace();
		stream.expires_after(timeout);
		http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code error, size_t) {
			if (!error)
				return self->answer(self->parser->get());
			http::status status = refusal(error);
			if (status == http::status::unknown)
				return self->close();
			self->send(status_response(status, 11, false));
		});
	}

	void answer(const http::request<http::string_body>& request)
	{
		bool keep_alive = request.keep_alive();
		if (request.method() == http::verb::get && request.target() == "/status")
			return send(text_response(http::status::ok, request.version(), keep_alive, "ok\n"));
		ko_beast_response asset;
		if (ko_beast_answer(MOUNTS, 1, request, asset))
			return send(std::move(asset));
		if (request.method() == http::verb::post && request.target() == "/echo")
			return send(text_response(http::status::ok, request.version(), keep_alive, request.body(),
			                          "application/octet-stream"));
		if (ko_beast_answer_last_resort(MOUNTS, 1, request, asset))
			return send(std::move(asset));
		send(status_response(http::status::not_found, request.version(), keep_alive));
	}

	template <class Body>
	void send(http::response<Body>&& message)
	{
		write(std::make_shared<outgoing<Body>>(std::move(message)));
	}

	// A piece of the response at a time, each within the timeout.
	template <class Body>
	void write(std::shared_ptr<outgoing<Body>> out)
	{
		stream.expires_after(timeout);
		http::async_write_some(stream, out->serializer,
		                       [self = shared_from_this(), out](beast::error_code error, size_t) {
			if (error)
				return self->close();
			if (!out->serializer.is_done())
				return self->write(out);
			if (out->message.need_eof())
				return self->close();
			self->read();
		});
	}

	// Ends the connection, reading what the client still sends until it
	// ends it too (within the timeout): a close with bytes unread would
	// reset the connection and could take the last response from the client.
	void close()
	{
		beast::error_code ignored;
		stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
		stream.expires_after(timeout);
		linger();
	}

	void linger()
	{
		buffer.clear();
		stream.async_read_some(buffer.prepare(4096), [self = shared_from_this()](beast::error_code error, size_t) {
			if (!error)
				self->linger();
		});
	}
};

class listener : public std::enable_shared_from_this<listener> {
public:
	listener(net::io_context& io, tcp::acceptor&& acceptor, std::chrono::seconds timeout)
		: io(io), acceptor(std::move(acceptor)), timeout(timeout)
	{
	}

	void accept()
	{
		acceptor.async_accept(net::make_strand(io), [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
			if (!error)
				std::make_shared<session>(std::move(socket), self->timeout)->start();
			if (self->acceptor.is_open())
				self->accept();
		});
	}

private:
	net::io_context& io;
	tcp::acceptor acceptor;
	std::chrono::seconds timeout;
};

} // namespace

int main(int argc, char* argv[])
{
	int at = 1;
	long timeout = 10;
	bool usable = true;
	auto number = [&](const char* text, long low, long high) {
		char* end = nullptr;
		long value = strtol(text, &end, 10);
		usable = usable && *text && !*end && value >= low && value <= high;
		return value;
	};
	if (at + 1 < argc && strcmp(argv[at], "-t") == 0) {
		timeout = number(argv[at + 1], 1, 86400);
		at += 2;
	}
	long port = at < argc ? number(argv[at++], 0, 65535) : 8080;
	const char* address = at < argc ? argv[at++] : "127.0.0.1";
	beast::error_code error;
	net::ip::address ip = net::ip::make_address(address, error);
	if (!usable || at < argc || error) {
		fprintf(stderr, "usage: ko_beast_serve [-t SECONDS] [PORT [ADDRESS]]   (PORT from 0 to 65535, a numeric ADDRESS)\n");
		return 2;
	}

	unsigned threads = std::max(1u, std::thread::hardware_concurrency());
	net::io_context io{int(threads)};
	tcp::acceptor acceptor(io);
	tcp::endpoint endpoint(ip, uint16_t(port));
	acceptor.open(endpoint.protocol(), error);
	if (!error)
		acceptor.set_option(net::socket_base::reuse_address(true), error);
	if (!error)
		acceptor.bind(endpoint, error);
	if (!error)
		acceptor.listen(net::socket_base::max_listen_connections, error);
	if (error) {
		fprintf(stderr, "ko_beast_serve: cannot listen on %s:%ld: %s\n", address, port, error.message().c_str());
		return 1;
	}
	unsigned short bound = acceptor.local_endpoint().port();
	std::make_shared<listener>(io, std::move(acceptor), std::chrono::seconds(timeout))->accept();

	net::signal_set signals(io, SIGINT, SIGTERM);
	signals.async_wait([&io](beast::error_code, int) { io.stop(); });
	printf("listening on %s:%u\n", address, bound);
	fflush(stdout);

	std::vector<std::thread> others;
	for (unsigned i = 1; i < threads; ++i)
		others.emplace_back([&io] { io.run(); });
	io.run();
	for (std::thread& other : others)
		other.join();
	return 0;
}
