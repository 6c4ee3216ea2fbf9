"""Requests no honest client sends, written byte for byte on a raw socket: each gets a clear 4xx, writes
nothing, leaves no temporary file, and the server goes on serving."""
import json
import os
import shutil
import socket
import tempfile
import unittest
from pathlib import Path

from vyrel_harness import VyrelTestCase, curl_json, saved_names


def exchange(port, data, timeout=15):
    """Sends `data`, closes the sending side and reads until the server closes: the replies' statuses and
    bodies, in order."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        try:
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server may refuse before it has read everything; its reply is still there
        received = b""
        while True:
            try:
                more = sock.recv(65536)
            except ConnectionResetError:
                break
            if not more:
                break
            received += more
    return parse_replies(received)


def parse_replies(data):
    replies = []
    while data:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            raise AssertionError(f"incomplete reply: {data[:200]!r}")
        lines = head.decode("latin-1").split("\r\n")
        length = next((int(line.split(":", 1)[1]) for line in lines if line.lower().startswith("content-length:")), 0)
        replies.append((int(lines[0].split()[1]), rest[:length]))
        data = rest[length:]
    return replies


def request(head, body=b""):
    return head.replace("\n", "\r\n").encode() + b"\r\n" + body


UPLOAD = "POST /api/upload HTTP/1.1\nHost: 127.0.0.1\nx-filename: smuggled.txt\n"


class BadInput(VyrelTestCase):
    def setUp(self):
        super().setUp()
        self.tmp = Path(tempfile.mkdtemp(prefix="vyrel-tmpdir-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.install.settings_file.write_text(json.dumps({"play_sound": False, "notifications_enabled": False}))
        self.running, self.port = self.start_serving(TMPDIR=str(self.tmp))
        self.save_dir = self.install.default_save_dir

    def saved(self):
        return saved_names(self.save_dir)

    def assert_serving(self):
        status, reply = curl_json("-H", "Content-Type:", "-H", "x-filename: still-alive.txt", "--data-binary", "ok",
                                  f"http://127.0.0.1:{self.port}/api/upload")
        self.assertEqual(status, 200, reply)
        (self.save_dir / "still-alive.txt").unlink()

    def assert_refused(self, data, status):
        replies = exchange(self.port, data)
        self.assertEqual([code for code, _ in replies], [status], replies)
        detail = json.loads(replies[0][1])
        self.assertEqual(list(detail), ["detail"])
        self.assertTrue(detail["detail"])
        self.assertEqual(self.saved(), [])
        self.assertEqual(os.listdir(self.tmp), [])
        self.assert_serving()

    def test_oversized_headers(self):
        cases = [
            ("one huge header", request(UPLOAD + "X-Big: " + "a" * 20000 + "\nContent-Length: 2\n", b"hi")),
            ("many headers", request(UPLOAD + "".join(f"X-H{i}: {'v' * 40}\n" for i in range(500))
                                     + "Content-Length: 2\n", b"hi")),
            ("huge target", request("POST /api/upload?filename=" + "n" * 17000 + " HTTP/1.1\nHost: 127.0.0.1\n"
                                    "Content-Length: 2\n", b"hi")),
        ]
        for label, data in cases:
            with self.subTest(label):
                self.assert_refused(data, 431)

    def test_malformed_request_heads(self):
        cases = [
            ("bad percent-encoding in the query", "POST /api/upload?filename=%zz.txt HTTP/1.1\nHost: 127.0.0.1\n"
                                                  "Content-Length: 2\n"),
            ("percent sign cut short", "POST /api/upload?filename=a% HTTP/1.1\nHost: 127.0.0.1\nContent-Length: 2\n"),
            ("bad percent-encoding in the path", "POST /api/%G0upload HTTP/1.1\nHost: 127.0.0.1\nContent-Length: 2\n"),
            ("absolute-form target", "POST http://x/api/upload HTTP/1.1\nHost: 127.0.0.1\nContent-Length: 2\n"),
            ("target with a space", "POST /api/up load HTTP/1.1\nHost: 127.0.0.1\nContent-Length: 2\n"),
            ("unknown HTTP version", "POST /api/upload HTTP/2.0\nHost: 127.0.0.1\nContent-Length: 2\n"),
            ("no version", "POST /api/upload\nHost: 127.0.0.1\nContent-Length: 2\n"),
            ("header without a colon", UPLOAD + "Content-Length: 2\nBroken header line\n"),
            ("space before the colon", UPLOAD + "Content-Length : 2\n"),
            ("NUL in a header value", UPLOAD + "Content-Length: 2\nX-Note: a\x00b\n"),
        ]
        for label, head in cases:
            with self.subTest(label):
                self.assert_refused(request(head, b"hi"), 400)

    def test_body_framing_that_cannot_be_trusted(self):
        chunked_body = b"5\r\nhello\r\n0\r\n\r\n"
        cases = [
            ("length then chunked", UPLOAD + "Content-Length: 15\nTransfer-Encoding: chunked\n", chunked_body),
            ("chunked then length", UPLOAD + "Transfer-Encoding: chunked\nContent-Length: 15\n", chunked_body),
            ("chunked twice", UPLOAD + "Transfer-Encoding: chunked\nTransfer-Encoding: chunked\n", chunked_body),
            ("coding that is not chunked", UPLOAD + "Transfer-Encoding: gzip\n", b"hello"),
            ("coding that is not chunked, with a length", UPLOAD + "Transfer-Encoding: gzip\nContent-Length: 5\n",
             b"hello"),
            ("chunked not last", UPLOAD + "Transfer-Encoding: chunked, gzip\n", chunked_body),
            ("two different lengths", UPLOAD + "Content-Length: 5\nContent-Length: 6\n", b"hello!"),
            ("length list that disagrees", UPLOAD + "Content-Length: 5, 6\n", b"hello!"),
            ("negative length", UPLOAD + "Content-Length: -5\n", b"hello"),
            ("length that is not a number", UPLOAD + "Content-Length: five\n", b"hello"),
            ("length beyond 64 bits", UPLOAD + "Content-Length: 99999999999999999999999\n", b"hello"),
        ]
        for label, head, body in cases:
            with self.subTest(label):
                self.assert_refused(request(head, body), 400)

    def test_bytes_beyond_the_length_are_not_a_second_upload(self):
        # The declared length ends the upload; what follows is not a request and ends the connection.
        data = request(UPLOAD + "Content-Length: 5\n", b"hello" + b"GARBAGE /x\r\n\r\n")
        replies = exchange(self.port, data)
        self.assertEqual([code for code, _ in replies], [200, 400], replies)
        (record,) = json.loads(replies[0][1])["files"]
        self.assertEqual((record["name"], record["size"]), ("smuggled.txt", 5))
        self.assertEqual(self.saved(), ["smuggled.txt"])
        self.assertEqual((self.save_dir / "smuggled.txt").read_bytes(), b"hello")
        self.assert_serving()

    def test_broken_chunk_framing_is_refused_and_records_nothing(self):
        status, reply = curl_json("-H", "Content-Type:", "-H", "x-filename: first.txt", "--data-binary", "1",
                                  f"http://127.0.0.1:{self.port}/api/upload")
        self.assertEqual(status, 200, reply)
        cases = [
            ("chunk size that is not hex", b"zz\r\nhello\r\n0\r\n\r\n"),
            ("chunk longer than its size", b"2\r\nhello\r\n0\r\n\r\n"),
            ("chunk size beyond 64 bits", b"fffffffffffffffffffff\r\nhello\r\n0\r\n\r\n"),
        ]
        for label, body in cases:
            with self.subTest(label):
                replies = exchange(self.port, request(UPLOAD + "Transfer-Encoding: chunked\n", body))
                self.assertEqual([code for code, _ in replies], [400], replies)
                self.assertEqual(list(json.loads(replies[0][1])), ["detail"])
                # Like every failed save, it leaves nothing behind.
                self.assertEqual(self.saved(), ["first.txt"])
                self.assertEqual(os.listdir(self.tmp), [])
        # The received list still holds only the one file that arrived whole.
        status, reply = curl_json(f"http://127.0.0.1:{self.port}/api/files")
        self.assertEqual(status, 200, reply)
        self.assertEqual([record["name"] for record in reply["files"]], ["first.txt"])
        self.assert_serving()

    def test_huge_numbers_of_form_parts(self):
        for count in (1001, 100_000):
            with self.subTest(parts=count):
                part = b'--B\r\nContent-Disposition: form-data; name="f"; filename="p.txt"\r\n\r\nx\r\n'
                body = part * count + b"--B--\r\n"
                head = ("POST /api/upload HTTP/1.1\nHost: 127.0.0.1\nContent-Type: multipart/form-data; boundary=B\n"
                        f"Content-Length: {len(body)}\n")
                self.assert_refused(request(head, body), 400)

    def test_names_that_are_not_utf8_are_saved_under_a_valid_name(self):
        # A name is the user's file, not a request fault: it is repaired, never refused.
        form = (b'--B\r\nContent-Disposition: form-data; name="file"; filename="\xff\xfe form.txt"\r\n\r\n'
                b"form\r\n--B--\r\n")
        cases = [
            ("query", request("POST /api/upload?filename=%FF%FEquery%C3.txt HTTP/1.1\nHost: 127.0.0.1\n"
                              "Content-Length: 5\n", b"query")),
            ("header", b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nx-filename: \xc3\x28header\xed\xa0\x80.txt\r\n"
                       b"Content-Length: 6\r\n\r\nheader"),
            ("form", request("POST /api/upload HTTP/1.1\nHost: 127.0.0.1\nContent-Type: multipart/form-data; boundary=B\n"
                             f"Content-Length: {len(form)}\n", form)),
        ]
        for label, data in cases:
            with self.subTest(label):
                replies = exchange(self.port, data)
                self.assertEqual([code for code, _ in replies], [200], replies)
                (record,) = json.loads(replies[0][1].decode("utf-8"))["files"]
                self.assertTrue(record["name"].endswith(".txt"), record)
                self.assertEqual(self.saved(), [record["name"]])
                self.assertEqual((self.save_dir / record["name"]).read_bytes(), label.encode())
                (self.save_dir / record["name"]).unlink()


if __name__ == "__main__":
    unittest.main()
