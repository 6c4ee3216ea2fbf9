"""Both ways beside uploads: files the PC offers, downloaded by curl (whole, in ranges, resumed), texts
from the phones and from the PC, their live events, their limits and what a tunnel visitor may."""
import hashlib
import http.client
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

from test_trust import TUNNEL_HOST, TUNNEL_ORIGIN, TrustTestCase, request
from vyrel_harness import Install, LiveEventPeer, curl

SHARING_HOST = Path(os.environ.get("VYREL_SHARING_HOST",
                                   Path(__file__).resolve().parents[2] / "build" / "tests" / "vyrel_sharing_host"))
JSON = {"Content-Type": "application/json"}


def post_text(port, body, headers=JSON, source="127.0.0.1"):
    """(status, parsed reply) of POST /api/text with `body` (bytes, or an object sent as JSON)."""
    if not isinstance(body, bytes):
        body = json.dumps(body, ensure_ascii=False).encode()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=(source, 0))
    try:
        connection.request("POST", "/api/text", body=body, headers={"Host": f"127.0.0.1:{port}", **headers})
        response = connection.getresponse()
        return response.status, json.loads(response.read())
    finally:
        connection.close()


class SharingHost:
    """The window's stand-in (tests/tools/sharing_host.cpp) over an app folder: the program's own
    server, with the window's offers and texts asked for line by line."""

    def __init__(self, install):
        self.proc = subprocess.Popen([str(SHARING_HOST), str(install.bin_dir), str(install.home)],
                                     env=install.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
        self.lock = threading.Lock()
        self.port = self._line()["port"]

    def _line(self):
        """The next answer; the program's console lines ("[Vyrel Server] ...") are passed over."""
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("the sharing host ended")
            if line.startswith("{"):
                return json.loads(line)

    def ask(self, command):
        with self.lock:
            self.proc.stdin.write(command + "\n")
            self.proc.stdin.flush()
            return self._line()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=20)
        self.proc.stdout.close()


class SharingTestCase(unittest.TestCase):
    def setUp(self):
        self.install = Install()
        self.addCleanup(self.install.cleanup)
        self.install.settings_file.write_text(json.dumps({"play_sound": False, "notifications_enabled": False}))
        self.host = self.start_host()
        self.port = self.host.port
        self.files = Path(tempfile.mkdtemp(prefix="vyrel-offers-"))
        self.addCleanup(shutil.rmtree, self.files, True)

    def start_host(self):
        host = SharingHost(self.install)
        self.addCleanup(host.stop)
        return host

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def offer(self, name, content):
        path = self.files / name
        path.write_bytes(content)
        reply = self.host.ask(f"offer {path}")
        self.assertIn("offered", reply)
        return path, reply["offered"]


def headers_of(dump):
    """The last reply's head in a curl -D dump: (status, {lower-case name: value})."""
    head = dump.read_bytes().decode("latin-1").strip().split("\r\n\r\n")[-1].split("\r\n")
    fields = {}
    for line in head[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return int(head[0].split(" ")[1]), fields


class Downloads(SharingTestCase):
    def test_an_offered_file_downloads_whole_in_ranges_and_resumed(self):
        content = os.urandom(3 * 1024 * 1024 + 17)
        name = "Rapor ğüş \"son\" 1.pdf"
        _, offer = self.offer(name, content)
        status, listing = request(self.port, "GET", "/api/outbox", headers={"Host": f"127.0.0.1:{self.port}"})
        self.assertEqual(status, 200)
        self.assertEqual(listing["files"], [offer])
        self.assertEqual((offer["name"], offer["size"], offer["url"]), (name, len(content), f"/api/outbox/{offer['id']}"))

        dump = self.files / "head"
        status, body = curl("-D", dump, self.url(offer["url"]))
        code, head = headers_of(dump)
        self.assertEqual((status, code), (200, 200))
        self.assertEqual(body, content)
        self.assertEqual(head["content-length"], str(len(content)))
        self.assertEqual(head["accept-ranges"], "bytes")
        self.assertEqual(head["etag"], f'"{offer["id"]}"')
        self.assertEqual(head["content-type"], "application/octet-stream")  # a type the table does not know
        self.assertEqual(head["content-disposition"],
                         "attachment; filename=\"Rapor ___ _son_ 1.pdf\"; filename*=UTF-8''" +
                         urllib.parse.quote(name, safe="!#$&+-.^_`|~"))

        # A download cut off after its first megabyte, then resumed where the file on disk ends.
        partial = self.files / "partial"
        status, first = curl("-r", "0-1048575", self.url(offer["url"]))
        self.assertEqual(status, 206)
        self.assertEqual(first, content[:1048576])
        partial.write_bytes(first)
        subprocess.run(["curl", "-sS", "-f", "-o", partial, "-C", "-", "-D", dump, self.url(offer["url"])],
                       check=True, timeout=60)
        code, head = headers_of(dump)
        self.assertEqual(code, 206)
        self.assertEqual(head["content-range"], f"bytes 1048576-{len(content) - 1}/{len(content)}")
        self.assertEqual(partial.read_bytes(), content)

        size = len(content)
        for range_value, if_range, want_status, want_body in (
                ("bytes=-10", None, 206, content[-10:]),
                ("bytes=5-9", f'"{offer["id"]}"', 206, content[5:10]),
                ("bytes=5-9", '"another"', 200, content),  # another version: the whole file
                ("bytes=0-1,5-9", None, 200, content),  # several ranges are not served
                (f"bytes={size}-", None, 416, None),
                ("bytes=-0", None, 416, None)):
            with self.subTest(range=range_value, if_range=if_range):
                extra = ["-H", f"If-Range: {if_range}"] if if_range else []
                status, body = curl("-H", f"Range: {range_value}", *extra, "-D", dump, self.url(offer["url"]))
                self.assertEqual(status, want_status)
                if want_body is None:
                    self.assertEqual(headers_of(dump)[1]["content-range"], f"bytes */{size}")
                    self.assertIn("range", json.loads(body)["detail"])
                else:
                    self.assertEqual(body, want_body)

        status, _ = curl("-I", "-D", dump, self.url(offer["url"]))
        self.assertEqual((status, headers_of(dump)[1]["content-length"]), (200, str(size)))

    def test_a_changed_vanished_or_removed_offer_is_told(self):
        path, offer = self.offer("notlar.txt", b"first version")
        with path.open("ab") as f:
            f.write(b", and more")
        status, body = curl(self.url(offer["url"]))
        self.assertEqual(status, 409)
        self.assertIn("The file changed after it was offered", json.loads(body)["detail"])

        again = self.host.ask(f"offer {path}")["offered"]
        self.assertNotEqual(again["id"], offer["id"])
        self.assertEqual(curl(self.url(again["url"])), (200, b"first version, and more"))
        self.assertEqual(self.host.ask(f"offer {path}")["offered"], again, "an unchanged file keeps its offer")
        self.assertEqual(curl(self.url(offer["url"]))[0], 404)

        path.unlink()
        status, body = curl(self.url(again["url"]))
        self.assertEqual(status, 404)
        self.assertIn("The file is no longer on the PC", json.loads(body)["detail"])

        self.assertEqual(self.host.ask(f"remove {again['id']}"), {"removed": True})
        status, body = curl(self.url(again["url"]))
        self.assertEqual(status, 404)
        self.assertIn("This file is no longer offered", json.loads(body)["detail"])
        self.assertEqual(json.loads(curl(self.url("/api/outbox"))[1]), {"files": []})

        for refused, reason in ((self.files, "not a file"), (self.files / "none.txt", "not a file")):
            with self.subTest(path=refused):
                self.assertEqual(self.host.ask(f"offer {refused}"), {"refused": reason})


class Texts(SharingTestCase):
    def test_texts_travel_both_ways_and_every_page_hears_of_them(self):
        peer = LiveEventPeer(self.port, count=2)
        self.addCleanup(peer.stop)
        peer.wait_open()

        _, offer = self.offer("video.mp4", b"not really a video")
        removed = self.host.ask(f"remove {offer['id']}")
        said = self.host.ask("say https://example.com/yol?a=1")["said"]
        text = "Merhaba 👋 <b>kalın değil</b>\nikinci satır"
        status, reply = post_text(self.port, {"text": text})
        self.assertEqual(status, 200, reply)
        self.assertEqual((reply["text"]["text"], reply["text"]["from"], reply["text"]["is_link"]),
                         (text, "127.0.0.1", False))

        for conn in (0, 1):
            events = [json.loads(m) for m in peer.wait_messages(conn, 4)]
            self.assertEqual([e["event"] for e in events],
                             ["outbox_updated", "outbox_updated", "pc_text", "text_received"])
            self.assertEqual(events[0]["data"], {"files": [offer]})
            self.assertEqual(events[1]["data"], {"files": []})
            self.assertEqual(events[2]["data"], said)
            self.assertTrue(said["is_link"])
            self.assertEqual(events[3]["data"], reply["text"])
        self.assertEqual(removed, {"removed": True})

        self.assertEqual(self.host.ask("texts"), {"received": [reply["text"]]})
        status, texts = request(self.port, "GET", "/api/texts", headers={"Host": f"127.0.0.1:{self.port}"})
        self.assertEqual((status, texts), (200, {"from_pc": [said], "from_phones": [reply["text"]]}))

    def test_a_text_is_refused_with_its_reason(self):
        longest = "a" * 65536
        for body, headers, status, words in (
                ({"text": "x"}, {"Content-Type": "text/plain"}, 415, "application/json"),
                ({"text": "x"}, {}, 415, "application/json"),
                ({"text": "x"}, {"Content-Type": "application/json; charset=iso-8859-9"}, 415, "application/json"),
                (b'{"text": "\xff"}', JSON, 400, "UTF-8"),
                (b'{"text": ', JSON, 400, "JSON"),
                (["text"], JSON, 400, "JSON"),
                ({"message": "x"}, JSON, 400, "JSON"),
                ({"text": 5}, JSON, 400, "JSON"),
                ({"text": " \n\t"}, JSON, 400, "empty"),
                ({"text": longest + "a"}, JSON, 413, "64 KiB"),
                ({"text": "ç" * 32769}, JSON, 413, "64 KiB"),  # 65,538 bytes of UTF-8
                (json.dumps({"text": "x" * 500000}).encode(), JSON, 413, "too large")):
            with self.subTest(status=status, words=words, body=body[:40] if isinstance(body, bytes) else str(body)[:40]):
                got, reply = post_text(self.port, body, headers)
                self.assertEqual(got, status, reply)
                self.assertIn(words, reply["detail"])
        status, reply = post_text(self.port, {"text": longest}, {"Content-Type": "Application/JSON; charset=UTF-8"})
        self.assertEqual(status, 200, reply)
        self.assertEqual(self.host.ask("texts")["received"][0]["text"], longest)

    def test_a_peer_sends_at_most_thirty_texts_a_minute(self):
        for n in range(30):
            self.assertEqual(post_text(self.port, {"text": f"no {n}"}, source="127.0.0.2")[0], 200)
        status, reply = post_text(self.port, {"text": "one too many"}, source="127.0.0.2")
        self.assertEqual(status, 429, reply)
        self.assertIn("too many texts in a minute", reply["detail"])
        # Another device is not held up by this one.
        self.assertEqual(post_text(self.port, {"text": "from elsewhere"}, source="127.0.0.3")[0], 200)
        self.assertEqual(len(self.host.ask("texts")["received"]), 31)

    def test_the_last_fifty_texts_survive_a_restart(self):
        sent = []
        for source in ("127.0.0.4", "127.0.0.5"):
            for n in range(30):
                text = f"{source} no {n} ✓"
                self.assertEqual(post_text(self.port, {"text": text}, source=source)[0], 200)
                sent.append(text)
        kept = self.host.ask("texts")["received"]
        self.assertEqual([t["text"] for t in kept], sent[::-1][:50])
        self.host.stop()

        stored = json.loads((self.install.bin_dir / "vyrel_texts.json").read_text("utf-8"))
        self.assertEqual(stored["texts"], kept)
        self.assertFalse((self.install.bin_dir / "vyrel_texts.json.tmp").exists())
        self.host = self.start_host()
        self.assertEqual(self.host.ask("texts")["received"], kept)


class TunnelVisitors(TrustTestCase):
    """The real program with its tunnel up (the fake cloudflared): what a stranger may."""

    def setUp(self):
        super().setUp()
        status, _ = request(self.port, "POST", "/api/tunnel/toggle", b"", {"Host": self.own()})
        self.assertEqual(status, 200)
        deadline = time.monotonic() + 10
        while request(self.port, "GET", "/api/info", headers={"Host": self.own()})[1]["tunnel_url"] != TUNNEL_ORIGIN:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)

    def test_a_tunnel_visitor_may_send_a_text_but_sees_nothing_of_the_pc(self):
        visitor = {"Host": TUNNEL_HOST, "CF-Connecting-IP": "203.0.113.7"}
        stranger = LiveEventPeer(self.port, headers={**visitor, "Origin": TUNNEL_ORIGIN})
        self.addCleanup(stranger.stop)
        lan = LiveEventPeer(self.port)
        self.addCleanup(lan.stop)
        stranger.wait_open()
        lan.wait_open()

        for path in ("/api/outbox", "/api/outbox/0123456789abcdef01234567", "/api/texts"):
            with self.subTest(path=path):
                status, reply = request(self.port, "GET", path, headers=visitor)
                self.assertEqual(status, 403, reply)
                self.assertIn("This cannot be done through the public tunnel", reply["detail"])

        status, reply = request(self.port, "POST", "/api/text", json.dumps({"text": "uzaktan selam"}).encode(),
                                {**visitor, "Origin": TUNNEL_ORIGIN, **JSON})
        self.assertEqual(status, 200, reply)
        self.assertEqual(reply["text"]["from"], "tunnel 203.0.113.7")
        event = json.loads(lan.wait_messages(0, 1)[0])
        self.assertEqual((event["event"], event["data"]["text"]), ("text_received", "uzaktan selam"))
        stranger.drain(1)
        self.assertEqual(stranger.messages(0), [], "a tunnel page heard of a text")

        # A foreign page in the PC's browser sends nothing.
        status, _ = request(self.port, "POST", "/api/text", json.dumps({"text": "x"}).encode(),
                            {"Host": self.own(), "Origin": "https://evil.example", **JSON})
        self.assertEqual(status, 403)
        status, texts = request(self.port, "GET", "/api/texts", headers={"Host": self.own()})
        self.assertEqual([t["text"] for t in texts["from_phones"]], ["uzaktan selam"])


if __name__ == "__main__":
    unittest.main()
