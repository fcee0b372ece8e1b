#!/usr/bin/env python3
"""Drives the real nimbrel-webhelper (needs an X display) the way the plug-in does: a socket
on its fd 3, the page address sent as a line. A small loopback server plays the plug-in's
page server and records every request, so the test sees what the view really loaded. Forked
stand-in hosts are killed to check that the helper never outlives its host.

usage: helper_policy.py <nimbrel-webhelper>; prints ok/FAIL lines, exit status 0 when all pass.
"""
import http.server
import os
import socket
import subprocess
import sys
import threading
import time

TOKEN = "0123456789abcdef0123456789abcdef"
requests = []

PAGE = b"""<!doctype html><html><body style="background:#181617"><script>
const report = (what) => fetch('./result?' + what);
addEventListener('keydown', (e) => report('key=' + e.key));
const gl2 = !!document.createElement('canvas').getContext('webgl2');
report('loaded&webgl2=' + gl2).then(() => {
  window.open('../popup/');
  location.href = '../elsewhere/';
  setTimeout(() => report('stayed'), 700);
});
</script></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        requests.append(self.path)
        body = PAGE if self.path in ("/%s/" % TOKEN, "/%s/second" % TOKEN) else b""
        self.send_response(200 if body else 204)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def process_state(pid):
    """The process's state letter, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def is_alive(pid):
    return process_state(pid) not in (None, "Z", "X")


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def play_host(helper, page, leak_socket, report):
    """A forked host: a short-lived thread opens the editor (starts the helper, waits for its
    plug window) and ends. With leak_socket, a child forked from the host keeps the host's end
    of the socket open, as a host's other children may. Reports the helper's and that child's
    process ids, then waits to be killed."""
    ours, theirs = socket.socketpair()
    started = {}

    def editor_thread():
        started["helper"] = subprocess.Popen(
            ["sh", "-c", 'exec "$0" --parent %d 3<&%d %d<&-' % (os.getpid(), theirs.fileno(), theirs.fileno()), helper],
            pass_fds=(theirs.fileno(),))
        ours.settimeout(30)
        ours.recv(100)
        ours.sendall(("page %s\n" % page).encode())

    thread = threading.Thread(target=editor_thread)
    thread.start()
    thread.join()
    theirs.close()
    holder = 0
    if leak_socket:
        holder = os.fork()
        if holder == 0:
            time.sleep(60)
            os._exit(0)
    os.write(report, ("%d %d\n" % (started["helper"].pid, holder)).encode())
    time.sleep(120)
    os._exit(0)


def check_host_death(helper, page, check):
    for leak_socket in (False, True):
        how = "while another child of the host holds its socket" if leak_socket else "with its socket"
        read_end, write_end = os.pipe()
        host = os.fork()
        if host == 0:
            os.close(read_end)
            play_host(helper, page, leak_socket, write_end)
        os.close(write_end)
        with os.fdopen(read_end) as report:
            helper_pid, holder = (int(x) for x in report.readline().split())
        # Long enough for WebKit to start its processes and for a parent-thread signal to land.
        time.sleep(2.0)
        webkit = children_of(helper_pid)
        check(is_alive(helper_pid), "the helper outlives the host thread that started it (%s)" % how)
        os.kill(host, 9)
        os.waitpid(host, 0)
        ended = wait_for(lambda: not is_alive(helper_pid), 5)
        check(ended, "the helper quits when the host is killed (%s)" % how)
        check(wait_for(lambda: not any(is_alive(p) for p in webkit), 10),
              "the helper's %d WebKit processes quit with it (%s)" % (len(webkit), how))
        for pid in [helper_pid] + webkit + ([holder] if holder else []):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass


def check_keys(ours, plug, check):
    """The plug-in says where keys go; the helper hands the page only those, and tells which went
    where. With no embedder here, the plug is mapped as a window of its own and given the keyboard."""
    def xdo(*args):
        subprocess.run(["xdotool"] + list(args), check=False, capture_output=True)

    def lines_for(seconds):
        got, pending, end = [], b"", time.time() + seconds
        ours.settimeout(0.1)
        while time.time() < end:
            try:
                pending += ours.recv(4096)
            except socket.timeout:
                continue
            *done, pending = pending.split(b"\n")
            got += [d.decode() for d in done]
        ours.settimeout(30)
        return got

    def keys_seen():
        return [r.split("key=", 1)[1] for r in requests if "result?key=" in r]

    xdo("windowmap", "--sync", plug)
    xdo("mousemove", "--window", plug, "20", "20", "click", "1")
    xdo("windowfocus", "--sync", plug)

    ours.sendall(b"keys host page\n")
    time.sleep(0.5)
    lines_for(0.2)
    xdo("key", "F5", "a", "Escape")
    got = lines_for(2.0)
    check(got.count("key host down 65474 0 0") == 1 and got.count("key host down 97 97 0") == 1,
          "keys the page does not want come back to the plug-in (%s)" % got)
    check(got.count("key page") == 2, "Escape still goes to the page, down and up (%s)" % got)
    check(wait_for(lambda: "Escape" in keys_seen(), 3) and "a" not in keys_seen() and "F5" not in keys_seen(),
          "the page saw Escape and not the others (%s)" % keys_seen())

    ours.sendall(b"keys page page\n")
    time.sleep(0.5)
    xdo("key", "b")
    got = lines_for(1.5)
    check(got == ["key page", "key page"], "with a text field focused every key stays in the page (%s)" % got)
    check(wait_for(lambda: "b" in keys_seen(), 3), "and the page gets it (%s)" % keys_seen())


def main():
    helper = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d/" % server.server_address[1]
    page = base + TOKEN + "/"

    ours, theirs = socket.socketpair()
    child = subprocess.Popen(
        ["sh", "-c", 'exec "$0" --parent %d 3<&%d %d<&-' % (os.getpid(), theirs.fileno(), theirs.fileno()), helper],
        pass_fds=(theirs.fileno(),))
    theirs.close()
    failures = 0

    def check(condition, text):
        nonlocal failures
        print(("ok   " if condition else "FAIL ") + text)
        failures += 0 if condition else 1

    ours.settimeout(30)
    first = ours.recv(100).decode()
    check(first.startswith("plug ") and int(first.split()[1]) > 0, "the helper announces its plug window (%r)" % first.strip())

    with open("/proc/%d/cmdline" % child.pid, "rb") as f:
        arguments = f.read()
    ours.sendall(("page %s\n" % page).encode())
    check(TOKEN.encode() not in arguments, "the page's token is not among the helper's arguments")

    loaded = wait_for(lambda: any(r.startswith("/%s/result?loaded" % TOKEN) for r in requests), 30)
    check(loaded, "the page loads from its own address")
    check(any("webgl2=true" in r for r in requests), "WebGL2 is available to the page")
    check(wait_for(lambda: "/%s/result?stayed" % TOKEN in requests, 10), "the page stays after trying to leave")

    ours.sendall(("load %selsewhere-by-host/\n" % base).encode())
    time.sleep(1.0)
    ours.sendall(("load %ssecond\n" % page).encode())
    check(wait_for(lambda: "/%s/second" % TOKEN in requests, 10), "a load under the page's address is followed")
    time.sleep(0.5)
    foreign = [r for r in requests if not r.startswith("/%s/" % TOKEN)]
    check(not foreign, "nothing outside the page's address was requested %s" % (foreign or ""))

    check_keys(ours, first.split()[1], check)

    ours.close()
    try:
        status = child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        child.kill()
        status = child.wait()
    check(status == 0, "the helper quits by itself when its socket closes (status %s)" % status)

    check_host_death(helper, page, check)
    server.shutdown()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
