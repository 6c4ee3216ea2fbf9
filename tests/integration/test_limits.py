"""Each limit hit once: a clear refusal, nothing received is lost, and another peer is still served."""
import http.client
import json
import os
import resource
import socket
import time
import unittest

from vyrel_harness import VyrelTestCase, curl_json, read_reply, websocket_upgrade, work_saves

# The server's limits (src/server/limits.hpp, src/core/upload_session_store.hpp).
CONNECTIONS_PER_PEER = 64
CONNECTIONS = 1024
WEBSOCKETS_PER_PEER = 8
WEBSOCKETS = 256
UPLOADS_PER_PEER = 16
SESSIONS_PER_PEER = 64
SESSIONS = 512
FREE_SPACE_MARGIN = 1 << 30
IDLE_SOCKET_AGE = 1.0

OTHER_PEER = "127.0.0.2"


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4096:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))


def connect(port, source="127.0.0.1"):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(source, 0))
    return sock


def upgrade(port, source):
    """A WebSocket to /ws from `source`: (status, socket); the socket stays open."""
    return websocket_upgrade(port, {"Host": "127.0.0.1"}, source)


class LimitsTestCase(VyrelTestCase):
    def setUp(self):
        super().setUp()
        raise_descriptor_limit()
        self.install.settings_file.write_text(json.dumps({"play_sound": False, "notifications_enabled": False}))
        self.running, self.port = self.start_serving()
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

    def test_connections_in_all(self):
        # Sockets that never sent a request give way to new ones once they are old enough to be idle...
        crowd_started = time.monotonic()
        for _ in range(CONNECTIONS):
            self.held.append(connect(self.port))
        status, _ = self.upload_from(OTHER_PEER, "erken.txt")
        self.assertEqual(status, 503)
        # The age at which the server takes a silent socket for idle (not a wait for an event).
        time.sleep(max(0.0, crowd_started + IDLE_SOCKET_AGE + 0.1 - time.monotonic()))
        self.assert_other_peer_served("ilk.txt")
        for sock in self.held:
            sock.close()
        self.held.clear()
        # ...but sockets in use are kept, and one more is refused.
        peers = [f"127.0.0.{3 + n}" for n in range(CONNECTIONS // CONNECTIONS_PER_PEER)]
        for peer in peers:
            for _ in range(CONNECTIONS_PER_PEER):
                sock = connect(self.port, peer)
                self.held.append(sock)
                sock.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        for sock in self.held:
            self.assertEqual(read_reply(sock)[0], 200)
        extra = connect(self.port, OTHER_PEER)
        self.held.append(extra)
        status, body = read_reply(extra)
        self.assertEqual(status, 503)
        self.assertIn("The PC has too many connections right now", json.loads(body)["detail"])
        for sock in self.held[:10]:
            sock.close()
        deadline = time.monotonic() + 10
        while True:
            status, reply = self.upload_from(OTHER_PEER, "sonra.txt")
            if status == 200:
                break
            self.assertEqual(status, 503, reply)
            self.assertLess(time.monotonic(), deadline, "closed connections were never given back")
            time.sleep(0.05)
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
