"""The /ws live event channel, watched by real WebSocket clients (the npm `ws` package) during uploads."""
import json
import os
import shutil
import socket
import tempfile
import unittest
from pathlib import Path

from vyrel_harness import LiveEventPeer, VyrelTestCase, curl_json, wait_for_work_save

RECORD_KEYS = ["name", "original_name", "path", "size", "formatted_size", "speed", "category", "extension",
               "timestamp", "date"]
# Long enough for a stray message to show up on loopback; only ever spent where nothing should come.
QUIET = 0.5


class LiveEvents(VyrelTestCase):
    def setUp(self):
        super().setUp()
        self.running, self.port = self.start_serving()
        self.url = f"http://127.0.0.1:{self.port}/api/upload"
        self.scratch = Path(tempfile.mkdtemp(prefix="vyrel-src-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def peer(self, count):
        peer = LiveEventPeer(self.port, count)
        self.addCleanup(peer.stop)
        peer.wait_open()
        return peer

    def upload_raw(self, name, content=b"bytes"):
        body = self.scratch / "body.bin"
        body.write_bytes(content)
        status, reply = curl_json("--data-binary", f"@{body}", "-H", "Content-Type:", "-H", f"x-filename: {name}",
                                  self.url)
        self.assertEqual(status, 200, reply)
        return reply["files"]

    def upload_form(self, names):
        args = []
        for name in names:
            path = self.scratch / name
            path.write_bytes(os.urandom(100) + name.encode())
            args += ["-F", f"file=@{path}"]
        status, reply = curl_json(*args, self.url)
        self.assertEqual(status, 200, reply)
        return reply["files"]

    def events_of(self, peer, conn, n):
        """The first `n` messages on `conn`, each checked to be a "file_received" envelope; their records."""
        records = []
        for text in peer.wait_messages(conn, n)[:n]:
            envelope = json.loads(text)
            self.assertEqual(list(envelope), ["event", "data"])
            self.assertEqual(envelope["event"], "file_received")
            self.assertEqual(list(envelope["data"]), RECORD_KEYS)
            records.append(envelope["data"])
        return records

    def test_each_connection_gets_one_event_per_saved_file(self):
        self.upload_raw("before-anyone-listened.txt")
        peer = self.peer(2)
        peer.drain(QUIET)
        self.assertEqual([r for r in peer.seen if r["event"] == "message"], [], "nothing is sent on connect")

        saved = self.upload_form(["a.jpg", "b.pdf", "c.mov"]) + self.upload_raw("last.txt")
        for conn in (0, 1):
            self.assertEqual(self.events_of(peer, conn, 4), saved)
        peer.drain(QUIET)
        self.assertEqual([len(peer.messages(conn)) for conn in (0, 1)], [4, 4])

    def test_messages_from_the_page_are_ignored(self):
        peer = self.peer(1)
        # Sizes past 64 KiB too: however big, a page's message is read, dropped and never closes the channel.
        for text in ("hello", json.dumps({"event": "file_received", "data": {}}), "x" * 10000, "",
                     "y" * (64 * 1024 + 1), "z" * (3 * 1024 * 1024)):
            peer.send(0, text)
        saved = self.upload_raw("after-chatter.txt")
        self.assertEqual(self.events_of(peer, 0, 1), saved)
        peer.drain(QUIET)
        self.assertEqual(peer.events(0, "close"), [])
        self.assertEqual(len(peer.messages(0)), 1)

    def test_a_page_that_goes_away_does_not_stop_the_others(self):
        peer = self.peer(3)
        peer.command("terminate", 1)  # gone without a close handshake
        first = self.upload_raw("first.txt")
        peer.command("close", 2)
        peer.next_report(lambda r: r["conn"] == 2 and r["event"] == "close")
        second = self.upload_raw("second.txt")
        self.assertEqual(self.events_of(peer, 0, 2), first + second)
        self.assertEqual(peer.messages(1), [])
        self.assertLessEqual(len(peer.messages(2)), 1)
        # A new page joins the survivors.
        late = self.peer(1)
        third = self.upload_raw("third.txt")
        self.assertEqual(self.events_of(late, 0, 1), third)
        self.assertEqual(self.events_of(peer, 0, 3), first + second + third)

    def test_upload_cut_off_mid_body_is_not_announced(self):
        peer = self.peer(1)
        sent = os.urandom(200_000)
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nx-filename: broken.mov\r\n"
                         b"Content-Length: 5000000\r\n\r\n" + sent)
            wait_for_work_save(self.running.install.default_save_dir, len(sent))
        self.running.wait_for_line(lambda line: line.startswith("[Vyrel Server] POST /api/upload: broken.mov kaydedilemedi"))
        # A short file is not a received one: the next upload's event is the page's first.
        saved = self.upload_raw("kept.txt")
        self.assertEqual(self.events_of(peer, 0, 1), saved)

    def test_failed_save_is_not_announced(self):
        peer = self.peer(1)
        save_dir = self.install.default_save_dir
        save_dir.rmdir()
        save_dir.write_bytes(b"not a folder")
        status, reply = curl_json("--data-binary", "lost", "-H", "x-filename: lost.txt", self.url)
        self.assertEqual(status, 500, reply)
        save_dir.unlink()
        saved = self.upload_raw("kept.txt")
        self.assertEqual(self.events_of(peer, 0, 1), saved)
        peer.drain(QUIET)
        self.assertEqual(len(peer.messages(0)), 1)


if __name__ == "__main__":
    unittest.main()
