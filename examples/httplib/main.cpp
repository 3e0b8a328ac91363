// The assets embedded with ko_add_resources(), served by cpp-httplib through
// ko_httplib_mount(): the same answers as ko_serve, from the server library,
// beside routes of the program's own, one registered before the mount
// (GET /status) and one after it (POST /echo, which sends the body back).
//
//   ko_httplib_serve [PORT [ADDRESS]]     (defaults: 8080 and 127.0.0.1; port 0 picks one)
//
// It prints "listening on ADDRESS:PORT" once it accepts connections.

#include "pch.h"

#include "consumer/ko_httplib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[])
{
	char* end = nullptr;
	long port = argc > 1 ? strtol(argv[1], &end, 10) : 8080;
	const char* address = argc > 2 ? argv[2] : "127.0.0.1";
	if (argc > 3 || (end && (*end || end == argv[1])) || port < 0 || port > 65535) {
		fprintf(stderr, "usage: ko_httplib_serve [PORT [ADDRESS]]   (PORT from 0 to 65535)\n");
		return 2;
	}

	static const ko_mount mounts[] = {{&ko_assets, "", "no-cache"}};
	httplib::Server server;
	server.Get("/status", [](const httplib::Request&, httplib::Response& response) {
		response.set_content("ok\n", "text/plain");
	});
	ko_httplib_mount(server, mounts[0]);
	server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
		response.set_content(request.body, "application/octet-stream");
	});
	// The library refuses a Range field it cannot read with a bare 416
	// before any handler sees the request; ko_serve answers such a field
	// with the whole, and so does this server. A 404 that no route answered
	// gets what the set's policy says, as the mount's own handler would.
	using answer = httplib::Server::HandlerResponse;
	server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& request,
	                                                                 httplib::Response& response) {
		bool unread_range = response.status == 416 && !response.has_header("Content-Range");
		bool answered = unread_range ? ko_httplib_answer(mounts, 1, request, response)
		                             : ko_httplib_answer_last_resort(mounts, 1, request, response);
		return answered ? answer::Handled : answer::Unhandled;
	}));
	int bound = port == 0 ? server.bind_to_any_port(address) : server.bind_to_port(address, int(port)) ? int(port) : -1;
	if (bound < 0) {
		fprintf(stderr, "ko_httplib_serve: cannot listen on %s:%ld\n", address, port);
		return 1;
	}
	printf("listening on %s:%d\n", address, bound);
	fflush(stdout);
	return server.listen_after_bind() ? 0 : 1;
}
