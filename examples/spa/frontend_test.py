#!/usr/bin/env python3
"""Checks the single-page app of examples/spa (built by Vite) in headless
Chromium, as a server that embeds its dist/ with the app's serving policy
serves it (FALLBACK /index.html, FALLBACK_EXCLUDE "/api/**", ERROR_PAGES
404=/404.html, CACHE_HASHED immutable, CACHE "*.html=no-cache"):

- the start page renders, and its own checks report into the page: the
  WebAssembly module's add(), the module worker's answer and the font; each
  asset comes with its content type, the hashed ones (all of /assets/) with
  Cache-Control immutable, the page with no-cache;
- a reload gets the page as a 304 and every asset from the browser's cache
  (or as a 304);
- the app's link to /about/team loads the lazy route's chunk and renders it;
- /about/team typed in a new tab is the app's page (200), which renders the
  route, and a 304 when reloaded;
- a missing asset (/assets/missing-abc123.js) and a path of the API's
  (/api/x) are 404 with the 404 page, never the app's; a script's fetch()
  gets the app's page only where it asks for HTML;
- every JavaScript file names a source map that the server has, as JSON,
  immutable.

    frontend_test.py SERVER [ARGS...]
    frontend_test.py --skip REASON

runs SERVER ARGS... (SERVER 0 when no ARGS are given, as ko_serve takes its
port), waits for the line "listening on ADDRESS:PORT" on its standard output,
drives Chromium over the DevTools protocol (on a pipe, --remote-debugging-pipe)
and stops the server at the end. Exits with 0 when every check held, 1 when
not, and 77 (skipped) when Chromium is not installed or with --skip (the app
was not built).
"""

import json
import os
import select
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from listening_server import chromium_and_server_command, listening_server  # noqa: E402

SKIPPED = 77
WAIT = 30  # seconds that a page may take to settle before a check fails


class DevTools:
    """Chromium, headless, driven over the DevTools protocol on a pipe: it
    reads commands from its fd 3 and writes answers and events to its fd 4,
    each a JSON text ended by a zero byte."""

    def __init__(self, chromium, profile):
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()
        # Out of the way of 3 and 4, so that neither is overwritten while
        # the child moves the other there.
        high = [os.dup2(fd, 100 + i, inheritable=False) for i, fd in enumerate((commands_read, answers_write))]

        def pipes_at_3_and_4():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe", "--user-data-dir=" + profile, "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(3, 4), preexec_fn=pipes_at_3_and_4)
        for fd in high + [commands_read, answers_write]:
            os.close(fd)
        self.next_id = 0
        self.buffer = b""
        self.events = []

    def close(self):
        try:
            self.call("Browser.close")
        except (OSError, RuntimeError):
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.answers)

    def _receive(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                raise RuntimeError("Chromium did not answer in time")
            chunk = os.read(self.answers, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, session=None, **params):
        """Sends a command, and says its id."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        return self.next_id

    def call(self, method, session=None, **params):
        """The result of a command, keeping the events that come before it.
        A worker that starts (Target.setAutoAttach, waiting for the
        debugger) has its network reported before it runs."""
        sent = self.send(method, session, **params)
        deadline = time.monotonic() + WAIT
        while True:
            received = self._receive(deadline)
            if received.get("id") == sent:
                if "error" in received:
                    raise RuntimeError("%s: %s" % (method, received["error"]))
                return received["result"]
            if received.get("method") == "Target.attachedToTarget":
                worker = received["params"]["sessionId"]
                self.send("Network.enable", worker)
                self.send("Runtime.runIfWaitingForDebugger", worker)
            if "method" in received:
                self.events.append(received)

    def take_events(self):
        events, self.events = self.events, []
        return events


class Page:
    """A tab, with the responses it received (by the Network domain)."""

    def __init__(self, browser):
        self.browser = browser
        target = browser.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = browser.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for method in ("Network.enable", "Page.enable", "Runtime.enable"):
            self.call(method)
        # A worker's own requests are reported in a session of its own.
        self.call("Target.setAutoAttach", autoAttach=True, waitForDebuggerOnStart=True, flatten=True)

    def call(self, method, **params):
        return self.browser.call(method, self.session, **params)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression):
        """The value of `expression` once it is true, or its last value after WAIT seconds."""
        deadline = time.monotonic() + WAIT
        while True:
            value = self.evaluate(expression)
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.1)

    def responses(self):
        """The responses received since the last call, as a list of dicts
        with the url, the status and headers (names in lower case) that came
        over the wire, and whether the browser took it from its cache
        instead: no head came over the wire, and no byte. (A navigation, a
        worker's script or a fetch() that revalidated is reported with the
        200 it kept, and the 304 that came in an event of its own.)"""
        responses, wire, received = {}, {}, {}
        for event in self.browser.take_events():
            method, params = event.get("method"), event.get("params", {})
            if method == "Network.responseReceived":
                response = params["response"]
                responses[params["requestId"]] = {
                    "url": response["url"], "status": response["status"],
                    "headers": {name.lower(): value for name, value in response["headers"].items()}}
            elif method == "Network.responseReceivedExtraInfo":
                wire[params["requestId"]] = params
            elif method == "Network.loadingFinished":
                received[params["requestId"]] = params["encodedDataLength"]
        for request, response in responses.items():
            response["cached"] = request not in wire and received.get(request) == 0
            if request in wire:
                response["status"] = wire[request]["statusCode"]
                response["headers"] = {name.lower(): value for name, value in wire[request]["headers"].items()}
        return list(responses.values())

    def load(self, url=None):
        """Opens `url` (without one, reloads the page) and waits for its load event."""
        self.browser.take_events()
        if url:
            self.call("Page.navigate", url=url)
        else:
            self.call("Page.reload")
        deadline = time.monotonic() + WAIT
        while not any(event.get("method") == "Page.loadEventFired" for event in self.browser.events):
            if time.monotonic() > deadline:
                raise RuntimeError("%s did not load" % (url or "the reload"))
            self.evaluate("1")


# The content types of the assets, by extension (the page's own is HTML).
TYPES = {"js": "application/javascript", "css": "text/css", "wasm": "application/wasm", "woff2": "font/woff2"}
IMMUTABLE = "public, max-age=31536000, immutable"  # CACHE_HASHED, for the names that carry a hash
# Requests of a script: path, Accept, the status and a marker of the page expected.
FETCHES = [
    ("/about/team", "text/html,*/*", 200, '<div id="root">'),
    ("/about/team", "application/json", 404, 'id="not-found"'),
    ("/assets/missing-abc123.js", "*/*", 404, 'id="not-found"'),
    ("/api/x", "text/html", 404, 'id="not-found"'),
]
REPORTS = ["add(2, 3) = 5", "fibonacci(20) = 6765", "KoBlock loaded"]


def check_app(page, route, faults):
    """Adds a fault unless `page` shows the app's `route` and its reports,
    once the route is there and no report is pending (or WAIT seconds have
    passed)."""
    shown = """["route", "wasm", "worker", "font"].map(id => document.getElementById(id)?.textContent ?? null)"""
    page.wait_for("(texts => texts[0] === %s && !texts.includes('pending'))(%s)" % (json.dumps(route), shown))
    texts = page.evaluate(shown)
    if texts != [route] + REPORTS:
        faults.append("%s showed %s, not %s" % (page.evaluate("location.pathname"), texts, [route] + REPORTS))


def source_maps(scripts, faults):
    """Each script's source map: there, JSON with mappings, and immutable
    (its name carries its script's hash)."""
    for url in scripts:
        with urllib.request.urlopen(url, timeout=WAIT) as response:
            last = response.read().decode().rstrip().rsplit("\n", 1)[-1]
        if not last.startswith("//# sourceMappingURL="):
            faults.append("%s names no source map" % url)
            continue
        map_url = url.rsplit("/", 1)[0] + "/" + last.split("=", 1)[1]
        try:
            with urllib.request.urlopen(map_url, timeout=WAIT) as response:
                kind = response.headers.get("Content-Type")
                cache = response.headers.get("Cache-Control")
                mappings = json.loads(response.read()).get("mappings")
            if not kind.startswith("application/json") or cache != IMMUTABLE or not mappings:
                faults.append("%s came as %s, Cache-Control %r, with mappings %r" % (map_url, kind, cache, mappings))
        except urllib.error.HTTPError as error:
            faults.append("%s: %d" % (map_url, error.code))


def run(browser, origin):
    faults = []
    page = Page(browser)

    # The start page, and the reports of its own checks.
    page.load(origin + "/")
    check_app(page, "Home", faults)
    first = page.responses()
    assets = [r for r in first if r["url"].startswith(origin + "/assets/")]
    print("first load: %s" % ", ".join("%s %d" % (r["url"][len(origin):], r["status"]) for r in first))
    loaded = {r["url"].rsplit(".", 1)[-1] for r in assets}
    for extension in TYPES:
        if extension not in loaded:
            faults.append("no .%s asset was loaded with the start page" % extension)
    for response in first:
        expected = TYPES.get(response["url"].rsplit(".", 1)[-1], "text/html")
        if not response["headers"].get("content-type", "").startswith(expected):
            faults.append("%s came as %s, not %s" % (response["url"], response["headers"].get("content-type"), expected))
    if len([r for r in assets if r["url"].endswith(".js")]) < 2:
        faults.append("the worker's script was not loaded from /assets/")

    # A reload asks for nothing again that it holds: 304s or the cache.
    page.load()
    check_app(page, "Home", faults)
    again = page.responses()
    print("reload: %s" % ", ".join("%s %s" % (r["url"][len(origin):], "cache" if r["cached"] else r["status"])
                                   for r in again))
    for response in again:
        if not response["cached"] and response["status"] != 304:
            faults.append("the reload got %s as %d" % (response["url"], response["status"]))
    if len(again) < len(first):
        faults.append("the reload saw %d responses, the first load %d" % (len(again), len(first)))

    # The lazy route, by the app's own link: its chunk comes when asked.
    page.evaluate("document.getElementById('team-link')?.click()")
    check_app(page, "Team", faults)
    chunks = [r for r in page.responses() if r["url"].startswith(origin + "/assets/Team-")]
    if [r["status"] for r in chunks] != [200]:
        faults.append("the lazy route's chunk came as %s" % [(r["url"], r["status"]) for r in chunks])
    scripts = sorted({r["url"] for r in assets + chunks if r["url"].endswith(".js")})
    for response in first + chunks:
        expected = IMMUTABLE if response["url"].startswith(origin + "/assets/") else "no-cache"
        if response["headers"].get("cache-control") != expected:
            faults.append("%s came with Cache-Control %r, not %r" % (
                response["url"], response["headers"].get("cache-control"), expected))

    # A route's address typed in a new tab: the app's page (the history
    # fallback), which shows the route; and again on a reload, as a 304.
    deep = Page(browser)
    for reload in (False, True):
        deep.load(None if reload else origin + "/about/team")
        check_app(deep, "Team", faults)
        document = [r for r in deep.responses() if r["url"] == origin + "/about/team"]
        shown = [(r["status"], r["headers"].get("content-type"), r["headers"].get("cache-control")) for r in document]
        print("/about/team%s: %s" % (" again" if reload else "", shown))
        if [(status, (kind or "").split(";")[0], cache) for status, kind, cache in shown] != [
                (304, "", "no-cache") if reload else (200, "text/html", "no-cache")]:
            faults.append("/about/team%s came as %s" % (" reloaded" if reload else "", shown))

    # Paths that are not the app's: 404 with the 404 page, never the app's.
    for path in ("/assets/missing-abc123.js", "/api/x"):
        page.load(origin + path)
        statuses = [r["status"] for r in page.responses() if r["url"] == origin + path]
        shown = page.evaluate("document.getElementById('root') ? 'the app' : "
                              "document.getElementById('not-found') ? 'the 404 page' : document.body.innerText")
        print("%s: %s, %s" % (path, statuses, shown))
        if statuses != [404] or shown != "the 404 page":
            faults.append("%s came as %s, showing %r" % (path, statuses, shown))

    # What a script fetches: the app's page only for what asks for HTML.
    for path, accept, status, marker in FETCHES:
        got = page.evaluate("fetch(%s, {headers: {Accept: %s}}).then(async r => [r.status, await r.text()])"
                            % (json.dumps(path), json.dumps(accept)))
        if got[0] != status or marker not in got[1]:
            faults.append("fetch(%s) with Accept %s got %d, %s" % (path, accept, got[0], got[1][:200]))

    source_maps(scripts, faults)
    return faults


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if sys.argv[1] == "--skip":
        print("%s: skipped" % sys.argv[2])
        return SKIPPED
    chromium, command = chromium_and_server_command(sys.argv[1:])
    if not chromium:
        return SKIPPED
    with listening_server(command) as port:
        if port is None:
            return 1
        with tempfile.TemporaryDirectory() as scratch:
            browser = DevTools(chromium, os.path.join(scratch, "profile"))
            try:
                faults = run(browser, "http://127.0.0.1:%d" % port)
            finally:
                browser.close()
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
