"""Starts the built vyrel program in a private install folder and talks to it like a client would."""
import http.client
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

VYREL_BIN = Path(os.environ.get("VYREL_BIN", Path(__file__).resolve().parents[2] / "build" / "vyrel"))
SOURCE_APP = Path(__file__).resolve().parents[2] / "app"
HERE = Path(__file__).resolve().parent


# Set when the program under test is a sanitizer build: it holds shadow memory and freed blocks.
UNDER_SANITIZERS = bool(os.environ.get("VYREL_SANITIZE"))


def assert_peak_rss_below(testcase, running, limit_kib):
    """The program's peak resident memory stayed under `limit_kib` (a normal build's bound only)."""
    if UNDER_SANITIZERS:
        return
    peak = running.peak_rss_kib()
    testcase.assertLess(peak, limit_kib, f"peak RSS {peak} KiB")


# Where a save keeps its bytes until they are whole: the save folder's work area, under a name of its own.
WORK_FOLDER = ".vyrel-work"
SAVE_WORK_SUFFIX = ".vyrel-save"


def saved_names(save_dir):
    """What the user sees in `save_dir`: its names, without the work area while nothing is in it (it is
    kept for a few seconds after a save, so a burst of saves does not make and remove it each time)."""
    folder = Path(save_dir)
    work = folder / WORK_FOLDER
    empty_work = work.is_dir() and not work.is_symlink() and not any(work.iterdir())
    return sorted(p.name for p in folder.iterdir() if not (empty_work and p.name == WORK_FOLDER))


def work_saves(save_dir):
    """The files of the saves still being written in `save_dir`'s work area."""
    try:
        return sorted(p for p in (Path(save_dir) / WORK_FOLDER).iterdir() if p.name.endswith(SAVE_WORK_SUFFIX))
    except FileNotFoundError:
        return []


def wait_for_work_save(save_dir, size, what="the save being written"):
    """Waits until one save in `save_dir`'s work area holds `size` bytes; its path."""
    found = []

    def arrived():
        found[:] = [p for p in work_saves(save_dir) if p.exists() and p.stat().st_size == size]
        return bool(found)
    wait_until(arrived, what=what)
    return found[0]


def limits_env(**limits):
    """The environment that starts the program with `limits` (VYREL_LIMITS: the names of ServerLimits,
    the intervals' in milliseconds), so that a test knows the numbers it runs against and need not wait
    out the usual ones."""
    return {"VYREL_LIMITS": ",".join(f"{name}={value}" for name, value in limits.items())}


def wait_until(condition, timeout=10, what="condition"):
    """Polls `condition` until it holds; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def trace_program(testcase, running, calls, *options):
    """strace on every thread of the running program for the system calls `calls` (a comma-separated
    list) and accept/accept4, by which the server thread is told; a function that reads the trace's
    lines so far. The trace ends with the test."""
    trace = running.install.root / f"trace-{time.monotonic_ns()}.txt"
    tracer = subprocess.Popen(["strace", "-f", "-qq", *options, "-e", f"trace=accept,accept4,{calls}",
                               "-o", str(trace), "-p", str(running.proc.pid)], stderr=subprocess.PIPE)
    testcase.addCleanup(tracer.wait, 10)
    testcase.addCleanup(tracer.terminate)
    wait_until(lambda: trace.exists() and tracer.poll() is None, what="strace to attach")
    return lambda: trace.read_text(errors="replace").splitlines()


def server_thread_of(testcase, lines):
    """The id of the one thread that accepts connections, from a trace_program trace."""
    threads = {line.split()[0] for line in lines if re.match(r"^\d+\s+accept4?\(", line)}
    testcase.assertEqual(len(threads), 1, "\n".join(lines))
    return threads.pop()


def read_reply(sock):
    """(status, body) of one HTTP reply read from a raw socket (the connection stays open); a reply
    without Content-Length has an empty body."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            raise AssertionError(f"connection closed before a reply: {data!r}")
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        piece = sock.recv(65536)
        if not piece:
            break
        body += piece
    return status, body[:length]


def websocket_upgrade(port, headers, source="127.0.0.1", timeout=20, upgrade="websocket", connection="Upgrade"):
    """A WebSocket upgrade of /ws from the address `source` with `headers` (Host among them: none is
    added), its Upgrade and Connection lines as given: (status, socket), the socket read to the end of
    the reply's head and left open."""
    lines = ["GET /ws HTTP/1.1", f"Upgrade: {upgrade}", f"Connection: {connection}",
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]
    lines += [f"{name}: {value}" for name, value in headers.items()]
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(4096)
        if not piece:
            break
        data += piece
    return int(data.split(b" ")[1]), sock


def free_port():
    """A port nobody held a moment ago. Parallel tests may take it before the program binds it, so
    start the program through start_on_free_port, which tries another port then."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# How often a start is tried on a fresh port when another process took the one picked.
PORT_ATTEMPTS = 20
TCP_LISTEN = "0A"


class PortTaken(Exception):
    """The program ended because another process holds the port it was given."""


def says_port_taken(lines, port):
    """True when the console `lines` hold the program's word that another process has `port`. The
    system's words are in the program's language ("Adres zaten kullanımda" under tr_TR): a port that
    was free a moment ago and cannot be bound now was taken, whatever the words."""
    taken = re.compile(rf"\[Vyrel Server\] Cannot listen on .*:{port}: bind: ")
    return any(taken.match(line) for line in lines)


def socket_inodes(pid):
    """The inodes of the sockets process `pid` holds open (empty once it has ended)."""
    inodes = set()
    try:
        fds = list(Path(f"/proc/{pid}/fd").iterdir())
    except OSError:
        return inodes
    for fd in fds:
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(int(target[8:-1]))
    return inodes


def tcp_table(pid):
    """The rows of the kernel's TCP tables in the network namespace of `pid`, each split into its fields."""
    rows = []
    for table in ("tcp", "tcp6"):
        try:
            lines = Path(f"/proc/{pid}/net/{table}").read_text().splitlines()[1:]
        except OSError:
            continue
        rows.extend(line.split() for line in lines)
    return rows


def tcp_sockets(pid):
    """(local port, remote port, state, inode) of every TCP socket in the network namespace of `pid`."""
    return [(int(fields[1].rsplit(":", 1)[1], 16), int(fields[2].rsplit(":", 1)[1], 16), fields[3], int(fields[9]))
            for fields in tcp_table(pid)]


def accept_queue(pid, port):
    """How many connections wait in the queue of the socket process `pid` listens on `port` with, not yet
    taken by the program (None when it listens on no such socket)."""
    mine = socket_inodes(pid)
    for fields in tcp_table(pid):
        if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == TCP_LISTEN and int(fields[9]) in mine:
            return int(fields[4].split(":")[1], 16)  # tx_queue:rx_queue, a listener's backlog in the second
    return None


def listens_on(pid, port):
    """True when process `pid` itself holds a socket listening on `port`."""
    mine = socket_inodes(pid)
    return any(local == port and state == TCP_LISTEN and inode in mine
               for local, _, state, inode in tcp_sockets(pid))


def connections_of(pid):
    """The remote ports of the TCP connections process `pid` holds open (its listeners left out)."""
    mine = socket_inodes(pid)
    return [remote for _, remote, state, inode in tcp_sockets(pid) if inode in mine and state != TCP_LISTEN]


def wait_until_listening(proc, port, ended_on_taken_port, timeout=10, says_taken=lambda: False):
    """Waits until `proc` itself listens on `port`. When it ends first, raises PortTaken if
    `ended_on_taken_port()` says that was the reason, else AssertionError. A program that says the
    port is taken and waits (a desktop start shows a message box until it is closed) is ended and
    counts as one that ended on a taken port."""
    deadline = time.monotonic() + timeout
    while not listens_on(proc.pid, port):
        if proc.poll() is None and says_taken():
            proc.kill()
            proc.wait()
            raise PortTaken(port)
        if proc.poll() is not None:
            if ended_on_taken_port():
                raise PortTaken(port)
            raise AssertionError(f"program ended early with {proc.returncode}")
        if time.monotonic() > deadline:
            raise AssertionError(f"the program does not listen on port {port}")
        time.sleep(0.02)


def start_on_free_port(start, timeout=10):
    """Calls `start(port)` with fresh ports until the program it starts listens on its port; returns
    (running, port). A start whose port another process took meanwhile ends with PortTaken."""
    for _ in range(PORT_ATTEMPTS):
        port = free_port()
        running = start(port)
        try:
            running.wait_until_serving(port, timeout)
        except PortTaken:
            continue
        return running, port
    raise AssertionError(f"every one of {PORT_ATTEMPTS} ports was taken before the program could bind it")


class Install:
    """A folder holding a copy of the executable (its settings live beside it) and a home folder."""

    def __init__(self, with_app=True):
        self.root = Path(tempfile.mkdtemp(prefix="vyrel-it-"))
        self.bin_dir = self.root / "install"
        self.bin_dir.mkdir()
        self.exe = self.bin_dir / "vyrel"
        try:
            os.link(VYREL_BIN, self.exe)
        except OSError:
            shutil.copy2(VYREL_BIN, self.exe)
        if with_app:
            shutil.copytree(SOURCE_APP, self.bin_dir / "app")
        self.home = self.root / "home"
        self.home.mkdir()
        self.settings_file = self.bin_dir / "vyrel_settings.json"
        self.default_save_dir = self.home / "Downloads" / "Vyrel"

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "COMPUTERNAME")}
        env["HOME"] = str(self.home)
        # No system bus, so no mDNS responder: a test never announces the program on the machine's
        # network. The mDNS rig passes the address of its own bus.
        env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={self.root / 'no-system-bus'}"
        env.update(extra)
        return env

    def run(self, *args, timeout=20, **env):
        return subprocess.run([str(self.exe), *args], env=self.env(**env), capture_output=True,
                              timeout=timeout, text=True, encoding="utf-8", cwd=self.root)

    def start(self, *args, **env):
        return Running(self, list(args), self.env(**env))

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Running:
    """The program running in the background, with its console read line by line."""

    def __init__(self, install, args, env):
        self.install = install
        self.lines = []
        self._cond = threading.Condition()
        self.proc = subprocess.Popen([str(install.exe), *args], env=env, cwd=install.root,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, encoding="utf-8", errors="replace")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for_line(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no matching console line; got {self.lines!r}")
                self._cond.wait(min(remaining, 0.2))

    def wait_until_serving(self, port, timeout=10):
        """Waits until the program itself listens on `port`: not merely someone (a parallel test's
        program may hold a port picked for this one). Raises PortTaken when the program said the
        port was taken and ended."""
        try:
            wait_until_listening(self.proc, port, lambda: self._ended_on_taken_port(port), timeout,
                                 says_taken=lambda: says_port_taken(self.lines, port))
        except AssertionError as e:
            raise AssertionError(f"{e}: {self.lines!r}") from None

    def _ended_on_taken_port(self, port):
        self._reader.join(timeout=5)
        return self.proc.returncode == 1 and says_port_taken(self.lines, port)

    def request(self, port, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def peak_rss_kib(self):
        """The process's high-water mark of resident memory (VmHWM), in KiB."""
        return self.status_kib("VmHWM")

    def rss_kib(self):
        """The process's resident memory now (VmRSS), in KiB."""
        return self.status_kib("VmRSS")

    def status_kib(self, key):
        for line in Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1])
        raise AssertionError(f"no {key} line")

    def interrupt(self, timeout=5):
        self.proc.send_signal(signal.SIGINT)
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=2)
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=2)
        self.proc.stdout.close()


class VyrelTestCase(unittest.TestCase):
    """Gives each test its own install and makes sure nothing it started keeps running."""

    def setUp(self):
        self.install = Install()
        self._started = []

    def tearDown(self):
        for running in self._started:
            running.stop()
        self.install.cleanup()

    def start(self, *args, **env):
        running = self.install.start(*args, **env)
        self._started.append(running)
        return running

    def start_on_free_port(self, *args, timeout=10, **env):
        """The program with `args` and a --port of its own; returns (running, port) once it listens."""
        return start_on_free_port(lambda port: self.start(*args, "--port", str(port), **env), timeout)

    def start_serving(self, *args, **env):
        """The program headless on a port of its own, once it answers requests: the server accepts
        only after its start hooks (the upload-session sweep, which makes the save folder, among them)."""
        running, port = self.start_on_free_port("--headless", *args, **env)
        running.wait_for_line(lambda line: line.startswith("[Vyrel Server] Starting on port"))
        running.request(port, "GET", "/harness-probe")
        return running, port


def curl(*args, timeout=120):
    """Runs curl with `args`; returns the status code and the reply body (bytes)."""
    with tempfile.NamedTemporaryFile(prefix="vyrel-curl-") as body:
        result = subprocess.run(["curl", "-sS", "-o", body.name, "-w", "%{http_code}", *map(str, args)],
                                capture_output=True, timeout=timeout)
        if result.returncode != 0:
            raise AssertionError(f"curl failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        return int(result.stdout), Path(body.name).read_bytes()


def curl_json(*args, **kw):
    """curl, with the reply parsed as JSON (objects keep their key order)."""
    status, body = curl(*args, **kw)
    return status, json.loads(body)


class LiveEventPeer:
    """`count` WebSocket connections to /ws, held by the npm `ws` package in a node process."""

    SCRIPT = HERE / "ws_client.mjs"

    def __init__(self, port, count=1, path="/ws", headers=None):
        if not (HERE / "node_modules" / "ws").is_dir():
            raise AssertionError("npm package ws missing: run scripts/install-deps.sh "
                                 "(npm ci --prefix tests/integration)")
        self.count = count
        self.reports = queue.Queue()
        self.seen = []
        args = ["node", str(self.SCRIPT), f"ws://127.0.0.1:{port}{path}", str(count)]
        if headers:
            args.append(json.dumps(headers))
        self.proc = subprocess.Popen(args,
                                     cwd=HERE, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, encoding="utf-8")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.reports.put(json.loads(line))

    def next_report(self, predicate, timeout=10):
        """Waits for a report that `predicate` accepts; every report read meanwhile is kept in `seen`."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            try:
                report = self.reports.get(timeout=max(remaining, 0))
            except queue.Empty:
                raise AssertionError(f"no matching report in {timeout} s; seen {self.seen!r}") from None
            self.seen.append(report)
            if predicate(report):
                return report

    def wait_open(self, timeout=10):
        pending = set(range(self.count))
        while pending:
            report = self.next_report(lambda r: r["event"] in ("open", "close", "error"), timeout)
            if report["event"] != "open":
                raise AssertionError(f"connection failed: {report!r}")
            pending.discard(report["conn"])

    def messages(self, conn):
        """Texts received so far on `conn`, as far as the reports have been read."""
        return [r["text"] for r in self.seen if r["conn"] == conn and r["event"] == "message"]

    def wait_messages(self, conn, n, timeout=10):
        """Waits until `conn` has received at least `n` messages; returns them all."""
        while len(self.messages(conn)) < n:
            self.next_report(lambda r: r["conn"] == conn and r["event"] in ("message", "close"), timeout)
            if self.events(conn, "close"):
                raise AssertionError(f"connection {conn} closed; seen {self.seen!r}")
        return self.messages(conn)

    def events(self, conn, kind):
        return [r for r in self.seen if r["conn"] == conn and r["event"] == kind]

    def drain(self, seconds):
        """Reads whatever arrives within `seconds`."""
        deadline = time.monotonic() + seconds
        while (remaining := deadline - time.monotonic()) > 0:
            try:
                self.seen.append(self.reports.get(timeout=remaining))
            except queue.Empty:
                break

    def command(self, op, conn=None, **fields):
        self.proc.stdin.write(json.dumps({"op": op, "conn": conn, **fields}) + "\n")
        self.proc.stdin.flush()

    def send(self, conn, text):
        self.command("send", conn, text=text)
        self.next_report(lambda r: r["conn"] == conn and r["event"] in ("sent", "error"))

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.command("quit")
                self.proc.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self._reader.join(timeout=2)
        self.proc.stdin.close()
        self.proc.stdout.close()


E2E_DIR = Path(__file__).resolve().parents[1] / "e2e"


def run_browser_tests(testcase, script):
    """Runs one node:test file of tests/e2e in headless Chromium against a fresh quiet program."""
    testcase.install.settings_file.write_text('{"play_sound": false, "notifications_enabled": false}',
                                              encoding="utf-8")
    running, port = testcase.start_serving()
    env = dict(os.environ,
               VYREL_URL=f"http://127.0.0.1:{port}",
               VYREL_SAVE_DIR=str(testcase.install.default_save_dir))
    run_node_tests(testcase, script, env, timeout=540)


def run_node_tests(testcase, script, env, timeout):
    """Runs one node:test file of tests/e2e; prints what it wrote, also when it runs out of time."""
    for package in ("playwright-core", "axe-core"):
        testcase.assertTrue((E2E_DIR / "node_modules" / package).is_dir(),
                            f"{package} is missing: run scripts/install-deps.sh")
    try:
        result = subprocess.run(["node", "--test-reporter=tap", script], cwd=E2E_DIR, env=env,
                                capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        print((e.stdout or b"").decode("utf-8", "replace")[-20000:])
        print((e.stderr or b"").decode("utf-8", "replace")[-5000:])
        testcase.fail(f"the browser tests took more than {timeout} s (output above)")
    print(result.stdout.decode("utf-8", "replace")[-20000:])
    print(result.stderr.decode("utf-8", "replace")[-5000:])
    testcase.assertEqual(result.returncode, 0, "the browser tests failed (output above)")


def run_own_program_browser_tests(testcase, script):
    """Runs one node:test file of tests/e2e that starts its own program from the build under test
    (to restart it, or to give it the tunnel stand-in)."""
    run_node_tests(testcase, script, dict(os.environ, VYREL_BIN=str(testcase.install.exe)), timeout=540)
