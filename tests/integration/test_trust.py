"""Who may do what: forged Host and Origin over every route, tunnel visitors, the folder opening's pace."""
import hashlib
import http.client
import json
import os
import shutil
import socket
import time
import unittest
from pathlib import Path

from vyrel_harness import LiveEventPeer, VyrelTestCase, limits_env, saved_names, websocket_upgrade

FAKE_CLOUDFLARED = Path(__file__).resolve().parents[1] / "fixtures" / "fake_cloudflared"
TUNNEL_HOST = "some-words-here.trycloudflare.com"
TUNNEL_ORIGIN = "https://" + TUNNEL_HOST
SESSION_BODY = json.dumps({"name": "oturum.bin", "size": 4}).encode()
JSON = {"Content-Type": "application/json"}


def request(port, method, path, body=None, headers=None):
    """(status, parsed JSON or raw bytes) for one request with exactly these headers (Host included)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        data = response.read()
        cors = [name for name, _ in response.getheaders() if name.lower().startswith("access-control-")]
        assert not cors, f"CORS headers sent: {cors}"
        if response.getheader("Content-Type", "").startswith("application/json"):
            return response.status, json.loads(data)
        return response.status, data
    finally:
        connection.close()


def upgrade_status(port, headers, **lines):
    """The status line's code for a WebSocket upgrade of /ws sent with `headers` (and the Upgrade and
    Connection lines `lines` names)."""
    status, sock = websocket_upgrade(port, headers, timeout=10, **lines)
    sock.close()
    return status


class TrustTestCase(VyrelTestCase):
    # The limits the program starts with (ServerLimits' names); those not named keep the program's own.
    limits = {}

    def setUp(self):
        super().setUp()
        self.install.settings_file.write_text(json.dumps({"play_sound": False, "notifications_enabled": False}))
        fake_bin = self.install.root / "fake-bin"
        fake_bin.mkdir()
        self.opened = self.install.root / "opened.txt"
        (fake_bin / "xdg-open").write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{self.opened}"\n')
        (fake_bin / "xdg-open").chmod(0o755)
        self.path_env = f"{fake_bin}:{os.environ['PATH']}"
        bin_dir = self.install.bin_dir / "bin"
        bin_dir.mkdir()
        self.cloudflared = bin_dir / "cloudflared"
        shutil.copy2(FAKE_CLOUDFLARED, self.cloudflared)
        self.runs = Path(str(self.cloudflared) + ".runs")
        self.running, self.port = self.start_serving(PATH=self.path_env, **limits_env(**self.limits))
        self.save_dir = self.install.default_save_dir

    def own(self):
        return f"127.0.0.1:{self.port}"

    def create_session(self, headers=None):
        status, reply = request(self.port, "POST", "/api/upload/session", SESSION_BODY,
                                {"Host": self.own(), **JSON, **(headers or {})})
        self.assertEqual(status, 201, reply)
        return reply["id"]

    def every_route(self, session_id):
        """(method, path, body, extra headers) for every route, each with a body it would act on."""
        chunk = b"abcd"
        return [
            ("GET", "/", None, {}),
            ("GET", "/static/css/style.css", None, {}),
            ("GET", "/api/info", None, {}),
            ("GET", "/api/files", None, {}),
            ("GET", "/api/folder", None, {}),
            ("GET", "/shortcut/download", None, {}),
            ("POST", "/api/upload?filename=update.sh", b"#!/bin/sh\n", {"Content-Type": "text/plain"}),
            ("POST", "/api/open-folder", b"", {"Content-Type": "text/plain"}),
            ("POST", "/api/tunnel/toggle", b"", {"Content-Type": "text/plain"}),
            ("POST", "/api/upload/session", SESSION_BODY, JSON),
            ("GET", f"/api/upload/session/{session_id}", None, {}),
            ("PUT", f"/api/upload/session/{session_id}/chunk/0", chunk,
             {"X-Chunk-SHA256": hashlib.sha256(chunk).hexdigest()}),
            ("DELETE", f"/api/upload/session/{session_id}", None, {}),
        ]

    def assert_nothing_happened(self, session_id):
        self.assertEqual(sorted(p.name for p in self.save_dir.iterdir() if not p.name.startswith(".")), [])
        self.assertFalse(self.opened.exists(), "the folder was opened")
        self.assertFalse(self.runs.exists(), "the tunnel was started")
        status, reply = request(self.port, "GET", f"/api/upload/session/{session_id}", headers={"Host": self.own()})
        self.assertEqual((status, reply["received_bytes"]), (200, 0))


class ForgedHeaders(TrustTestCase):
    def test_foreign_hosts_get_nothing_from_any_route(self):
        session_id = self.create_session()
        for host in ("evil.example:5252", f"evil.example:{self.port}", "127.0.0.1.nip.io", "other.trycloudflare.com",
                     TUNNEL_HOST):  # the tunnel is off: its name is nobody's
            for method, path, body, headers in self.every_route(session_id):
                with self.subTest(host=host, route=f"{method} {path}"):
                    status, reply = request(self.port, method, path, body, {"Host": host, **headers})
                    self.assertEqual(status, 421, reply)
                    self.assertIn("This host name is not one of this PC's names", reply["detail"])
            with self.subTest(host=host, route="/ws"):
                self.assertEqual(upgrade_status(self.port, {"Host": host}), 421)
        self.assert_nothing_happened(session_id)

    def test_a_request_without_host_is_refused(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.sendall(b"POST /api/upload?filename=a.txt HTTP/1.0\r\nContent-Length: 1\r\n\r\nx")
            reply = sock.recv(4096)
        self.assertTrue(reply.startswith(b"HTTP/1.0 400") or reply.startswith(b"HTTP/1.1 400"), reply)
        self.assertEqual(list(self.save_dir.iterdir()), [])

    def test_changes_from_a_foreign_origin_are_refused_reads_are_not(self):
        session_id = self.create_session()
        for origin in ("http://evil.example", "null", f"http://127.0.0.1:{self.port + 1}",
                       f"https://127.0.0.1:{self.port}", f"http://localhost:{self.port}", TUNNEL_ORIGIN):
            for method, path, body, headers in self.every_route(session_id):
                with self.subTest(origin=origin, route=f"{method} {path}"):
                    status, reply = request(self.port, method, path, body,
                                            {"Host": self.own(), "Origin": origin, **headers})
                    if method in ("GET", "HEAD"):
                        self.assertEqual(status, 200, reply)
                    else:
                        self.assertEqual(status, 403, reply)
                        self.assertIn("A page from another site cannot act on this PC", reply["detail"])
            with self.subTest(origin=origin, route="/ws"):
                self.assertEqual(upgrade_status(self.port, {"Host": self.own(), "Origin": origin}), 403)
        self.assert_nothing_happened(session_id)

    def test_an_upgrade_is_one_however_its_token_lists_are_written(self):
        # Upgrade and Connection are lists; every spelling that upgrades for the own page is checked
        # against the Origin the same way.
        for upgrade, connection in (("websocket", "Upgrade"), ("websocket, h2c", "Upgrade"),
                                    ("h2c,  WebSocket", "keep-alive, upgrade"), ("WEBSOCKET", "Keep-Alive,UPGRADE")):
            with self.subTest(upgrade=upgrade, connection=connection):
                lines = {"upgrade": upgrade, "connection": connection}
                self.assertEqual(upgrade_status(self.port, {"Host": self.own(), "Origin": "http://evil.example"},
                                                **lines), 403)
                self.assertEqual(upgrade_status(self.port, {"Host": self.own(),
                                                            "Origin": f"http://127.0.0.1:{self.port}"}, **lines), 101)

    def test_every_reply_forbids_framing_sniffing_and_foreign_scripts(self):
        for method, path, body in (("GET", "/", None), ("GET", "/static/css/style.css", None),
                                   ("GET", "/api/info", None), ("GET", "/nowhere", None),
                                   ("POST", "/api/upload?filename=b.txt", b"b")):
            with self.subTest(route=f"{method} {path}"):
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                try:
                    connection.request(method, path, body=body, headers={"Host": self.own()})
                    response = connection.getresponse()
                    response.read()
                finally:
                    connection.close()
                policy = response.getheader("Content-Security-Policy")
                directives = {d.split()[0]: d.split()[1:] for d in policy.split("; ")}
                self.assertEqual(directives["frame-ancestors"], ["'none'"])
                self.assertEqual(directives["default-src"], ["'self'"])
                self.assertEqual(directives["script-src"], ["'self'", "'wasm-unsafe-eval'"])
                self.assertEqual(directives["style-src"], ["'self'"])
                self.assertEqual(directives["connect-src"],
                                 ["'self'", f"ws://{self.own()}", f"wss://{self.own()}"])
                self.assertEqual(response.getheader("X-Frame-Options"), "DENY")
                self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
                self.assertEqual(response.getheader("Referrer-Policy"), "no-referrer")
        # A rebound name is not named as a place the page may connect to.
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.request("GET", "/", headers={"Host": "evil.example"})
        response = connection.getresponse()
        response.read()
        connection.close()
        self.assertEqual(response.status, 421)
        self.assertNotIn("evil.example", response.getheader("Content-Security-Policy"))

    def test_the_own_origin_and_senders_without_one_are_served(self):
        for origin in (None, f"http://127.0.0.1:{self.port}"):
            with self.subTest(origin=origin):
                headers = {"Host": self.own(), "Content-Type": "text/plain"}
                if origin:
                    headers["Origin"] = origin
                status, reply = request(self.port, "POST", "/api/upload?filename=kendi.txt", b"own", headers)
                self.assertEqual(status, 200, reply)
                self.assertEqual(upgrade_status(self.port, {k: v for k, v in headers.items() if k != "Content-Type"}),
                                 101)
        self.assertEqual(saved_names(self.save_dir), ["kendi.txt", "kendi_1.txt"])

    def test_a_session_needs_a_json_body(self):
        for content_type in ("text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=B",
                             None):
            with self.subTest(content_type=content_type):
                headers = {"Host": self.own()}
                if content_type:
                    headers["Content-Type"] = content_type
                status, reply = request(self.port, "POST", "/api/upload/session", SESSION_BODY, headers)
                self.assertEqual(status, 415, reply)
                self.assertIn("Content-Type: application/json", reply["detail"])
        status, reply = request(self.port, "POST", "/api/upload/session", SESSION_BODY,
                                {"Host": self.own(), "Content-Type": "Application/JSON; charset=utf-8"})
        self.assertEqual(status, 201, reply)


class TunnelVisitors(TrustTestCase):
    def setUp(self):
        super().setUp()
        status, _ = request(self.port, "POST", "/api/tunnel/toggle", b"", {"Host": self.own()})
        self.assertEqual(status, 200)
        deadline = time.monotonic() + 10
        while True:
            _, info = request(self.port, "GET", "/api/info", headers={"Host": self.own()})
            if info["tunnel_url"] == TUNNEL_ORIGIN:
                break
            self.assertLess(time.monotonic(), deadline, info)
            time.sleep(0.05)

    def visitor(self, **extra):
        return {"Host": TUNNEL_HOST, "CF-Connecting-IP": "203.0.113.7", **extra}

    def test_a_visitor_sends_and_sees_without_paths_but_cannot_drive_the_pc(self):
        peer = LiveEventPeer(self.port, headers=self.visitor(Origin=TUNNEL_ORIGIN))
        self.addCleanup(peer.stop)
        peer.wait_open()
        lan_peer = LiveEventPeer(self.port)
        self.addCleanup(lan_peer.stop)
        lan_peer.wait_open()

        status, page = request(self.port, "GET", "/", headers=self.visitor())
        self.assertEqual(status, 200)
        self.assertIn(b"<html", page)
        status, _ = request(self.port, "GET", "/static/js/app.js", headers=self.visitor())
        self.assertEqual(status, 200)

        status, reply = request(self.port, "POST", "/api/upload?filename=tatil.jpg", b"jpeg bytes",
                                self.visitor(Origin=TUNNEL_ORIGIN, **{"Content-Type": "image/jpeg"}))
        self.assertEqual(status, 200, reply)
        self.assertEqual([f["name"] for f in reply["files"]], ["tatil.jpg"])
        self.assertIsNone(reply["files"][0]["path"])
        self.assertEqual(reply["files"][0]["size"], 10)

        event = json.loads(peer.wait_messages(0, 1)[0])
        self.assertEqual((event["event"], event["data"]["name"], event["data"]["path"]),
                         ("file_received", "tatil.jpg", None))
        lan_event = json.loads(lan_peer.wait_messages(0, 1)[0])
        self.assertEqual(lan_event["data"]["path"], str(self.save_dir / "tatil.jpg"))

        # A resumable upload, start to finish.
        status, session = request(self.port, "POST", "/api/upload/session", SESSION_BODY,
                                  self.visitor(Origin=TUNNEL_ORIGIN, **JSON))
        self.assertEqual(status, 201, session)
        chunk = b"abcd"
        status, reply = request(self.port, "PUT", f"/api/upload/session/{session['id']}/chunk/0", chunk,
                                self.visitor(**{"X-Chunk-SHA256": hashlib.sha256(chunk).hexdigest()}))
        self.assertEqual(status, 200, reply)
        self.assertIsNone(reply["files"][0]["path"])
        status, state = request(self.port, "GET", f"/api/upload/session/{session['id']}", headers=self.visitor())
        self.assertEqual((status, state["complete"], state["file"]["path"]), (200, True, None))
        self.assertEqual((self.save_dir / "oturum.bin").read_bytes(), chunk)

        status, info = request(self.port, "GET", "/api/info", headers=self.visitor())
        self.assertEqual(status, 200)
        for key in ("primary_ip", "all_ips", "local_url", "save_dir"):
            with self.subTest(key=key):
                self.assertIn(key, info)
                self.assertIsNone(info[key])
        self.assertEqual(info["upload_url"], TUNNEL_ORIGIN + "/api/upload")
        self.assertEqual(info["total_files"], 2)
        status, files = request(self.port, "GET", "/api/files", headers=self.visitor())
        self.assertEqual(sorted(f["name"] for f in files["files"]), ["oturum.bin", "tatil.jpg"])
        self.assertTrue(all(f["path"] is None and f["size"] > 0 and f["timestamp"] for f in files["files"]))
        self.assertEqual(request(self.port, "GET", "/api/folder", headers=self.visitor()), (200, {"file_count": 2}))
        self.assertNotIn(str(self.install.home).encode(), json.dumps([info, files]).encode())

        for path in ("/api/open-folder", "/api/tunnel/toggle"):
            with self.subTest(path=path):
                status, reply = request(self.port, "POST", path, b"", self.visitor(Origin=TUNNEL_ORIGIN))
                self.assertEqual(status, 403, reply)
                self.assertIn("This cannot be done through the public tunnel", reply["detail"])
        self.assertFalse(self.opened.exists())
        _, info = request(self.port, "GET", "/api/info", headers={"Host": self.own()})
        self.assertTrue(info["tunnel_running"])
        self.assertEqual(info["save_dir"], str(self.save_dir))
        self.assertEqual(info["local_url"], f"http://{info['primary_ip']}:{self.port}")
        self.assertEqual(info["all_ips"][0], info["primary_ip"])

    def test_the_tunnels_https_origin_is_own_only_under_the_tunnel_host(self):
        for origin, status in ((TUNNEL_ORIGIN, 200), ("http://" + TUNNEL_HOST, 403), ("https://evil.example", 403),
                               (f"http://127.0.0.1:{self.port}", 403)):
            with self.subTest(origin=origin):
                code, reply = request(self.port, "POST", "/api/upload?filename=t.txt", b"t",
                                      self.visitor(Origin=origin))
                self.assertEqual(code, status, reply)


class FolderOpening(TrustTestCase):
    INTERVAL = 1.0
    limits = {"folder_opening_interval_ms": int(INTERVAL * 1000)}

    def opened_lines(self):
        return self.opened.read_text().splitlines() if self.opened.exists() else []

    def wait_opened_within(self, count, seconds):
        """Whether `count` windows have opened within `seconds` from now."""
        deadline = time.monotonic() + seconds
        while len(self.opened_lines()) < count:
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)
        return True

    def wait_opened(self, count):
        deadline = time.monotonic() + 5
        while len(self.opened_lines()) < count:
            self.assertLess(time.monotonic(), deadline, self.opened_lines())
            time.sleep(0.02)

    def test_many_calls_open_one_window_per_interval(self):
        first = time.monotonic()
        replies = [request(self.port, "POST", "/api/open-folder", b"", {"Host": self.own()}) for _ in range(20)]
        self.assertEqual(replies, [(200, {"status": "ok", "folder": str(self.save_dir)})] * 20)
        self.wait_opened(1)
        # Asked again and again until a second window opens: once the interval has passed, not before.
        deadline = time.monotonic() + 10
        while True:
            request(self.port, "POST", "/api/open-folder", b"", {"Host": self.own()})
            answered = time.monotonic()
            if self.wait_opened_within(2, 0.1):
                break
            self.assertLess(time.monotonic(), deadline, "no second window ever opened")
        self.assertGreaterEqual(answered - first, self.INTERVAL)
        self.assertEqual(self.opened_lines(), [str(self.save_dir)] * 2)


if __name__ == "__main__":
    unittest.main()
