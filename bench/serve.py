#!/usr/bin/env python3
"""ko_serve beside nginx over the same site: requests per second, and latency under slowloris.

    python3 bench/serve.py [--duration 5] [--repeat 3]

Installs this project into build-bench/install (as bench/consumer.py does) and
makes, in a temporary directory, a site: sample/www and media/big.bin (1 MiB of
random bytes, always the same). It builds examples/serve/main.cpp with
ko_add_resources() over that site against the installed package, and serves
the same files from disk with nginx (a worker per CPU, sendfile,
open_file_cache, no access log). Once both have answered the same bytes for
both assets, wrk (2 threads, --duration seconds a run) asks each server for
css/site.css (a few hundred bytes) and for media/big.bin over 50 and 1,000 keep-alive
connections and over 50 connections that close after each request, the
servers taking turns, --repeat runs each. Then the p99 latency of 50
keep-alive connections for css/site.css while 100 slowloris connections send
their request heads a byte a second. It prints Markdown tables: the median
requests/s, the ratio ko_serve / nginx and the errors wrk counted, and the p99s.

Needs nginx and wrk (Debian: apt-get install nginx wrk; run as root, it
installs them itself).
"""

import argparse
import http.client
import os
import random
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter

from consumer import ROOT, install, run

TOOLS = {"cmake": "cmake", "g++": "g++", "nginx": "nginx", "wrk": "wrk"}
OPEN_FILES = 8192  # 1,000 connections for wrk and for each server, with room to spare
SMALL, BIG = "/css/site.css", "/media/big.bin"
SMALL_LABEL = "%d B" % os.path.getsize(os.path.join(ROOT, "sample", "www", SMALL.lstrip("/")))
LOADS = [("50 keep-alive", 50, []), ("1,000 keep-alive", 1000, []),
         ("50 closing", 50, ["-H", "Connection: close"])]
SLOWLORIS_CONNECTIONS = 100
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(serve_bench CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(ko_resource_builder REQUIRED)
find_package(Threads REQUIRED)
add_executable(ko_serve "${SERVE_MAIN}")
target_link_libraries(ko_serve PRIVATE Threads::Threads)
ko_add_resources(ko_serve "${SITE}")
"""
NGINX_CONF = """worker_processes {workers};
worker_rlimit_nofile {open_files};
daemon off;
pid {scratch}/nginx.pid;
error_log {scratch}/nginx.log warn;
events {{ worker_connections {connections}; }}
http {{
  types {{ text/html html; text/css css; image/png png; }}
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  open_file_cache max=1000 inactive=60s;
  open_file_cache_valid 60s;
  keepalive_requests 1000000000;
  client_body_temp_path {scratch}/nginx-body;
  proxy_temp_path {scratch}/nginx-proxy;
  fastcgi_temp_path {scratch}/nginx-fastcgi;
  uwsgi_temp_path {scratch}/nginx-uwsgi;
  scgi_temp_path {scratch}/nginx-scgi;
  server {{
    listen 127.0.0.1:{port} reuseport deferred backlog=4096;
    root {site};
  }}
}}
"""


def find_tool(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def install_missing_tools():
    missing = [package for tool, package in TOOLS.items() if not find_tool(tool)]
    if not missing:
        return
    if os.geteuid() != 0:
        print("missing tools: run as root  apt-get install -y %s" % " ".join(missing), file=sys.stderr)
        sys.exit(2)
    subprocess.run(["apt-get", "update"], check=True)
    subprocess.run(["apt-get", "install", "-y"] + missing, check=True)


def raise_open_files_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < OPEN_FILES and os.geteuid() == 0:
        hard = OPEN_FILES
    if hard != resource.RLIM_INFINITY and hard < OPEN_FILES:
        sys.exit("the open files limit is %d; %d are needed (ulimit -Hn)" % (hard, OPEN_FILES))
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, OPEN_FILES), hard))


def make_site(site):
    """sample/www and a 1 MiB asset, readable by nginx's workers (which run as nobody under root)."""
    shutil.copytree(os.path.join(ROOT, "sample", "www"), site)
    os.makedirs(os.path.join(site, "media"))
    with open(os.path.join(site, BIG.lstrip("/")), "wb") as f:
        f.write(random.Random(1).randbytes(1 << 20))
    for directory, _, files in os.walk(site):
        os.chmod(directory, 0o755)
        for name in files:
            os.chmod(os.path.join(directory, name), 0o644)


def build_ko_serve(scratch, prefix, site):
    source, build_dir = os.path.join(scratch, "project"), os.path.join(scratch, "project-build")
    os.makedirs(source)
    with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
        f.write(PROJECT)
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    run(["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + prefix,
         "-DSITE=" + site, "-DSERVE_MAIN=" + os.path.join(ROOT, "examples", "serve", "main.cpp")] + generator)
    run(["cmake", "--build", build_dir, "-j%d" % os.cpu_count()])
    return os.path.join(build_dir, "ko_serve")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """A server started in a process group of its own, which stop() ends whole."""

    def __init__(self, name, argv, log):
        self.name, self.argv, self.log = name, argv, log
        self.process, self.port = None, None

    def start(self, port=None):
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(self.argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            start_new_session=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.process.poll() is None:
            self.port = port or self._announced_port()
            if self.port and self._accepts():
                return
            time.sleep(0.05)
        with open(self.log) as log:
            sys.exit("%s did not start:\n%s" % (self.name, log.read()))

    def _announced_port(self):
        with open(self.log) as log:
            found = re.search(r"^listening on [\d.]+:(\d+)$", log.read(), re.M)
        return int(found.group(1)) if found else None

    def _accepts(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def nginx_server(scratch, site):
    port = free_port()
    conf = os.path.join(scratch, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(workers=os.cpu_count(), open_files=OPEN_FILES, connections=OPEN_FILES // 2,
                                  scratch=scratch, port=port, site=site))
    log = os.path.join(scratch, "nginx.log")
    return Server("nginx", [find_tool("nginx"), "-p", scratch, "-c", conf, "-e", log], log), port


def get(server, path):
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def check_same_bytes(servers, site):
    for path in (SMALL, BIG):
        with open(os.path.join(site, path.lstrip("/")), "rb") as f:
            expected = f.read()
        for server in servers:
            status, body = get(server, path)
            if status != 200 or body != expected:
                sys.exit("%s answers %s with status %d and %d bytes, not 200 and the file's %d bytes"
                         % (server.name, path, status, len(body), len(expected)))


class Wrk:
    """What one wrk run reports: requests/s, completed requests, errors, and p99 latency in ms (with --latency)."""
    UNITS_MS = {"us": 0.001, "ms": 1.0, "s": 1000.0}

    def __init__(self, text):
        rate, requests = re.search(r"Requests/sec:\s+([\d.]+)", text), re.search(r"(\d+) requests in", text)
        self.rate = float(rate.group(1)) if rate else 0.0
        self.requests = int(requests.group(1)) if requests else 0
        self.errors = Counter()
        socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
        if socket_errors:
            self.errors.update(dict(zip(("connect", "read", "write", "timeout"), map(int, socket_errors.groups()))))
        non_2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
        if non_2xx:
            self.errors["non-2xx"] = int(non_2xx.group(1))
        p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)$", text, re.M)
        self.p99_ms = float(p99.group(1)) * self.UNITS_MS[p99.group(2)] if p99 and self.requests else None


def wrk(url, connections, options, duration):
    """wrk's report; a run that never finishes counts as "no result" (wrk first connects once, blocking,
    and waits for minutes on a server whose accept queue is full)."""
    argv = ["wrk", "-t2", "-c%d" % connections, "-d%ds" % duration] + options + [url]
    try:
        return Wrk(subprocess.run(argv, check=True, capture_output=True, text=True, timeout=duration + 15).stdout)
    except subprocess.TimeoutExpired:
        result = Wrk("")
        result.errors["no result"] = 1
        return result


class Slowloris:
    """Connections that each send a partial request head, then a byte a second, and never finish it.
    A connection that the server closes or answers is opened again."""
    HEAD = b"GET " + SMALL.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "

    def __init__(self, port, count):
        self.port = port
        self.sockets = [None] * count
        self.head_sent = [False] * count
        self.reopened = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._trickle)

    def __enter__(self):
        for i in range(len(self.sockets)):
            self._open(i)
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.thread.join()
        for s in self.sockets:
            s.close()

    def held(self):
        return sum(self.head_sent)

    def wait_until_held(self, seconds):
        deadline = time.monotonic() + seconds
        while self.held() < len(self.sockets) and time.monotonic() < deadline:
            time.sleep(0.1)

    def _trickle(self):
        while not self.stopping.wait(1.0):
            for i in range(len(self.sockets)):
                if not self._advance(i):
                    self.sockets[i].close()
                    self.reopened += 1
                    self._open(i)

    def _open(self, i):
        self.sockets[i] = socket.socket()
        self.sockets[i].setblocking(False)
        self.sockets[i].connect_ex(("127.0.0.1", self.port))
        self.head_sent[i] = False
        self._advance(i)

    def _advance(self, i):
        """Sends the head, or one more byte of it once sent; false when the server has closed or answered."""
        s = self.sockets[i]
        try:
            s.recv(1)
            return False
        except BlockingIOError:
            pass  # nothing from the server: still waiting for the rest of the head
        except OSError:
            return False
        try:
            s.send(b"a" if self.head_sent[i] else self.HEAD)
            self.head_sent[i] = True
        except BlockingIOError:
            pass  # still connecting, or the server reads no more for now
        except OSError:
            return False
        return True


def measure_throughput(servers, duration, repeat):
    """{(row, server name): [Wrk, ...]}, the servers taking turns, in the other order every other run."""
    results = {}
    for n in range(repeat):
        for asset, path in ((SMALL_LABEL, SMALL), ("1 MiB", BIG)):
            for load, connections, options in LOADS:
                for server in servers if n % 2 == 0 else servers[::-1]:
                    result = wrk(server.url(path), connections, options, duration)
                    results.setdefault((asset + ", " + load, server.name), []).append(result)
        print("throughput run %d of %d done" % (n + 1, repeat), file=sys.stderr)
    return results


def measure_slowloris(servers, duration, repeat):
    """{server name: [(Wrk, slowloris connections held open, reopened), ...]}"""
    results = {}
    for n in range(repeat):
        for server in servers if n % 2 == 0 else servers[::-1]:
            with Slowloris(server.port, SLOWLORIS_CONNECTIONS) as slowloris:
                slowloris.wait_until_held(5)
                held = slowloris.held()
                result = wrk(server.url(SMALL), 50, ["--latency"], duration)
                results.setdefault(server.name, []).append((result, held, slowloris.reopened))
        print("slowloris run %d of %d done" % (n + 1, repeat), file=sys.stderr)
    return results


def errors_text(runs):
    total = sum((r.errors for r in runs), Counter())
    return ", ".join("%s %d" % (kind, count) for kind, count in total.items() if count) or "none"


def print_throughput(results, names, repeat):
    nginx, ko_serve = names
    print("\n| row | %s req/s | %s req/s | %s / %s | %s errors | %s errors |"
          % (nginx, ko_serve, ko_serve, nginx, nginx, ko_serve))
    print("|---|---:|---:|---:|---|---|")
    for row in dict.fromkeys(row for row, _ in results):
        rates = [statistics.median(r.rate for r in results[row, name]) for name in names]
        ratio = "%.2f" % (rates[1] / rates[0]) if rates[0] else "-"
        print("| %s | %.0f | %.0f | %s | %s | %s |" % (row, rates[0], rates[1], ratio, errors_text(results[row, names[0]]),
                                                      errors_text(results[row, names[1]])))
    print("\nMedian of %d runs of wrk -t2; errors summed over the runs." % repeat)


def print_slowloris(results, names):
    def p99(name):
        values = [r.p99_ms for r, _, _ in results[name] if r.p99_ms is not None]
        return "%.2f ms" % statistics.median(values) if values else "no answer"

    print("\n| 50 keep-alive, %s, beside %d slowloris connections | %s | %s |"
          % ((SMALL_LABEL, SLOWLORIS_CONNECTIONS) + names))
    print("|---|---:|---:|")
    print("| p99 latency | %s | %s |" % tuple(p99(name) for name in names))
    print("| req/s | %s |" % " | ".join("%.0f" % statistics.median(r.rate for r, _, _ in results[n]) for n in names))
    print("| errors | %s |" % " | ".join(errors_text([r for r, _, _ in results[n]]) for n in names))
    print("| slowloris connections held open (fewest) | %s |"
          % " | ".join(str(min(held for _, held, _ in results[n])) for n in names))
    print("| slowloris connections closed by the server | %s |"
          % " | ".join(str(sum(reopened for _, _, reopened in results[n])) for n in names))


def versions():
    nginx = subprocess.run([find_tool("nginx"), "-v"], capture_output=True, text=True).stderr.strip().split("/")[-1]
    wrk_version = subprocess.run(["wrk", "-v"], capture_output=True, text=True).stdout.split()[1]
    return "nproc %d, nginx %s, wrk %s" % (os.cpu_count(), nginx, wrk_version)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--duration", type=int, default=5, help="seconds of each wrk run")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each row on each server")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # cleans up as Ctrl-C does
    install_missing_tools()
    raise_open_files_limit()

    scratch = tempfile.mkdtemp(prefix="ko_serve_bench.")
    os.chmod(scratch, 0o755)
    servers = []
    try:
        site = os.path.join(scratch, "site")
        make_site(site)
        prefix = os.path.join(args.build_dir, "install")
        try:
            install(args.build_dir, prefix)
            ko_serve_exe = build_ko_serve(scratch, prefix, site)
        except subprocess.CalledProcessError as error:
            sys.exit("%s failed:\n%s%s" % (" ".join(error.cmd), error.stdout, error.stderr))

        nginx, nginx_port = nginx_server(scratch, site)
        ko_serve = Server("ko_serve", [ko_serve_exe, "0", "127.0.0.1"], os.path.join(scratch, "ko_serve.log"))
        servers = [nginx, ko_serve]
        nginx.start(nginx_port)
        ko_serve.start()
        check_same_bytes(servers, site)

        throughput = measure_throughput(servers, args.duration, args.repeat)
        slowloris = measure_slowloris(servers, args.duration, args.repeat)
        names = (nginx.name, ko_serve.name)
        print_throughput(throughput, names, args.repeat)
        print_slowloris(slowloris, names)
        print("\n" + versions())
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
