// A minimal single-threaded HTTP/1.1 server for the assets embedded with
// ko_add_resources(), through their table (ko_assets): GET and HEAD,
// Content-Type, Content-Length, ETag and Last-Modified; the gzip or brotli
// copy that Accept-Encoding asks for (406 when nothing acceptable is there);
// 304 when If-None-Match or If-Modified-Since says the client has it;
// index.html for a directory, 404 for anything else, 400 for a malformed
// request. One request per connection.
//
//   ko_serve [PORT] [ADDRESS]     (defaults: 8080 and 127.0.0.1; port 0 picks one)
//
// It prints "listening on ADDRESS:PORT" once it accepts connections.

#include "pch.h"

#include "consumer/ko_http.h"

#include "lib/text.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t REQUEST_LIMIT = 8192;
constexpr int READ_TIMEOUT_MS = 10000;

bool send_all(int fd, const char* data, size_t length)
{
	while (length > 0) {
		ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
		if (sent <= 0)
			return false;
		data += sent;
		length -= size_t(sent);
	}
	return true;
}

// The request head, up to the empty line; empty when it is too long, ends
// early or takes too long.
std::string read_head(int fd)
{
	std::string head;
	char buffer[1024];
	while (head.find("\r\n\r\n") == std::string::npos) {
		pollfd p = {fd, POLLIN, 0};
		if (head.size() >= REQUEST_LIMIT || poll(&p, 1, READ_TIMEOUT_MS) != 1)
			return {};
		ssize_t count = recv(fd, buffer, sizeof buffer, 0);
		if (count <= 0)
			return {};
		head.append(buffer, size_t(count));
	}
	return head.substr(0, head.find("\r\n\r\n") + 2);
}

// The value of header `name` (case-insensitive) into `value`; false when
// the request has no such header.
bool header_value(const std::string& head, const char* name, std::string& value)
{
	size_t length = strlen(name);
	for (size_t line = head.find("\r\n"); line != std::string::npos; line = head.find("\r\n", line + 2)) {
		size_t start = line + 2;
		if (head.size() - start > length && strncasecmp(head.c_str() + start, name, length) == 0
		    && head[start + length] == ':') {
			size_t first = head.find_first_not_of(" \t", start + length + 1);
			size_t end = head.find("\r\n", start);
			value = first < end ? head.substr(first, end - first) : std::string();
			return true;
		}
	}
	return false;
}

void respond_status(int fd, const char* status, bool body)
{
	std::string text = std::string(status) + "\n";
	std::string response = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: "
		+ std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
	if (body)
		response += text;
	send_all(fd, response.data(), response.size());
}

void serve(int fd)
{
	std::string head = read_head(fd);
	// Request line: METHOD SP TARGET SP HTTP/1.x
	size_t line_end = head.find("\r\n");
	std::string line = head.substr(0, line_end);
	size_t first = line.find(' ');
	size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
	if (head.empty() || second == std::string::npos || line.find(' ', second + 1) != std::string::npos
	    || line.compare(second + 1, 7, "HTTP/1.") != 0 || line.size() != second + 9 || line[first + 1] != '/') {
		respond_status(fd, "400 Bad Request", true);
		return;
	}
	std::string method = line.substr(0, first);
	bool head_only = method == "HEAD";
	if (method != "GET" && !head_only) {
		respond_status(fd, "405 Method Not Allowed", true);
		return;
	}

	std::string target = line.substr(first + 1, second - first - 1);
	target = target.substr(0, target.find_first_of("?#"));
	std::string path(target.size() + 1, '\0');
	size_t length = ko_url_decode(path.data(), target.c_str());
	if (length != strlen(path.c_str())) { // a decoded zero byte
		respond_status(fd, "400 Bad Request", !head_only);
		return;
	}
	path.resize(length);
	if (path.back() == '/')
		path += "index.html";

	const ko_asset* asset = ko_assets.find(path);
	if (!asset) {
		respond_status(fd, "404 Not Found", !head_only);
		return;
	}
	std::string accept_encoding;
	header_value(head, "Accept-Encoding", accept_encoding);
	ko_representation chosen = ko_select_representation(*asset, accept_encoding);
	if (!chosen.data) {
		respond_status(fd, "406 Not Acceptable", !head_only);
		return;
	}
	std::string none_match, modified_since;
	std::string_view none_match_view, modified_since_view;
	bool has_none_match = header_value(head, "If-None-Match", none_match);
	bool has_modified_since = header_value(head, "If-Modified-Since", modified_since);
	none_match_view = none_match;
	modified_since_view = modified_since;
	bool unchanged = ko_evaluate_preconditions(true, has_none_match ? &none_match_view : nullptr,
	                                           has_modified_since ? &modified_since_view : nullptr, chosen.etag,
	                                           asset->modified)
		== KO_PRECONDITION_NOT_MODIFIED;

	std::string response = std::string("HTTP/1.1 ") + (unchanged ? "304 Not Modified" : "200 OK") + "\r\n";
	if (!unchanged) {
		response += std::string("Content-Type: ") + asset->content_type + "\r\nContent-Length: "
			+ std::to_string(chosen.size) + "\r\n";
		if (chosen.content_encoding)
			response += std::string("Content-Encoding: ") + chosen.content_encoding + "\r\n";
	}
	if (asset->gzip.data || asset->br.data)
		response += "Vary: Accept-Encoding\r\n";
	response += std::string("ETag: ") + chosen.etag + "\r\nLast-Modified: " + asset->last_modified
		+ "\r\nConnection: close\r\n\r\n";
	if (send_all(fd, response.data(), response.size()) && !unchanged && !head_only)
		send_all(fd, chosen.data, chosen.size);
}

// Closing a socket with request bytes still unread sends a reset, which may
// cut the response short at the client: end the sending side first and read
// what is left for a moment.
void close_gracefully(int fd)
{
	shutdown(fd, SHUT_WR);
	char buffer[4096];
	pollfd p = {fd, POLLIN, 0};
	for (int i = 0; i < 64 && poll(&p, 1, 200) == 1 && recv(fd, buffer, sizeof buffer, 0) > 0; ++i)
		;
	close(fd);
}

} // namespace

int main(int argc, char* argv[])
{
	int port = argc > 1 ? atoi(argv[1]) : 8080;
	const char* address = argc > 2 ? argv[2] : "127.0.0.1";
	int listener = socket(AF_INET, SOCK_STREAM, 0);
	int yes = 1;
	setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
	sockaddr_in local = {};
	local.sin_family = AF_INET;
	local.sin_port = htons(uint16_t(port));
	if (inet_pton(AF_INET, address, &local.sin_addr) != 1) {
		fprintf(stderr, "ko_serve: not an IPv4 address: %s\n", address);
		return 2;
	}
	if (bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listener, 16) != 0) {
		perror("ko_serve");
		return 1;
	}
	socklen_t size = sizeof local;
	getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size);
	printf("listening on %s:%d\n", address, ntohs(local.sin_port));
	fflush(stdout);
	for (;;) {
		int client = accept(listener, nullptr, nullptr);
		if (client < 0)
			continue;
		serve(client);
		close_gracefully(client);
	}
}
