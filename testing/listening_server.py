"""A server process for the scripts that test one through a browser."""

import contextlib
import shutil
import subprocess


def chromium_and_server_command(argv):
    """Chromium's path (None, having said so, when it is not installed) and the server command that `argv`
    (SERVER [ARGS...], port 0 when no argument follows) gives."""
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("chromium is not installed: skipped")
    return chromium, argv if len(argv) > 1 else [argv[0], "0"]


@contextlib.contextmanager
def listening_server(command):
    """Starts `command`, a server that prints "listening on ADDRESS:PORT" once it accepts connections, and
    yields that port, or None (having said why) when it ended without printing it; stops it on leaving."""
    server = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    try:
        port = None
        for line in server.stdout:
            if line.startswith("listening on "):
                port = int(line.rsplit(":", 1)[1])
                break
        if port is None:
            print("the server ended without printing \"listening on ADDRESS:PORT\":", " ".join(command))
        yield port
    finally:
        server.terminate()
        server.wait()
