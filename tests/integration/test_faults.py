"""Faults around a running server: a save folder that fills up or vanishes, a settings file that cannot
be written, clients that leave at every stage of an upload, a page that stops reading its WebSocket, and
a thousand idle connections plus a slow sender while a real upload goes through."""
import base64
import http.client
import json
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from test_uploads import sha256_of, write_random_file
from vyrel_harness import (LiveEventPeer, VyrelTestCase, connections_of, curl_json, limits_env, read_reply,
                            saved_names, wait_until, work_saves)

RECORD_KEYS = ["name", "original_name", "path", "size", "formatted_size", "speed", "category", "extension",
               "timestamp", "date"]
QUIET_SETTINGS = {"play_sound": False, "notifications_enabled": False}
# The server closes a WebSocket whose send has waited this long (set so in the tests that need it).
WEBSOCKET_SEND_LIMIT = 10


def mount(*args):
    """Runs mount; False when this machine does not let us (no root, no mount namespace)."""
    result = subprocess.run(["mount", *args], capture_output=True, text=True)
    return result.returncode == 0


def unmount(path):
    subprocess.run(["umount", "-l", str(path)], capture_output=True)


class ServerTestCase(VyrelTestCase):
    """A running program with quiet settings, a private TMPDIR and helpers for uploads."""

    settings = QUIET_SETTINGS
    # The limits the program starts with (ServerLimits' names); those not named keep the program's own.
    limits = {}

    def setUp(self):
        super().setUp()
        self.mounts = []
        self.tmp = Path(tempfile.mkdtemp(prefix="vyrel-tmpdir-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.scratch = Path(tempfile.mkdtemp(prefix="vyrel-src-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.save_dir = self.install.default_save_dir
        self.prepare()
        self.install.settings_file.write_text(json.dumps(self.settings))
        self.running, self.port = self.start_serving(*self.arguments(), TMPDIR=str(self.tmp),
                                                     **limits_env(**self.limits))
        self.url = f"http://127.0.0.1:{self.port}/api/upload"

    def prepare(self):
        """Runs before the program starts."""

    def mount(self, *args, target):
        """mount(*args) for this test; False when this machine does not let us."""
        if not mount(*args):
            return False
        self.mounts.append(target)
        self.addCleanup(unmount, target)  # also when setUp fails half-way
        return True

    def tearDown(self):
        # Before the install folder is removed, so that nothing of it stays behind on a mount.
        for target in reversed(self.mounts):
            unmount(target)
        super().tearDown()

    def arguments(self):
        return []

    def saved(self):
        return saved_names(self.save_dir)

    def upload_raw(self, name, content):
        src = self.scratch / "body.bin"
        src.write_bytes(content)
        return curl_json("--data-binary", f"@{src}", "-H", "Content-Type:", "-H", f"x-filename: {name}", self.url)

    def assert_serving(self, name="still-alive.txt"):
        status, reply = self.upload_raw(name, b"ok")
        self.assertEqual(status, 200, reply)
        self.assertEqual([r["name"] for r in reply["files"]], [name])
        return reply["files"][0]

    def listed(self):
        status, reply = curl_json(f"http://127.0.0.1:{self.port}/api/files")
        self.assertEqual(status, 200, reply)
        return [record["name"] for record in reply["files"]]

    def open_fds(self):
        return len(os.listdir(f"/proc/{self.running.proc.pid}/fd"))


class StopWhileSaving(ServerTestCase):
    """SIGTERM while uploads are on their way: they are answered before the program ends."""

    def test_a_form_on_its_way_is_saved_and_answered_before_the_program_ends(self):
        # Parts larger than a form keeps in memory, so that the first ones show in the work area.
        parts = [os.urandom(1536 * 1024) for _ in range(20)]
        boundary = "vyrel-stop-test"
        body = b"".join(f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p{n:02}.bin\"\r\n"
                        f"Content-Type: application/octet-stream\r\n\r\n".encode() + part + b"\r\n"
                        for n, part in enumerate(parts)) + f"--{boundary}--\r\n".encode()
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.sendall(f"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
                         f"Content-Length: {len(body)}\r\n\r\n".encode() + body[: len(body) // 2])
            # The form is on its way: its first parts are in the work area.
            wait_until(lambda: work_saves(self.save_dir), what="the form's first parts in the work area")
            self.running.proc.send_signal(signal.SIGTERM)

            def refuses_new_clients():
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
                    return False
                except OSError:
                    return True

            # A new client is not taken any more; the one on its way finishes.
            wait_until(refuses_new_clients, what="the stopping program to refuse new clients")
            sock.sendall(body[len(body) // 2:])
            status, reply = read_reply(sock)
        self.assertEqual(status, 200, reply)
        self.assertEqual([f["name"] for f in json.loads(reply)["files"]], [f"p{n:02}.bin" for n in range(20)])
        self.assertEqual(self.running.proc.wait(timeout=15), 0)
        for n, part in enumerate(parts):
            self.assertEqual((self.save_dir / f"p{n:02}.bin").read_bytes(), part)
        self.assertEqual(work_saves(self.save_dir), [])

    def test_an_upload_that_does_not_end_in_time_is_cut_off_and_leaves_nothing(self):
        sock = socket.create_connection(("127.0.0.1", self.port))
        self.addCleanup(sock.close)
        sock.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nx-filename: stalled.mov\r\n"
                     b"Content-Length: 10000000\r\n\r\n" + os.urandom(100_000))
        wait_until(lambda: len(work_saves(self.save_dir)) == 1, what="the save to start")
        started = time.monotonic()
        self.running.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.running.proc.wait(timeout=20), 0)
        self.assertGreater(time.monotonic() - started, 5)  # it was given its time
        self.running.wait_for_line(lambda line: line.startswith("[Vyrel Server] Requests still unanswered"))
        self.assertEqual(work_saves(self.save_dir), [])
        self.assertEqual(self.saved(), [])


class FullDisk(ServerTestCase):
    """The save folder on an 8 MiB tmpfs that fills up in the middle of an upload."""

    SIZE = 8 << 20

    def prepare(self):
        self.save_dir = self.install.root / "small-disk"
        self.save_dir.mkdir()
        if not self.mount("-t", "tmpfs", "-o", f"size={self.SIZE}", "tmpfs", str(self.save_dir), target=self.save_dir):
            self.skipTest("mounting a tmpfs is not permitted here")
        self.settings = {**QUIET_SETTINGS, "save_dir": str(self.save_dir)}

    def assert_disk_full_reply(self, status, reply, name, saved_before):
        self.assertEqual(status, 500, reply)
        self.assertEqual(list(reply), ["status", "detail", "file", "reason", "files"])
        self.assertEqual(reply["status"], "error")
        self.assertEqual(reply["file"], name)
        self.assertIn(os.strerror(28), reply["reason"])  # ENOSPC, in the words of the C library
        self.assertEqual(reply["detail"], f"{name} kaydedilemedi: {reply['reason']}")
        self.assertEqual([r["name"] for r in reply["files"]], saved_before)

    def assert_nothing_left(self, name):
        # Nothing of the failed file stays, under its name or as a work file, and its space is back.
        self.assertFalse((self.save_dir / name).exists())
        self.assertEqual(work_saves(self.save_dir), [])
        disk = os.statvfs(self.save_dir)
        self.assertGreater(disk.f_bavail * disk.f_frsize, self.SIZE - (1 << 20))

    def test_raw_upload_that_fills_the_disk(self):
        first = self.assert_serving("first.txt")
        content = os.urandom(12 << 20)
        status, reply = self.upload_raw("big.mov", content)
        self.assert_disk_full_reply(status, reply, "big.mov", [])
        self.running.wait_for_line(lambda line: line.startswith("[Vyrel Server] POST /api/upload: big.mov kaydedilemedi"))
        self.assert_nothing_left("big.mov")
        # The received list holds what arrived whole, and nothing of the failed file.
        self.assertEqual(self.listed(), [first["name"]])
        self.assertEqual(self.saved(), [first["name"]])
        # Room again: the server takes the next upload as if nothing happened.
        self.assert_serving()
        self.assertEqual(self.listed(), ["still-alive.txt", "first.txt"])

    def test_form_whose_second_file_fills_the_disk(self):
        small, big, after = os.urandom(1000), os.urandom(12 << 20), os.urandom(2000)
        paths = {}
        for name, content in (("a.jpg", small), ("b.mov", big), ("c.png", after)):
            paths[name] = self.scratch / name
            paths[name].write_bytes(content)
        status, reply = curl_json("-F", f"file=@{paths['a.jpg']}", "-F", f"file=@{paths['b.mov']}",
                                  "-F", f"file=@{paths['c.png']}", self.url)
        # The form's parts are kept in the save folder's work area while it arrives: the disk fills up
        # there, and the form, never whole, saves nothing; its space comes back.
        self.assert_disk_full_reply(status, reply, "b.mov", [])
        self.assert_nothing_left("b.mov")
        self.assertEqual(self.saved(), [])
        self.assertEqual(self.listed(), [])
        self.assertEqual(os.listdir(self.tmp), [])
        self.assert_serving()


class FullTemporaryFolder(ServerTestCase):
    """The system's temporary folder on a 4 MiB tmpfs: a form's parts never go there."""

    SIZE = 4 << 20

    def prepare(self):
        if not self.mount("-t", "tmpfs", "-o", f"size={self.SIZE}", "tmpfs", str(self.tmp), target=self.tmp):
            self.skipTest("mounting a tmpfs is not permitted here")

    def test_a_form_bigger_than_the_temporary_folder_is_saved(self):
        big = self.scratch / "big.mov"
        big.write_bytes(os.urandom(8 << 20))
        status, reply = curl_json("-F", f"file=@{big}", self.url)
        self.assertEqual(status, 200, reply)
        self.assertEqual(sha256_of(self.save_dir / "big.mov"), sha256_of(big))
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(self.saved(), ["big.mov"])


class VanishingSaveFolder(ServerTestCase):
    def test_deleted_save_folder_is_made_again(self):
        self.assert_serving("before.txt")
        shutil.rmtree(self.save_dir)
        self.assertEqual(self.listed(), ["before.txt"])  # the received list is the program's memory
        shutil.rmtree(self.save_dir.parent)  # Downloads too
        record = self.assert_serving("after.txt")
        self.assertEqual(self.saved(), ["after.txt"])
        self.assertEqual(record["path"], str(self.save_dir / "after.txt"))


class UnwritableSettings(ServerTestCase):
    """The app folder (executable and settings file) on a read-only mount."""

    def prepare(self):
        self.new_save_dir = self.install.root / "elsewhere"

    def arguments(self):
        return ["--save-dir", str(self.new_save_dir)]

    def start_serving(self, *args, **env):
        # The settings file is written before the program starts; then its folder goes read-only.
        self.install.settings_file.write_text(json.dumps(self.settings))
        bin_dir = str(self.install.bin_dir)
        if not self.mount("--bind", bin_dir, bin_dir, target=self.install.bin_dir):
            self.skipTest("bind mounts are not permitted here")
        if not mount("-o", "remount,bind,ro", bin_dir):
            self.skipTest("read-only remounts are not permitted here")
        self.before = self.install.settings_file.read_bytes()
        return super().start_serving(*args, **env)

    def test_save_dir_option_holds_for_the_run_though_it_cannot_be_saved(self):
        line = self.running.wait_for_line(lambda line: line.startswith("[Config] Error saving settings: "))
        self.assertIn("Read-only file system", line)
        self.assertEqual(self.install.settings_file.read_bytes(), self.before)
        self.save_dir = self.new_save_dir
        record = self.assert_serving()
        self.assertEqual(record["path"], str(self.new_save_dir / "still-alive.txt"))


def multipart_request(framing="length"):
    """A form of two files, the first beyond the in-memory threshold, as bytes on the wire; and named
    offsets into it, one for every stage a client can stop at."""
    first = os.urandom(3 << 20)
    second = b"second file"
    body = (b"preamble\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"one.mov\"\r\n"
            b"Content-Type: video/quicktime\r\n\r\n" + first +
            b"\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"two.txt\"\r\n\r\n" + second +
            b"\r\n--B--\r\nepilogue")
    if framing == "length":
        head = (b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                b"Content-Length: %d\r\n\r\n" % len(body))
        wire_body = body
    else:
        head = (b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n")
        step = 1 << 20
        wire_body = b"".join(b"%x\r\n" % len(body[i:i + step]) + body[i:i + step] + b"\r\n"
                             for i in range(0, len(body), step)) + b"0\r\n\r\n"
    data = head + wire_body

    def at(marker, extra=0, start=0):
        return data.index(marker, start) + extra

    first_data = at(b"\r\n\r\n", 4, len(head))
    stages = {
        "nothing sent": 0,
        "inside the request line": 10,
        "inside the header": len(head) // 2,
        "after the header": len(head),
        "inside the preamble": len(head) + 4,
        "inside the first delimiter": at(b"--B", 2, len(head)),
        "inside a part header": at(b"filename=", 3, len(head)),
        "before the part data": first_data,
        "inside data still in memory": first_data + 1000,
        "inside data spilled to a file": first_data + (2 << 20),
        "inside the second delimiter": at(b"\r\n--B\r\n", 4, first_data + len(first) - 10),
        "inside the second part": at(b"second", 3),
        "inside the close delimiter": at(b"--B--", 3),
        "after the close delimiter": at(b"--B--", 5),
        "just before the end": len(data) - 1,
    }
    return data, stages


class ClientLeaves(ServerTestCase):
    """A multipart upload whose client goes away at every stage: nothing is saved, no temporary file is
    left, no descriptor leaks, and the next client is served."""

    def leave_at(self, data, offset, reset):
        sock = socket.create_connection(("127.0.0.1", self.port))
        try:
            sock.sendall(data[:offset])
            if reset:  # gone without a goodbye: the kernel answers with a reset
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        finally:
            sock.close()

    def settled_fds(self):
        """The server's descriptor count once it holds no connection."""
        wait_until(lambda: not connections_of(self.running.proc.pid), what="the server's connections to close")
        return self.open_fds()

    def test_client_leaving_at_every_stage_of_a_form(self):
        baseline = self.settled_fds()
        for framing in ("length", "chunked"):
            data, stages = multipart_request(framing)
            for stage, offset in stages.items():
                for reset in (False, True):
                    with self.subTest(framing=framing, stage=stage, reset=reset):
                        try:
                            self.leave_at(data, offset, reset)
                            # The server closes its side once it is done with the request, and it
                            # drops the form's temporary files before that.
                            wait_until(lambda: self.open_fds() <= baseline, what="the server to let go")
                            self.assertEqual(os.listdir(self.tmp), [])
                            # The emptied work area goes as the request ends.
                            wait_until(lambda: self.saved() == [], what="nothing left in the save folder")
                            self.assert_serving()
                        finally:
                            for path in self.save_dir.iterdir():
                                # The emptied work area may be going away meanwhile.
                                shutil.rmtree(path, ignore_errors=True) if path.is_dir() else path.unlink(missing_ok=True)
        wait_until(lambda: self.open_fds() <= baseline, what=f"descriptors back to {baseline}")
        # Whole, the same bytes are two files: the cut-off forms above really were cut off.
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.sendall(data)
            status, body = read_reply(sock)
        self.assertEqual(status, 200, body)
        self.assertEqual(self.saved(), ["one.mov", "two.txt"])


class StalledPage(ServerTestCase):
    """A page whose WebSocket stops reading must not hold up the events of the others."""

    limits = {"websocket_send_timeout_ms": WEBSOCKET_SEND_LIMIT * 1000}

    def stalled_websocket(self):
        sock = socket.socket()
        # A small receive window, so the server's side fills soon.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", self.port))
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            reply += sock.recv(1)  # byte by byte: nothing after the handshake is read
        self.assertTrue(reply.startswith(b"HTTP/1.1 101"), reply)
        self.addCleanup(sock.close)
        return sock

    def test_page_that_stops_reading_is_dropped_and_the_others_keep_getting_events(self):
        # The stalled page connects first, so every broadcast comes to it before the healthy one.
        stalled = self.stalled_websocket()
        healthy = LiveEventPeer(self.port, 1)
        self.addCleanup(healthy.stop)
        healthy.wait_open()
        # Names of a few kilobytes make every event big: a few hundred fill every buffer on the way.
        count = 600
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        for i in range(count):
            name = f"{i:04d}-" + "n" * 12000 + ".txt"
            connection.request("POST", "/api/upload", body=b"x", headers={"x-filename": name})
            response = connection.getresponse()
            self.assertEqual(response.status, 200, response.read())
            response.read()
        connection.close()
        uploaded = time.monotonic()
        # Every event reached the healthy page while the stalled page's send was still waiting out its limit.
        try:
            healthy.wait_messages(0, count, timeout=WEBSOCKET_SEND_LIMIT / 2)
        except AssertionError:
            self.fail(f"the healthy page got {len(healthy.messages(0))} of {count} events, then waited")
        self.assertLess(time.monotonic() - uploaded, WEBSOCKET_SEND_LIMIT)
        events = [json.loads(text) for text in healthy.messages(0)]
        self.assertEqual([e["data"]["original_name"][:4] for e in events], [f"{i:04d}" for i in range(count)])
        # Once its send has waited out the limit, the stalled page is dropped: reading its socket now gives
        # what was on the way and then the close, not every event.
        stalled_port = stalled.getsockname()[1]
        wait_until(lambda: stalled_port not in connections_of(self.running.proc.pid),
                   timeout=3 * WEBSOCKET_SEND_LIMIT, what="the stalled page to be dropped")
        stalled.settimeout(WEBSOCKET_SEND_LIMIT)
        received = 0
        while True:
            try:
                more = stalled.recv(1 << 20)
            except ConnectionResetError:
                break
            if not more:
                break
            received += len(more)
        self.assertLess(received, count * 12000)
        # The healthy page still gets what comes next.
        self.assert_serving()
        healthy.wait_messages(0, count + 1)


class CrowdedServer(ServerTestCase):
    """A thousand idle connections and a slowloris sender while a real upload goes through."""

    # More than the usual limit of 1024 descriptors per process, and more than the server keeps open:
    # the oldest sockets that never sent a request give way to newer ones.
    IDLE = 1100
    CONNECTION_LIMIT = 1024
    IDLE_SOCKET_AGE = 1.0
    limits = {"connections": CONNECTION_LIMIT, "idle_socket_age_ms": int(IDLE_SOCKET_AGE * 1000)}

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 4096:
            self.skipTest(f"the hard limit of open files is {hard}")
        # The program starts with the usual soft limit of 1024, which it has to lift itself...
        resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        try:
            super().setUp()
        finally:
            # ...while the test needs room for its own thousand sockets.
            resource.setrlimit(resource.RLIMIT_NOFILE, (4096, hard))

    def test_upload_completes_while_idle_and_slow_clients_hold_connections(self):
        # The crowd must fill the server by itself: a connection still open from the start-up checks
        # would take one of its places, and the upload would find a place free instead of one to take.
        wait_until(lambda: not connections_of(self.running.proc.pid), what="the server's earlier connections to close")
        idle = []
        self.addCleanup(lambda: [sock.close() for sock in idle])
        crowd_started = time.monotonic()
        for _ in range(self.IDLE):
            idle.append(socket.create_connection(("127.0.0.1", self.port)))
        stop = threading.Event()
        slow_socks = []

        def slowloris():
            head = b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nx-filename: slow.txt\r\nX-Padding: " + b"p" * 10000
            for _ in range(5):
                slow_socks.append(socket.create_connection(("127.0.0.1", self.port)))
            for byte in head:
                if stop.wait(0.05):
                    return
                for sock in slow_socks:
                    try:
                        sock.send(bytes([byte]))
                    except OSError:
                        pass

        sender = threading.Thread(target=slowloris, daemon=True)
        sender.start()
        self.addCleanup(lambda: (stop.set(), sender.join(5), [sock.close() for sock in slow_socks]))
        wait_until(lambda: len(slow_socks) == 5, what="the slow senders")
        # The server holds connections up to its limit at once.
        wait_until(lambda: self.open_fds() >= self.CONNECTION_LIMIT, what="the server to fill up with connections")

        big = self.scratch / "big.mov"
        digest = write_random_file(big, 64 << 20)
        # The age at which the server takes a silent socket for idle: a time, not an event, and long enough
        # for the whole crowd to connect first, so that its last ones are refused rather than make room.
        time.sleep(max(0.0, crowd_started + self.IDLE_SOCKET_AGE + 0.1 - time.monotonic()))
        status, reply = curl_json("-T", big, "-X", "POST", "-H", "x-filename: big.mov", self.url, timeout=120)
        self.assertEqual(status, 200, reply)
        (record,) = reply["files"]
        self.assertEqual(record["size"], 64 << 20)
        self.assertEqual(sha256_of(self.save_dir / "big.mov"), digest)
        status, reply = curl_json("-F", f"file=@{big};filename=form.mov", self.url, timeout=120)
        self.assertEqual(status, 200, reply)
        self.assertEqual(sha256_of(self.save_dir / "form.mov"), digest)
        self.assertTrue(sender.is_alive(), "the slow sender was still sending")
        # The idle crowd past the limit was told so at once; the first upload took the place of the
        # oldest idle socket (the second found the first one's place free), and the rest are still held.
        # None of it made a file.
        idle[0].settimeout(5)
        try:
            self.assertEqual(idle[0].recv(1), b"")
        except ConnectionResetError:
            pass
        idle[-1].settimeout(5)
        self.assertTrue(idle[-1].recv(64).startswith(b"HTTP/1.1 503"))
        for sock in idle[100:150]:
            sock.setblocking(False)
            with self.assertRaises(BlockingIOError):
                sock.recv(1)
        self.assertEqual(self.saved(), ["big.mov", "form.mov"])


if __name__ == "__main__":
    unittest.main()
