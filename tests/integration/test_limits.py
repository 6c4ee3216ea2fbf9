"""Each limit hit once: a clear refusal, nothing received is lost, and another peer is still served."""
import asyncio
import http.client
import json
import os
import resource
import socket
import threading
import time
import unittest

from vyrel_harness import (UNDER_SANITIZERS, VyrelTestCase, accept_queue, connections_of, curl_json, limits_env,
                           read_reply, wait_until, websocket_upgrade, work_saves)

# The limits these tests start the program with (the program's usual ones).
CONNECTIONS_PER_PEER = 64
CONNECTIONS = 1024
WEBSOCKETS_PER_PEER = 8
WEBSOCKETS = 256
UPLOADS_PER_PEER = 16
SESSIONS_PER_PEER = 64
SESSIONS = 512
# A kept-alive crowd's idlest give way at this age, well within KEEP_ALIVE_UNDER_PRESSURE; a sanitizer
# build takes more than a second to bring the crowd in.
IDLE_SOCKET_AGE = 4.0 if UNDER_SANITIZERS else 1.0
KEEP_ALIVE_UNDER_PRESSURE = 5.0
# A silent crowd of 1024 must be in (accepted) before its first sockets are this old: on a busy machine
# that takes more than a second, and a sanitizer build several.
SILENT_CROWD_IDLE_SOCKET_AGE = 6.0 if UNDER_SANITIZERS else 3.0
# Every socket the server may hold, the program's own files aside.
SOCKET_CEILING = 2048
# The free space a new upload session must leave.
FREE_SPACE_MARGIN = 1 << 30


def limits(idle_socket_age):
    return limits_env(connections_per_peer=CONNECTIONS_PER_PEER, connections=CONNECTIONS, sockets=SOCKET_CEILING,
                      websockets_per_peer=WEBSOCKETS_PER_PEER, websockets=WEBSOCKETS,
                      uploads_per_peer=UPLOADS_PER_PEER, upload_sessions_per_peer=SESSIONS_PER_PEER,
                      upload_sessions=SESSIONS, upload_free_space_margin=FREE_SPACE_MARGIN,
                      idle_socket_age_ms=int(idle_socket_age * 1000),
                      keep_alive_idle_under_pressure_ms=int(KEEP_ALIVE_UNDER_PRESSURE * 1000))

OTHER_PEER = "127.0.0.2"


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4096:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))


def assert_closed_by_server(test, sock):
    """The server closes `sock` after the reply read from it (no keep-alive)."""
    sock.settimeout(10)
    while True:
        try:
            piece = sock.recv(65536)
        except ConnectionResetError:
            return
        except socket.timeout:
            test.fail("the server kept the connection open")
        if not piece:
            return


class DescriptorWatch:
    """The most descriptors process `pid` held while the watch ran, sampled every 20 ms."""

    def __init__(self, pid):
        self.pid = pid
        self.most = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.wait(0.02):
            try:
                self.most = max(self.most, len(os.listdir(f"/proc/{self.pid}/fd")))
            except FileNotFoundError:
                return

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.most


async def upgrade_flood(port, sources, attempts, in_flight, statuses):
    """`attempts` WebSocket upgrades of /ws from `sources` in turn, `in_flight` at once; every socket is
    held until the server closes it, as a crowd that wants to use up the server's descriptors would.
    `statuses` counts the replies by code as they come."""
    held = []
    gate = asyncio.Semaphore(in_flight)

    async def hold(reader, writer):
        try:
            while await reader.read(65536):
                pass
        except (ConnectionError, OSError):
            pass
        writer.close()

    async def one(n):
        async with gate:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", port,
                                                               local_addr=(sources[n % len(sources)], 0))
            except OSError as e:
                statuses["connect " + type(e).__name__] = statuses.get("connect " + type(e).__name__, 0) + 1
                return
            writer.write(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            try:
                line = await asyncio.wait_for(reader.readline(), 30)
            except (ConnectionError, OSError, asyncio.TimeoutError):
                line = b""
            code = line.split(b" ")[1].decode() if line.count(b" ") >= 2 else "closed"
            statuses[code] = statuses.get(code, 0) + 1
            held.append(asyncio.ensure_future(hold(reader, writer)))

    await asyncio.gather(*(one(n) for n in range(attempts)))
    for task in held:
        task.cancel()
    await asyncio.gather(*held, return_exceptions=True)


def connect(port, source="127.0.0.1"):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(source, 0))
    return sock


def upgrade(port, source):
    """A WebSocket to /ws from `source`: (status, socket); the socket stays open."""
    return websocket_upgrade(port, {"Host": "127.0.0.1"}, source)


class LimitsTestCase(VyrelTestCase):
    idle_socket_age = IDLE_SOCKET_AGE

    def setUp(self):
        super().setUp()
        raise_descriptor_limit()
        self.install.settings_file.write_text(json.dumps({"play_sound": False, "notifications_enabled": False}))
        self.running, self.port = self.start_serving(**limits(self.idle_socket_age))
        self.save_dir = self.install.default_save_dir
        self.held = []
        self.addCleanup(lambda: [s.close() for s in self.held])

    def upload_from(self, source, name):
        status, reply = curl_json("--interface", source, "--data-binary", f"from {source}",
                                  f"http://127.0.0.1:{self.port}/api/upload?filename={name}")
        return status, reply

    def assert_other_peer_served(self, name="baska.txt"):
        status, reply = self.upload_from(OTHER_PEER, name)
        self.assertEqual(status, 200, reply)
        self.assertEqual((self.save_dir / name).read_text(), f"from {OTHER_PEER}")

    def assert_served_once_room_is_made(self, source, name, timeout=20):
        """Uploads from `source` until the server makes room for it (refused with 503 until then)."""
        deadline = time.monotonic() + timeout
        while True:
            status, reply = self.upload_from(source, name)
            if status == 200:
                break
            self.assertEqual(status, 503, reply)
            self.assertLess(time.monotonic(), deadline, "no room was ever made")
            time.sleep(0.05)
        self.assertEqual((self.save_dir / name).read_text(), f"from {source}")

    def wait_until_no_connections(self):
        wait_until(lambda: not connections_of(self.running.proc.pid), timeout=30,
                   what="the server's earlier connections to close")

    def assert_logged_once(self, words):
        lines = [line for line in self.running.lines if f"Limit reached: {words}" in line]
        self.assertEqual(len(lines), 1, self.running.lines)

    def session(self, source, size=1):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20, source_address=(source, 0))
        try:
            connection.request("POST", "/api/upload/session", json.dumps({"name": "parca.bin", "size": size}),
                               {"Content-Type": "application/json"})
            response = connection.getresponse()
            return response.status, json.loads(response.read())
        finally:
            connection.close()


class Connections(LimitsTestCase):
    def test_connections_per_peer(self):
        for _ in range(CONNECTIONS_PER_PEER):
            sock = connect(self.port)
            self.held.append(sock)
            sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            self.assertEqual(read_reply(sock)[0], 200)
        for _ in range(2):
            extra = connect(self.port)
            self.held.append(extra)
            extra.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            status, body = read_reply(extra)
            self.assertEqual(status, 503)
            self.assertIn("Too many connections from this device", json.loads(body)["detail"])
        self.assert_other_peer_served()
        self.assert_logged_once("connections per peer")
        # The held connections still work.
        self.held[0].sendall(b"GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertEqual(read_reply(self.held[0])[0], 200)

    def test_idle_keep_alive_connections_give_way(self):
        # A crowd from 20 addresses, each connection kept alive after one request, then silent.
        crowd = [f"127.0.0.{3 + n}" for n in range(20)]
        refused = 0
        for peer in crowd:
            for _ in range(CONNECTIONS_PER_PEER):
                sock = connect(self.port, peer)
                self.held.append(sock)
                sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                try:
                    status, _ = read_reply(sock)
                except (AssertionError, ConnectionResetError):
                    status = "closed"  # a silent socket of the crowd's own that made room
                if status == 503:
                    refused += 1
                    assert_closed_by_server(self, sock)
        newcomer = "127.0.1.9"
        started = time.monotonic()
        # Within the crowd's own short keep-alive waits: the room is made by the idlest giving way.
        self.assert_served_once_room_is_made(newcomer, "yeni.txt", timeout=KEEP_ALIVE_UNDER_PRESSURE - 1)
        status, info = curl_json("--interface", newcomer, f"http://127.0.0.1:{self.port}/api/info")
        self.assertEqual(status, 200, info)
        print(f"newcomer served in {time.monotonic() - started:.3f} s after a crowd of {len(self.held)} "
              f"({refused} refused)")

    def test_keep_alive_waits_are_short_when_nearly_full(self):
        crowd = [f"127.0.0.{3 + n}" for n in range(13)]
        for n in range(CONNECTIONS * 3 // 4 + 16):
            sock = connect(self.port, crowd[n % len(crowd)])
            self.held.append(sock)
            sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            self.assertEqual(read_reply(sock)[0], 200)
        # The last ones began their wait with three quarters of the places taken: seconds, not 75 s.
        for sock in self.held[-10:]:
            assert_closed_by_server(self, sock)

    def test_a_silent_crowd_past_the_ceiling_is_closed_unanswered(self):
        watch = DescriptorWatch(self.running.proc.pid)
        crowd = [f"127.0.0.{3 + n}" for n in range(64)]
        for n in range(SOCKET_CEILING + 1000):
            self.held.append(connect(self.port, crowd[n % len(crowd)]))
        wait_until(lambda: accept_queue(self.running.proc.pid, self.port) == 0, timeout=30,
                   what="the server to take every socket from its queue")
        most = watch.stop()
        self.assertLess(most, SOCKET_CEILING + 64)
        for sock in self.held:
            sock.close()
        self.held.clear()
        deadline = time.monotonic() + 20
        while True:  # the refused sockets linger for their reply to be read, a few seconds at most
            status, reply = self.upload_from(OTHER_PEER, "ardindan.txt")
            if status == 200:
                break
            self.assertLess(time.monotonic(), deadline, reply)
            time.sleep(0.1)

    def test_an_upgrade_flood_leaves_descriptors_and_room_for_an_upload(self):
        sources = [f"127.0.0.{2 + n}" for n in range(199)]
        pid = self.running.proc.pid
        watch = DescriptorWatch(pid)
        statuses = {}
        flood = threading.Thread(target=lambda: asyncio.run(upgrade_flood(self.port, sources, 20000, 500, statuses)),
                                 daemon=True)
        flood.start()
        deadline = time.monotonic() + 120
        while sum(statuses.values()) < 2000:  # well under way
            self.assertLess(time.monotonic(), deadline, f"the flood did not get going: {statuses}")
            time.sleep(0.01)
        self.assertTrue(flood.is_alive(), "the flood ended before the upload was sent")
        # A server that lags behind the flood's closes may still hold its ceiling for a moment: the upload
        # may be refused then, but it must get through while the flood goes on.
        self.assert_served_once_room_is_made("127.0.1.9", "sel.txt")
        self.assertTrue(flood.is_alive(), "the upload got through only once the flood had ended")
        flood.join(timeout=300)
        self.assertFalse(flood.is_alive(), "the flood did not end")
        most = watch.stop()
        print(f"flood statuses {statuses}, most descriptors {most}")
        self.assertEqual(statuses.get("101"), WEBSOCKETS)
        self.assertLess(most, SOCKET_CEILING + 64)


class SilentCrowd(LimitsTestCase):
    idle_socket_age = SILENT_CROWD_IDLE_SOCKET_AGE

    def test_connections_in_all(self):
        # Sockets that never sent a request give way to new ones once they are old enough to be idle...
        self.wait_until_no_connections()
        crowd_started = time.monotonic()
        for _ in range(CONNECTIONS):
            self.held.append(connect(self.port))
        status, _ = self.upload_from(OTHER_PEER, "erken.txt")
        self.assertEqual(status, 503, f"answered {time.monotonic() - crowd_started:.2f} s after the crowd began")
        self.assert_served_once_room_is_made(OTHER_PEER, "ilk.txt")
        self.assertGreaterEqual(time.monotonic() - crowd_started, SILENT_CROWD_IDLE_SOCKET_AGE)
        for sock in self.held:
            sock.close()
        self.held.clear()
        # The next crowd must find the server empty, not still closing this one's sockets.
        self.wait_until_no_connections()
        # ...but sockets in use (each in the middle of a request's body) are kept, and one more is refused.
        peers = [f"127.0.0.{3 + n}" for n in range(CONNECTIONS // CONNECTIONS_PER_PEER)]
        for peer in peers:
            for _ in range(CONNECTIONS_PER_PEER):
                sock = connect(self.port, peer)
                self.held.append(sock)
                sock.sendall(b"POST /api/upload/session HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             b"Content-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"name\": ")
        # Past the age at which a silent socket would give way: these are not silent, so none does.
        time.sleep(SILENT_CROWD_IDLE_SOCKET_AGE + 0.1)
        extra = connect(self.port, OTHER_PEER)
        self.held.append(extra)
        status, body = read_reply(extra)
        self.assertEqual(status, 503)
        self.assertIn("The PC has too many connections right now", json.loads(body)["detail"])
        assert_closed_by_server(self, extra)
        # Closed connections are given back.
        for sock in self.held[:10]:
            sock.close()
        self.assert_served_once_room_is_made(OTHER_PEER, "sonra.txt", timeout=10)
        self.assert_logged_once("connections in all")


class LiveChannels(LimitsTestCase):
    def test_live_channels_per_peer(self):
        for _ in range(WEBSOCKETS_PER_PEER):
            status, sock = upgrade(self.port, "127.0.0.1")
            self.held.append(sock)
            self.assertEqual(status, 101)
        status, sock = upgrade(self.port, "127.0.0.1")
        self.held.append(sock)
        self.assertEqual(status, 503)
        assert_closed_by_server(self, sock)
        status, sock = upgrade(self.port, OTHER_PEER)
        self.held.append(sock)
        self.assertEqual(status, 101)
        self.assert_other_peer_served()
        self.assert_logged_once("live channels per peer")

    def test_live_channels_in_all(self):
        peers = [f"127.0.0.{3 + n}" for n in range(WEBSOCKETS // WEBSOCKETS_PER_PEER)]
        for peer in peers:
            for _ in range(WEBSOCKETS_PER_PEER):
                status, sock = upgrade(self.port, peer)
                self.held.append(sock)
                self.assertEqual(status, 101)
        status, sock = upgrade(self.port, OTHER_PEER)
        self.held.append(sock)
        self.assertEqual(status, 503)
        self.assert_other_peer_served()
        self.assert_logged_once("live channels in all")


class Uploads(LimitsTestCase):
    def test_concurrent_uploads_per_peer(self):
        body = b"x" * 1000
        slow = []
        for n in range(UPLOADS_PER_PEER):
            sock = connect(self.port)
            self.held.append(sock)
            sock.sendall(f"POST /api/upload?filename=yavas{n}.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         f"Content-Length: {len(body)}\r\n\r\n".encode() + body[:1])
            slow.append(sock)
        deadline = time.monotonic() + 10
        while len(work_saves(self.save_dir)) < UPLOADS_PER_PEER:
            self.assertLess(time.monotonic(), deadline, "the slow uploads never started")
            time.sleep(0.02)
        extra = connect(self.port)
        self.held.append(extra)
        extra.sendall(f"POST /api/upload?filename=fazla.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      f"Content-Length: {len(body)}\r\n\r\n".encode())
        status, reply = read_reply(extra)
        self.assertEqual(status, 429)
        self.assertIn("This device is sending too many files at once", json.loads(reply)["detail"])
        self.assert_other_peer_served()
        # Nothing already under way is lost.
        for sock in slow:
            sock.sendall(body[1:])
        for n, sock in enumerate(slow):
            self.assertEqual(read_reply(sock)[0], 200)
            self.assertEqual((self.save_dir / f"yavas{n}.bin").read_bytes(), body)
        self.assertFalse((self.save_dir / "fazla.bin").exists())
        self.assert_logged_once("concurrent uploads per peer")


class Sessions(LimitsTestCase):
    def test_sessions_per_peer(self):
        for _ in range(SESSIONS_PER_PEER):
            self.assertEqual(self.session("127.0.0.1")[0], 201)
        for _ in range(2):
            status, reply = self.session("127.0.0.1")
            self.assertEqual(status, 429)
            self.assertIn("This device has too many unfinished uploads", reply["detail"])
        self.assertEqual(self.session(OTHER_PEER)[0], 201)
        self.assert_other_peer_served()
        self.assert_logged_once("upload sessions per peer")

    def test_sessions_in_all(self):
        for n in range(SESSIONS // SESSIONS_PER_PEER):
            for _ in range(SESSIONS_PER_PEER):
                self.assertEqual(self.session(f"127.0.0.{3 + n}")[0], 201)
        status, reply = self.session(OTHER_PEER)
        self.assertEqual(status, 503)
        self.assertIn("The PC has too many unfinished uploads", reply["detail"])
        self.assert_other_peer_served()
        self.assert_logged_once("upload sessions in all")

    def test_a_session_must_leave_the_free_space_margin(self):
        stats = os.statvfs(self.save_dir)
        available = stats.f_bavail * stats.f_frsize
        if available <= FREE_SPACE_MARGIN:
            self.skipTest("the disk has less than the margin free")
        status, reply = self.session(OTHER_PEER, available - FREE_SPACE_MARGIN // 2)
        self.assertEqual(status, 507, reply)
        self.assertIn("must stay free", reply["detail"])
        self.assertEqual(list(self.save_dir.iterdir()), [])
        self.assertEqual(self.session(OTHER_PEER, 1024)[0], 201)
        self.assert_other_peer_served()


if __name__ == "__main__":
    unittest.main()

class StalledForms(LimitsTestCase):
    FORMS = 64
    PARTS = 16
    PART_BYTES = 1 << 20
    BOUNDARY = "kesikform"

    def part(self, form, n):
        return bytes([65 + (form + n) % 26]) * (self.PART_BYTES - 1) + b"\n"

    @unittest.skipIf(UNDER_SANITIZERS, "a sanitizer build holds shadow memory and freed blocks")
    def test_stalled_forms_pin_no_memory_and_finish_whole(self):
        idle = self.running.rss_kib()
        forms = []
        for form in range(self.FORMS):
            body = b""
            for n in range(self.PARTS):
                body += (f"--{self.BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
                         f"filename=\"f{form}_{n}.txt\"\r\n\r\n").encode() + self.part(form, n) + b"\r\n"
            ending = f"--{self.BOUNDARY}--\r\n".encode()
            sock = connect(self.port, f"127.0.0.{3 + form // 16}")
            self.held.append(sock)
            sock.sendall(f"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         f"Content-Type: multipart/form-data; boundary={self.BOUNDARY}\r\n"
                         f"Content-Length: {len(body) + len(ending)}\r\n\r\n".encode())
            forms.append((sock, body, ending))
        senders = [threading.Thread(target=sock.sendall, args=(body,)) for sock, body, _ in forms]
        for thread in senders:
            thread.start()
        for thread in senders:
            thread.join()
        # Every part is in (spooled) before the forms go on; they then stall there.
        spool = self.save_dir / ".vyrel-work"
        expected = self.FORMS * self.PARTS * (self.PART_BYTES - 64 * 1024)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if spool.is_dir() and sum(f.stat().st_size for f in spool.glob("*") if f.is_file()) >= expected:
                break
            time.sleep(0.1)
        time.sleep(0.5)
        stalled = self.running.rss_kib()
        # 64 forms of 16 MiB each once took a GiB: now the parts wait on disk, not in memory.
        self.assertLess(stalled - idle, 64 * 1024, f"RSS {idle} KiB idle, {stalled} KiB with the forms stalled")
        self.assertGreaterEqual(sum(f.stat().st_size for f in spool.glob("*") if f.is_file()), expected)
        for sock, _, ending in forms:
            sock.sendall(ending)
        for form, (sock, _, _) in enumerate(forms):
            status, body = read_reply(sock)
            self.assertEqual(status, 200, body)
            self.assertEqual(len(json.loads(body)["files"]), self.PARTS)
        for form in (0, self.FORMS // 2, self.FORMS - 1):
            for n in (0, self.PARTS - 1):
                self.assertEqual((self.save_dir / f"f{form}_{n}.txt").read_bytes(), self.part(form, n))
        self.assertEqual(len([p for p in self.save_dir.iterdir() if p.is_file()]), self.FORMS * self.PARTS)
        self.assertLess(self.running.peak_rss_kib() - idle, 96 * 1024)

