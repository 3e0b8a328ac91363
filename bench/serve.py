#!/usr/bin/env python3
"""ko_serve and ko_beast_serve beside nginx and h2o over the same site: requests per second, and latency under
slowloris.

    python3 bench/serve.py [--duration 5] [--repeat 3] [--timeout 2] [--rows REGEX]

Installs this project into build-bench/install (as bench/consumer.py does) and
makes, in a temporary directory, a site: sample/www, files of random bytes
(media/200.bin, media/10k.bin, media/1m.bin: 200 B, 10 KiB, 1 MiB, which no
coding shrinks) and CSS of the same sizes (text/200.css, text/10k.css,
text/1m.css), always the same. It builds examples/serve/main.cpp (ko_serve)
and examples/beast/main.cpp (ko_beast_serve, Boost.Beast through
consumer/ko_beast.h) with ko_add_resources() over that site against the
installed package (so the CSS gets its gzip and brotli copies from
ko_compress), then puts those very
copies beside the CSS files as NAME.gz and NAME.br, and serves the site from
disk with nginx (a worker per CPU, sendfile, tcp_nopush, open_file_cache,
gzip_static, no access log) and with h2o (a thread per CPU,
file.send-compressed, no access log). Debian's nginx has no brotli_static:
the coded rows ask nginx with "Accept-Encoding: gzip" (its .gz copy), the
others with "Accept-Encoding: br, gzip" (their brotli copy).

Every server must first answer each asset with the same bytes. Then wrk (2
threads, --duration seconds a run) asks for each size, uncoded and coded,
over 50 and 1,000 connections, kept alive or closing after each request
("Connection: close"), the servers taking turns, --repeat runs each. Beside
them runs the floor, bench/serve_floor.cpp: a responder that answers any
request for /N with N bytes and does nothing else, the system calls a static
server cannot avoid; what it reaches is what the kernel allows on this
machine (loopback copies, TCP connections, and wrk on the same cores). Each
server's keep-alive timeout is --timeout seconds (ko_serve -t, ko_beast_serve -t), shorter than
a run, so that idle connections expire during it as they would in service.
Then the p99 latency of 50 keep-alive connections for media/200.bin while
100 slowloris connections send their request heads a byte a second. It
prints Markdown tables: the median requests/s, the ratios of ko_serve to the
others (the median of the ratios within each round, where the servers run
seconds apart, with the lowest and highest) and the errors wrk counted; the
CPU time each server and wrk took a response (from /proc and wrk's resource
usage: a server that takes less than another leaves more of the shared cores
to wrk); and the p99s.

Needs nginx, h2o, wrk and Boost (Debian: apt-get install nginx h2o wrk
libboost-dev; run as root, it installs them itself).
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

TOOLS = {"cmake": "cmake", "g++": "g++", "nginx": "nginx", "h2o": "h2o", "wrk": "wrk"}
BEAST_HEADER = "/usr/include/boost/beast.hpp"  # Debian's libboost-dev
NAMES = ["nginx", "h2o", "ko_serve", "ko_beast_serve", "floor"]
OPEN_FILES = 8192  # 1,000 connections for wrk and for each server, with room to spare
SIZES = [("200 B", "200", 200), ("10 KiB", "10k", 10 << 10), ("1 MiB", "1m", 1 << 20)]
CONNECTIONS = [50, 1000]
SLOWLORIS_CONNECTIONS = 100
SLOWLORIS_PATH = "/media/200.bin"
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(serve_bench CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(ko_resource_builder REQUIRED)
find_package(Threads REQUIRED)
add_executable(ko_serve "${SERVE_MAIN}")
target_link_libraries(ko_serve PRIVATE Threads::Threads)
ko_add_resources(ko_serve "${SITE}")
find_package(Boost 1.74 CONFIG REQUIRED)
add_executable(ko_beast_serve "${BEAST_MAIN}")
target_link_libraries(ko_beast_serve PRIVATE Boost::headers Threads::Threads)
ko_add_resources(ko_beast_serve "${SITE}")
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
  gzip_static on;
  keepalive_timeout {timeout}s;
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
H2O_CONF = """{user}num-threads: {workers}
max-connections: {connections}
http1-request-timeout: {timeout}
listen:
  host: 127.0.0.1
  port: {port}
hosts:
  default:
    paths:
      /:
        file.dir: {site}
        file.send-compressed: ON
"""


class Row:
    """One line of the matrix: an asset, a number of connections, closing or not, coded or not."""

    def __init__(self, size_label, name, connections, closing, coded):
        self.path = "/text/%s.css" % name if coded else "/media/%s.bin" % name
        self.connections, self.closing, self.coded = connections, closing, coded
        self.label = "%s%s, %s %s" % (size_label, " coded" if coded else "", "{:,}".format(connections),
                                      "closing" if closing else "keep-alive")

    def headers(self, server):
        """wrk's -H options for `server`: nginx takes gzip alone, having no brotli_static."""
        options = ["-H", "Connection: close"] if self.closing else []
        if self.coded:
            options += ["-H", "Accept-Encoding: " + ("gzip" if server.name == "nginx" else "br, gzip")]
        return options


ROWS = [Row(label, name, connections, closing, coded) for coded in (False, True) for label, name, _ in SIZES
        for closing in (False, True) for connections in CONNECTIONS]


def find_tool(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def install_missing_tools():
    missing = [package for tool, package in TOOLS.items() if not find_tool(tool)]
    if not os.path.exists(BEAST_HEADER):
        missing.append("libboost-dev")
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


def css(size):
    """`size` bytes of style sheet, always the same: rules that repeat their words, as real CSS does."""
    generator = random.Random(2)
    properties = ["margin", "padding", "color", "background-color", "border", "font-size", "line-height", "display"]
    values = ["0", "auto", "1px solid #ddd", "block", "flex", "none", "1.5", "inherit"]
    text = []
    length = 0
    while length < size:
        rule = ".c%d > .item-%d {\n" % (generator.randrange(500), generator.randrange(50))
        for _ in range(generator.randrange(1, 5)):
            value = generator.choice(values + ["%dpx" % generator.randrange(40), "#%06x" % generator.randrange(1 << 24)])
            rule += "  %s: %s;\n" % (generator.choice(properties), value)
        text.append(rule + "}\n")
        length += len(text[-1])
    return "".join(text).encode()[:size]


def make_site(site):
    """sample/www and the assets of the rows, readable by nginx's workers (which run as nobody under root)."""
    shutil.copytree(os.path.join(ROOT, "sample", "www"), site)
    os.makedirs(os.path.join(site, "media"))
    os.makedirs(os.path.join(site, "text"))
    for _, name, size in SIZES:
        with open(os.path.join(site, "media", name + ".bin"), "wb") as f:
            f.write(random.Random(size).randbytes(size))
        with open(os.path.join(site, "text", name + ".css"), "wb") as f:
            f.write(css(size))
    readable(site)


def readable(site):
    for directory, _, files in os.walk(site):
        os.chmod(directory, 0o755)
        for name in files:
            os.chmod(os.path.join(directory, name), 0o644)


def build_servers(scratch, prefix, site):
    """ko_serve, ko_beast_serve, and the directory of ko_serve's compressed copies."""
    source, build_dir = os.path.join(scratch, "project"), os.path.join(scratch, "project-build")
    os.makedirs(source)
    with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
        f.write(PROJECT)
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    run(["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + prefix,
         "-DSITE=" + site, "-DSERVE_MAIN=" + os.path.join(ROOT, "examples", "serve", "main.cpp"),
         "-DBEAST_MAIN=" + os.path.join(ROOT, "examples", "beast", "main.cpp")] + generator)
    run(["cmake", "--build", build_dir, "-j%d" % os.cpu_count()])
    return (os.path.join(build_dir, "ko_serve"), os.path.join(build_dir, "ko_beast_serve"),
            os.path.join(build_dir, "ko_resources", "ko_serve", "variants"))


def add_compressed_copies(site, variants):
    """ko_compress's copies of the coded rows' assets, beside them as nginx and h2o look for them."""
    for row in ROWS:
        if row.coded:
            for suffix in (".gz", ".br"):
                copy = os.path.join(variants, row.path.lstrip("/") + suffix)
                if not os.path.exists(copy) or os.path.getsize(copy) == 0:
                    sys.exit("ko_compress made no %s copy of %s" % (suffix, row.path))
                shutil.copyfile(copy, os.path.join(site, row.path.lstrip("/") + suffix))
    readable(site)


def build_floor(scratch):
    floor = os.path.join(scratch, "serve_floor")
    run(["g++", "-O2", "-std=c++20", "-pthread", os.path.join(ROOT, "bench", "serve_floor.cpp"), "-o", floor])
    return floor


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


def nginx_server(scratch, site, timeout):
    port = free_port()
    conf = os.path.join(scratch, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(workers=os.cpu_count(), open_files=OPEN_FILES, connections=OPEN_FILES // 2,
                                  scratch=scratch, port=port, site=site, timeout=timeout))
    log = os.path.join(scratch, "nginx.log")
    return Server("nginx", [find_tool("nginx"), "-p", scratch, "-c", conf, "-e", log], log), port


def h2o_server(scratch, site, timeout):
    port = free_port()
    conf = os.path.join(scratch, "h2o.conf")
    with open(conf, "w") as f:
        f.write(H2O_CONF.format(user="user: nobody\n" if os.geteuid() == 0 else "", workers=os.cpu_count(),
                                connections=OPEN_FILES // 2, timeout=timeout, port=port, site=site))
    return Server("h2o", [find_tool("h2o"), "-c", conf], os.path.join(scratch, "h2o.log")), port


def get(server, path, headers):
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    try:
        connection.request("GET", path, headers=headers)
        response = connection.getresponse()
        return response.status, response.getheader("Content-Encoding"), response.read()
    finally:
        connection.close()


def check_same_bytes(servers, site):
    """Each server answers each row's asset with the file's bytes, or its compressed copy's: the number of
    bytes each sends for each row's request, {(path, server name): bytes}."""
    sizes = {}
    for row in ROWS:
        for server in servers:
            headers = dict(header.split(": ") for header in row.headers(server)[1::2] if "close" not in header)
            coding = headers.get("Accept-Encoding", "").split(",")[0] or None
            with open(os.path.join(site, row.path.lstrip("/")) + {None: "", "gzip": ".gz", "br": ".br"}[coding],
                      "rb") as f:
                expected = f.read()
            status, encoding, body = get(server, row.path, headers)
            if status != 200 or body != expected or encoding != coding:
                sys.exit("%s answers %s %s with status %d, %s and %d bytes, not 200, %s and %d bytes"
                         % (server.name, row.path, headers, status, encoding, len(body), coding, len(expected)))
            sizes[row.path, server.name] = len(body)
    return sizes


class Wrk:
    """What one wrk run reports: requests/s, completed requests, errors, and p99 latency in ms (with --latency);
    and, where measure_throughput() adds them, the CPU seconds the server and wrk took during it."""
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
        self.server_cpu = self.client_cpu = None


def group_cpu_seconds(leader):
    """User and system CPU seconds taken so far by the processes of `leader`'s process group (nginx's workers
    with their master; every thread counts in its process)."""
    ticks = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue  # gone meanwhile
            if int(fields[2]) == leader:  # the process group, the fifth field
                ticks += int(fields[11]) + int(fields[12])  # utime and stime, fields 14 and 15
    return ticks / os.sysconf("SC_CLK_TCK")


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def wrk(url, connections, options, duration):
    """wrk's report; a run that never finishes counts as "no result" (wrk first connects once, blocking,
    and waits for minutes on a server whose accept queue is full), as does one that fails."""
    argv = ["wrk", "-t2", "-c%d" % connections, "-d%ds" % duration] + options + [url]
    try:
        return Wrk(subprocess.run(argv, check=True, capture_output=True, text=True, timeout=duration + 15).stdout)
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError):  # or could not connect
        result = Wrk("")
        result.errors["no result"] = 1
        return result


class Slowloris:
    """Connections that each send a partial request head, then a byte a second, and never finish it.
    A connection that the server closes or answers is opened again."""
    HEAD = b"GET " + SLOWLORIS_PATH.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "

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


def measure_throughput(servers, floor, sizes, duration, repeat, rows):
    """{(row label, server name): [Wrk, ...]}, the servers taking turns, each run in another order. The
    floor answers each row with as many bytes as ko_serve sends."""
    results = {}
    for n in range(repeat):
        for row in rows:
            turns = servers + [floor]
            for server in turns[n % len(turns):] + turns[:n % len(turns)]:
                path = "/%d" % sizes[row.path, "ko_serve"] if server is floor else row.path
                server_before, client_before = group_cpu_seconds(server.process.pid), children_cpu_seconds()
                result = wrk(server.url(path), row.connections, row.headers(server), duration)
                result.server_cpu = group_cpu_seconds(server.process.pid) - server_before
                result.client_cpu = children_cpu_seconds() - client_before
                results.setdefault((row.label, server.name), []).append(result)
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
                result = wrk(server.url(SLOWLORIS_PATH), 50, ["--latency"], duration)
                results.setdefault(server.name, []).append((result, held, slowloris.reopened))
        print("slowloris run %d of %d done" % (n + 1, repeat), file=sys.stderr)
    return results


def errors_text(runs):
    total = sum((r.errors for r in runs), Counter())
    return ", ".join("%s %d" % (kind, count) for kind, count in total.items() if count) or "none"


def round_ratio(runs, other_runs, spread=False):
    """The median over the rounds of the ratio of two servers' rates in the same round (the servers of a round
    run within seconds of each other, while the machine's load drifts over minutes), with its lowest and
    highest when `spread`."""
    ratios = sorted(run.rate / other.rate for run, other in zip(runs, other_runs) if other.rate)
    if not ratios:
        return "-"
    median = "%.2f" % statistics.median(ratios)
    return median + (" (%.2f-%.2f)" % (ratios[0], ratios[-1]) if spread and len(ratios) > 1 else "")


def cpu_per_response(runs, side):
    """The median over the runs of the CPU microseconds `side` ("server_cpu" or "client_cpu") took a response."""
    values = [getattr(run, side) / run.requests * 1e6 for run in runs if run.requests]
    return "%.0f" % statistics.median(values) if values else "-"


def print_cpu(results, rows):
    names = ["nginx", "h2o", "ko_serve", "floor"]
    print("\n| CPU µs a response | %s | %s |" % (" | ".join("%s server" % name for name in names),
                                              " | ".join("wrk with %s" % name for name in names)))
    print("|---|" + "---:|" * 2 * len(names))
    for row in rows:
        print("| %s | %s | %s |" % (row.label, " | ".join(cpu_per_response(results[row.label, n], "server_cpu")
                                                          for n in names),
                                    " | ".join(cpu_per_response(results[row.label, n], "client_cpu") for n in names)))
    print("\nThe user and system CPU time of the server's processes and of wrk during each run, over the requests "
          "wrk completed; the kernel's work on the loopback falls to whichever process runs when it is done.")


def print_throughput(results, rows, sizes, args):
    print("\n| row | nginx req/s | h2o req/s | ko_serve req/s | ko_beast_serve req/s | floor req/s | ko_serve / nginx "
          "| ko_serve / h2o | ko_serve / floor | ko_beast_serve / nginx | errors |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    kernel_bound = []
    for row in rows:
        rate = {name: statistics.median(r.rate for r in results[row.label, name]) for name in NAMES}
        ratio = lambda server, other, spread=False: round_ratio(results[row.label, server], results[row.label, other],
                                                               spread)
        errors = "; ".join("%s: %s" % (name, errors_text(results[row.label, name])) for name in NAMES
                           if errors_text(results[row.label, name]) != "none") or "none"
        print("| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %s | %s | %s | %s | %s |"
              % ((row.label,) + tuple(rate[name] for name in NAMES)
                 + (ratio("ko_serve", "nginx", True), ratio("ko_serve", "h2o", True), ratio("ko_serve", "floor"),
                    ratio("ko_beast_serve", "nginx"), errors)))
        if max(rate[name] for name in NAMES[:-1]) >= 0.9 * rate["floor"]:
            kernel_bound.append(row.label)
    print("\nMedian of %d runs of wrk -t2 -d%ds; the ratios are the medians of the ratios within each round of "
          "runs, the lowest and highest in brackets; errors summed over the runs. Keep-alive timeout %d s on every "
          "server (ko_serve and ko_beast_serve -t %d, otherwise their defaults: a worker, or a thread, per CPU), "
          "shorter than a run." % (args.repeat, args.duration, args.timeout, args.timeout))
    coded = [row for row in rows if row.coded and not row.closing and row.connections == CONNECTIONS[0]]
    if coded:
        print("Coded rows: CSS asked with \"Accept-Encoding: br, gzip\" (nginx: \"gzip\", as Debian's nginx has no "
              "brotli_static); bytes sent: %s."
              % ", ".join("%s: ko_serve, ko_beast_serve and h2o br %d, nginx gzip %d" % (row.label.split(",")[0],
                                                                         sizes[row.path, "ko_serve"],
                                                                         sizes[row.path, "nginx"]) for row in coded))
    print("The floor is bench/serve_floor.cpp: the system calls alone, as many bytes as ko_serve sends. Rows where "
          "a server reaches 90%% of it are bound by the kernel (loopback copies, TCP connections, wrk on the same "
          "%d cores), not by the server: %s." % (os.cpu_count(), "; ".join(kernel_bound) or "none"))


def print_slowloris(results, names):
    def p99(name):
        values = [r.p99_ms for r, _, _ in results[name] if r.p99_ms is not None]
        return "%.2f ms" % statistics.median(values) if values else "no answer"

    print("\n| 50 keep-alive, 200 B, beside %d slowloris connections | %s |"
          % (SLOWLORIS_CONNECTIONS, " | ".join(names)))
    print("|---|" + "---:|" * len(names))
    print("| p99 latency | %s |" % " | ".join(p99(name) for name in names))
    print("| req/s | %s |" % " | ".join("%.0f" % statistics.median(r.rate for r, _, _ in results[n]) for n in names))
    print("| errors | %s |" % " | ".join(errors_text([r for r, _, _ in results[n]]) for n in names))
    print("| slowloris connections held open (fewest) | %s |"
          % " | ".join(str(min(held for _, held, _ in results[n])) for n in names))
    print("| slowloris connections closed by the server | %s |"
          % " | ".join(str(sum(reopened for _, _, reopened in results[n])) for n in names))


def versions():
    nginx = subprocess.run([find_tool("nginx"), "-v"], capture_output=True, text=True).stderr.strip().split("/")[-1]
    h2o = subprocess.run([find_tool("h2o"), "--version"], capture_output=True, text=True).stdout.split()[2]
    wrk_version = subprocess.run(["wrk", "-v"], capture_output=True, text=True).stdout.split()[1]
    return "nproc %d, nginx %s, h2o %s, wrk %s" % (os.cpu_count(), nginx, h2o, wrk_version)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--duration", type=int, default=5, help="seconds of each wrk run")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each row on each server")
    parser.add_argument("--timeout", type=int, default=2, help="the servers' keep-alive timeout, in seconds")
    parser.add_argument("--rows", default="", help="only the rows whose label this regular expression finds")
    parser.add_argument("--no-slowloris", action="store_true", help="throughput alone")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    args = parser.parse_args()
    if args.duration <= args.timeout:
        parser.error("a run must last longer than the keep-alive timeout")
    rows = [row for row in ROWS if re.search(args.rows, row.label)]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # cleans up as Ctrl-C does
    install_missing_tools()
    raise_open_files_limit()

    scratch = tempfile.mkdtemp(prefix="ko_serve_bench.")
    os.chmod(scratch, 0o755)
    started = []
    try:
        site = os.path.join(scratch, "site")
        make_site(site)
        prefix = os.path.join(args.build_dir, "install")
        try:
            install(args.build_dir, prefix)
            ko_serve_exe, beast_exe, variants = build_servers(scratch, prefix, site)
            floor_exe = build_floor(scratch)
        except subprocess.CalledProcessError as error:
            sys.exit("%s failed:\n%s%s" % (" ".join(error.cmd), error.stdout, error.stderr))
        add_compressed_copies(site, variants)

        nginx, nginx_port = nginx_server(scratch, site, args.timeout)
        h2o, h2o_port = h2o_server(scratch, site, args.timeout)
        ko_serve = Server("ko_serve", [ko_serve_exe, "-t", str(args.timeout), "0", "127.0.0.1"],
                          os.path.join(scratch, "ko_serve.log"))
        beast = Server("ko_beast_serve", [beast_exe, "-t", str(args.timeout), "0", "127.0.0.1"],
                       os.path.join(scratch, "ko_beast_serve.log"))
        floor = Server("floor", [floor_exe, "0", str(os.cpu_count())], os.path.join(scratch, "floor.log"))
        servers = [nginx, h2o, ko_serve, beast]
        for server, port in ((nginx, nginx_port), (h2o, h2o_port), (ko_serve, None), (beast, None), (floor, None)):
            started.append(server)
            server.start(port)
        sizes = check_same_bytes(servers, site)

        throughput = measure_throughput(servers, floor, sizes, args.duration, args.repeat, rows)
        print_throughput(throughput, rows, sizes, args)
        print_cpu(throughput, rows)
        if not args.no_slowloris:
            print_slowloris(measure_slowloris(servers, args.duration, args.repeat), [s.name for s in servers])
        print("\n" + versions())
    finally:
        for server in started:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
