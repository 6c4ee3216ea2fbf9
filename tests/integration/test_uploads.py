"""POST /api/upload from real clients: curl forms and raw bodies, broken and concurrent uploads, big files."""
import concurrent.futures
import datetime
import hashlib
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

from vyrel_harness import (WORK_FOLDER, VyrelTestCase, assert_peak_rss_below, curl, curl_json, read_reply,
                            saved_names, server_thread_of, trace_program, wait_for_work_save, wait_until, work_saves)

RECORD_KEYS = ["name", "original_name", "path", "size", "formatted_size", "speed", "category", "extension",
               "timestamp", "date"]
SPEED = re.compile(r"^\d+\.\d MB/s$")
CLOCK = re.compile(r"^\d\d:\d\d:\d\d$")
GIB = 1 << 30
PEAK_RSS_LIMIT_KIB = 64 * 1024


def saved_message(n):
    return f"{n} dosya başarıyla bilgisayara kaydedildi."


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


def write_random_file(path, size):
    """Incompressible content, hashed while it is written; returns the SHA-256."""
    digest = hashlib.sha256()
    block_size = 4 << 20
    with open(path, "wb") as f:
        left = size
        while left > 0:
            block = os.urandom(min(block_size, left))
            digest.update(block)
            f.write(block)
            left -= len(block)
    return digest.hexdigest()


class UploadTestCase(VyrelTestCase):
    """A running program, its save folder and a scratch folder for the files a test sends."""

    # A private TMPDIR for the server, so that every temporary file it leaves behind is seen.
    private_tmpdir = False

    def setUp(self):
        super().setUp()
        env = {}
        if self.private_tmpdir:
            self.tmp = Path(tempfile.mkdtemp(prefix="vyrel-tmpdir-"))
            self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
            env["TMPDIR"] = str(self.tmp)
            # The sound client keeps a runtime folder in TMPDIR.
            self.install.settings_file.write_text(json.dumps({"play_sound": False}))
        self.running, self.port = self.start_serving(**env)
        self.url = f"http://127.0.0.1:{self.port}/api/upload"
        self.save_dir = self.install.default_save_dir
        self.scratch = Path(tempfile.mkdtemp(prefix="vyrel-src-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def source(self, name, content):
        path = self.scratch / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        return path

    def saved(self):
        return saved_names(self.save_dir)

    def assert_success(self, status, reply, n):
        self.assertEqual(status, 200, reply)
        self.assertEqual(list(reply), ["status", "message", "files"])
        self.assertEqual(reply["status"], "success")
        self.assertEqual(reply["message"], saved_message(n))
        self.assertEqual(len(reply["files"]), n)
        for record in reply["files"]:
            self.assertEqual(list(record), RECORD_KEYS)
        return reply["files"]

    def assert_saved_as(self, record, content):
        path = self.save_dir / record["name"]
        self.assertEqual(record["path"], str(path))
        self.assertEqual(record["size"], len(content))
        self.assertEqual(path.read_bytes(), content)

    def assert_serving(self):
        status, reply = curl_json("-H", "Content-Type:", "-H", "x-filename: still-alive.txt",
                                  "--data-binary", "ok", self.url)
        self.assert_success(status, reply, 1)


class MultipartForms(UploadTestCase):
    def test_text_fields_only_or_no_parts_save_nothing(self):
        status, reply = curl_json("-F", "note=hello", "-F", "other=world", self.url)
        self.assertEqual(self.assert_success(status, reply, 0), [])
        # A well-formed form with no part at all.
        status, _, body = self.running.request(self.port, "POST", "/api/upload", body=b"--XyZ--\r\n",
                                               headers={"Content-Type": "multipart/form-data; boundary=XyZ"})
        self.assertEqual(self.assert_success(status, json.loads(body), 0), [])
        # No bytes at all is an empty form too, not a malformed one.
        status, _, body = self.running.request(self.port, "POST", "/api/upload", body=b"",
                                               headers={"Content-Type": "multipart/form-data; boundary=XyZ"})
        self.assertEqual(self.assert_success(status, json.loads(body), 0), [])
        self.assertEqual(self.saved(), [])

    def test_one_file_reply_is_exact(self):
        content = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 8 + b"\r\n--not-a-boundary\r\n"
        photo = self.source("IMG_0042.JPG", content)
        day_before = datetime.datetime.now()
        status, reply = curl_json("-F", f"file=@{photo};type=image/jpeg", self.url)
        day_after = datetime.datetime.now()
        (record,) = self.assert_success(status, reply, 1)
        self.assert_saved_as(record, content)
        self.assertEqual(record["name"], "IMG_0042.JPG")
        self.assertEqual(record["original_name"], "IMG_0042.JPG")
        self.assertEqual(record["formatted_size"], "2.0 KB")
        self.assertRegex(record["speed"], SPEED)
        self.assertEqual(record["category"], "photo")
        self.assertEqual(record["extension"], ".jpg")
        self.assertRegex(record["timestamp"], CLOCK)
        self.assertIn(record["date"], {day_before.strftime("%d.%m.%Y"), day_after.strftime("%d.%m.%Y")})
        self.assertEqual(self.saved(), ["IMG_0042.JPG"])

    def test_many_files_are_all_saved_in_order(self):
        contents = {f"file{i}.bin": os.urandom(1000 * i + 1) for i in range(1, 7)}
        # One part beyond the form parser's in-memory threshold goes through its temporary storage.
        contents["large.mov"] = os.urandom(3 * 1024 * 1024 + 17)
        args = []
        for name, content in contents.items():
            args += ["-F", f"file=@{self.source(name, content)}"]
        status, reply = curl_json(*args, self.url)
        records = self.assert_success(status, reply, len(contents))
        self.assertEqual([r["name"] for r in records], list(contents))
        for record, content in zip(records, contents.values()):
            self.assert_saved_as(record, content)
        self.assertEqual(records[-1]["category"], "video")
        self.assertEqual(records[-1]["formatted_size"], "3.0 MB")

    def test_field_order_a_b_a_saves_both_a_first(self):
        one, two, three = self.source("one.txt", b"1"), self.source("two.txt", b"22"), self.source("three.txt", b"333")
        status, reply = curl_json("-F", f"a=@{one}", "-F", f"b=@{two}", "-F", f"a=@{three}",
                                  "-F", "note=text fields are skipped", self.url)
        records = self.assert_success(status, reply, 3)
        self.assertEqual([r["name"] for r in records], ["one.txt", "three.txt", "two.txt"])
        self.assertEqual([r["size"] for r in records], [1, 3, 2])

    def test_empty_part_file_name_is_saved_as_dosya(self):
        cases = [
            # (curl type, saved name)
            ("application/octet-stream", "dosya"),
            ("image/png", "dosya.png"),
        ]
        for content_type, expected in cases:
            with self.subTest(content_type=content_type):
                src = self.source("whatever.bin", b"nameless " + content_type.encode())
                status, reply = curl_json("-F", f"file=@{src};filename=;type={content_type}", self.url)
                (record,) = self.assert_success(status, reply, 1)
                self.assertEqual(record["name"], expected)
                self.assertEqual(record["original_name"], "dosya")
                self.assert_saved_as(record, src.read_bytes())

    def test_same_name_twice_in_one_form_is_numbered(self):
        first, second = b"first heic", b"second heic!"
        a = self.source("a/IMG_0001.HEIC", first)
        b = self.source("b/IMG_0001.HEIC", second)
        status, reply = curl_json("-F", f"file=@{a}", "-F", f"file=@{b}", self.url)
        records = self.assert_success(status, reply, 2)
        self.assertEqual([r["name"] for r in records], ["IMG_0001.HEIC", "IMG_0001_1.HEIC"])
        self.assertEqual([r["original_name"] for r in records], ["IMG_0001.HEIC"] * 2)
        self.assertEqual({r["extension"] for r in records}, {".heic"})
        self.assert_saved_as(records[0], first)
        self.assert_saved_as(records[1], second)

    def test_a_form_keeps_its_work_area_while_other_saves_end_and_it_goes_once_unused(self):
        # The form's part is still in memory (no file of its own in the work area yet) when a raw upload
        # ends, leaving the work area empty; the part then grows past what is kept in memory.
        content = os.urandom(3 * 1024 * 1024)
        head = b'--B\r\nContent-Disposition: form-data; name="file"; filename="later.bin"\r\n\r\n'
        tail = b"\r\n--B--\r\n"
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Content-Type: multipart/form-data; boundary=B\r\n"
                         b"Content-Length: %d\r\n\r\n" % (len(head) + len(content) + len(tail)) + head + content[:1000])
            wait_until(lambda: (self.save_dir / WORK_FOLDER).is_dir(), what="the form's work area")
            status, reply = curl_json("-H", "Content-Type:", "-H", "x-filename: quick.txt", "--data-binary", "ok",
                                      self.url)
            self.assert_success(status, reply, 1)
            sock.sendall(content[1000:] + tail)
            status, body = read_reply(sock)
        (record,) = self.assert_success(status, json.loads(body), 1)
        self.assert_saved_as(record, content)
        # Kept for a moment after the last save, then removed: the folder is left as the user had it.
        wait_until(lambda: not (self.save_dir / WORK_FOLDER).exists(), timeout=30, what="the work area to go")
        self.assertEqual(sorted(p.name for p in self.save_dir.iterdir()), ["later.bin", "quick.txt"])

    def test_expect_100_continue_is_answered(self):
        content = os.urandom(5 * 1024 * 1024)
        src = self.source("clip.mp4", content)
        result_dir = self.scratch / "out"
        result_dir.mkdir()
        for form in (True, False):
            with self.subTest(form=form):
                upload = ["-F", f"file=@{src}"] if form else ["-T", str(src), "-X", "POST", "-H", "Content-Type:",
                                                              "-H", "x-filename: clip.mp4"]
                args = ["-v", "-H", "Expect: 100-continue", *upload, self.url]
                trace = result_dir / "trace.txt"
                status, body = curl("--stderr", trace, *args)
                self.assertIn("HTTP/1.1 100 Continue", trace.read_text(errors="replace"))
                (record,) = self.assert_success(status, json.loads(body), 1)
                self.assert_saved_as(record, content)


class RawBodies(UploadTestCase):
    def raw(self, content=b"raw bytes", query="", headers=(), content_type=None):
        args = ["--data-binary", f"@{self.source('body.bin', content)}"]
        # curl would otherwise label the body a urlencoded form.
        args += ["-H", f"Content-Type: {content_type}" if content_type else "Content-Type:"]
        for header in headers:
            args += ["-H", header]
        status, reply = curl_json(*args, self.url + query)
        (record,) = self.assert_success(status, reply, 1)
        self.assert_saved_as(record, content)
        return record

    def test_name_choice(self):
        cases = [
            # (query, headers, saved name, original name)
            ("?filename=IMG_1.HEIC", ["x-filename: other.bin", "x-file-name: third.bin"], "IMG_1.HEIC", "IMG_1.HEIC"),
            ("?filename=", ["x-filename: other.bin"], "other.bin", "other.bin"),
            ("", ["x-filename: other.bin", "x-file-name: third.bin"], "other.bin", "other.bin"),
            ("", ["X-FileName: cased.bin"], "cased.bin", "cased.bin"),
            ("", ["x-file-name: third.bin"], "third.bin", "third.bin"),
            ("?filename=", ["x-filename;", "x-file-name: third.bin"], "third.bin", "third.bin"),
            ("", [], "iphone_aktarim", "iphone_aktarim"),
            ("?filename=folder/sub/pic.png", [], "pic.png", "folder/sub/pic.png"),
            ("", ["x-filename: folder/sub/pic.png"], "pic.png", "folder/sub/pic.png"),
            ("?filename=%C3%87i%C3%A7ek%20%C5%9Fi%C5%9Fe%20%F0%9F%8C%B8.jpg", [],
             "Çiçek şişe 🌸.jpg", "Çiçek şişe 🌸.jpg"),
        ]
        for query, headers, name, original in cases:
            with self.subTest(query=query, headers=headers):
                record = self.raw(b"body for " + name.encode(), query, headers)
                self.assertEqual((record["name"], record["original_name"]), (name, original))
                os.remove(record["path"])

    def test_a_number_freed_by_another_program_is_used_again(self):
        names = [self.raw(b"photo %d" % i, "?filename=G.jpg")["name"] for i in range(3)]
        self.assertEqual(names, ["G.jpg", "G_1.jpg", "G_2.jpg"])
        (self.save_dir / "G_1.jpg").unlink()  # the user tidies up in the file manager
        self.assertEqual([self.raw(b"again %d" % i, "?filename=G.jpg")["name"] for i in range(2)],
                         ["G_1.jpg", "G_3.jpg"])
        self.assertEqual(self.saved(), ["G.jpg", "G_1.jpg", "G_2.jpg", "G_3.jpg"])

    def test_the_work_folder_name_is_never_given_to_an_upload(self):
        # The resumable uploads' work folder keeps its name, in whatever case an upload asks for it.
        for asked in (".vyrel-work", ".VYREL-WORK", ".Vyrel-Work"):
            with self.subTest(asked=asked):
                self.assertEqual(self.raw(b"not the work folder", "?filename=" + asked)["name"], asked + "_1")
        self.assertEqual(self.saved(), sorted([".vyrel-work_1", ".VYREL-WORK_1", ".Vyrel-Work_1"]))

    def test_utf8_name_in_header(self):
        name = "Fotoğraf çekimi Ğüşiöç 📷.HEIC"
        args = ["--data-binary", "heic bytes", "-H", "Content-Type:", "-H", f"x-filename: {name}", self.url]
        status, reply = curl_json(*args)
        (record,) = self.assert_success(status, reply, 1)
        self.assertEqual((record["name"], record["original_name"]), (name, name))
        self.assertEqual(record["category"], "photo")
        self.assertEqual((self.save_dir / name).read_bytes(), b"heic bytes")

    def test_name_that_is_not_utf8_still_saves(self):
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nx-filename: caf\xe9 ol\xc3\xa9.txt\r\n"
                         b"Content-Length: 3\r\n\r\nabc")
            status, body = read_reply(sock)
        (record,) = self.assert_success(status, json.loads(body.decode("utf-8")), 1)
        self.assertTrue(record["name"].endswith(" olé.txt"), record["name"])
        self.assert_saved_as(record, b"abc")

    def test_pipelined_uploads_on_one_connection_keep_their_own_bytes(self):
        # The second request follows the first body in the same write: the first file ends at its
        # declared length, and what comes after it is read as the next request.
        first, second = os.urandom(700_000), b"tail"
        request = (b"POST /api/upload?filename=first.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n"
                   % len(first) + first +
                   b"POST /api/upload?filename=second.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                   b"Content-Length: %d\r\n\r\n" % len(second) + second)
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as sock:
            sock.sendall(request)
            data = b""
            while more := sock.recv(65536):
                data += more
        replies = []
        while data:
            head, _, rest = data.partition(b"\r\n\r\n")
            length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1))
            replies.append((int(head.split()[1]), json.loads(rest[:length])))
            data = rest[length:]
        self.assertEqual(len(replies), 2)
        for (status, reply), content in zip(replies, (first, second)):
            (record,) = self.assert_success(status, reply, 1)
            self.assert_saved_as(record, content)

    def test_chunked_body(self):
        content = os.urandom(3 * 1024 * 1024 + 3)
        src = self.source("stream.mp4", content)
        with open(src, "rb") as stdin:
            result = subprocess.run(["curl", "-sS", "-T", "-", "-X", "POST", "-H", "x-filename: stream.mp4",
                                     "-H", "Content-Type: video/mp4", self.url], stdin=stdin,
                                    capture_output=True, timeout=60)
        (record,) = self.assert_success(200, json.loads(result.stdout), 1)
        self.assert_saved_as(record, content)

    def test_content_type_guess(self):
        cases = [
            # (name header, content type, saved name)
            (None, "image/jpeg", "iphone_aktarim.jpg"),
            (None, "video/quicktime", "iphone_aktarim.mov"),
            (None, None, "iphone_aktarim"),
            (None, "application/octet-stream", "iphone_aktarim"),
            ("x-filename: shot", "image/png", "shot.png"),
            ("x-filename: shot.dat", "image/png", "shot.dat"),
        ]
        for header, content_type, expected in cases:
            with self.subTest(header=header, content_type=content_type):
                record = self.raw(b"typed", headers=[header] if header else [], content_type=content_type)
                self.assertEqual(record["name"], expected)
                self.assertEqual(record["original_name"], (header or "x: iphone_aktarim").split(": ")[1])
                os.remove(record["path"])

    def test_empty_body_gives_an_empty_file(self):
        record = self.raw(b"", headers=["x-filename: empty.txt"])
        self.assertEqual((record["size"], record["formatted_size"], record["speed"]), (0, "0 B", "0.0 MB/s"))
        self.assertEqual(record["category"], "document")
        self.assertEqual((self.save_dir / "empty.txt").stat().st_size, 0)

    def test_upload_cut_off_mid_body_is_a_failed_save_not_a_received_file(self):
        sent = os.urandom(300_000)
        framings = [("length", b"Content-Length: 10000000\r\n\r\n" + sent),
                    ("chunked", b"Transfer-Encoding: chunked\r\n\r\n%x\r\n" % len(sent) + sent + b"\r\n")]
        for framing, rest in framings:
            with self.subTest(framing=framing):
                name = f"partial-{framing}.mov"
                with socket.create_connection(("127.0.0.1", self.port)) as sock:
                    sock.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nx-filename: %s\r\n" % name.encode()
                                 + rest)
                    # Written under a work name while it arrives, never under its own.
                    work = wait_for_work_save(self.save_dir, len(sent))
                    self.assertEqual(work.read_bytes(), sent)
                    self.assertFalse((self.save_dir / name).exists())
                # The server sees the break only now: a failed save, told on the console, not a file
                # received (no record, no event), and nothing of it stays.
                self.running.wait_for_line(
                    lambda line: line == f"[Vyrel Server] POST /api/upload: {name} kaydedilemedi: reading the "
                                         "upload failed: the connection broke off before the end of the body")
                wait_until(lambda: not work.exists(), what="the cut-off save's work file to go")
        self.assert_serving()
        status, reply = curl_json(f"http://127.0.0.1:{self.port}/api/files")
        self.assertEqual([record["name"] for record in reply["files"]], ["still-alive.txt"])
        self.assertEqual(self.saved(), ["still-alive.txt"])

    def test_concurrent_uploads_of_one_name_never_overwrite(self):
        first, second = os.urandom(3 * 1024 * 1024), os.urandom(2 * 1024 * 1024 + 5)
        socks = [socket.create_connection(("127.0.0.1", self.port)) for _ in range(2)]
        try:
            for started, (sock, content) in enumerate(((socks[0], first), (socks[1], second)), start=1):
                sock.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/jpeg\r\n"
                             b"x-filename: same.jpg\r\nContent-Length: %d\r\n\r\n" % len(content) + content[:1000])
                # Each save has made its work file before the next upload starts; both then stay open at once.
                wait_until(lambda: len(work_saves(self.save_dir)) == started, what=f"save {started} to start")
            # Bodies interleaved, a piece of each in turn.
            step = 256 * 1024
            for offset in range(1000, max(len(first), len(second)), step):
                for sock, content in ((socks[0], first), (socks[1], second)):
                    if offset < len(content):
                        sock.sendall(content[offset:offset + step])
            replies = [read_reply(sock) for sock in socks]
        finally:
            for sock in socks:
                sock.close()
        # The name goes to whichever is whole first; each keeps its own bytes.
        names = []
        for (status, body), content in zip(replies, (first, second)):
            (record,) = self.assert_success(status, json.loads(body), 1)
            self.assertEqual(record["original_name"], "same.jpg")
            self.assert_saved_as(record, content)
            names.append(record["name"])
        self.assertEqual(sorted(names), ["same.jpg", "same_1.jpg"])
        self.assertEqual(self.saved(), ["same.jpg", "same_1.jpg"])


class MalformedForms(UploadTestCase):
    private_tmpdir = True

    def post(self, content_type, body):
        status, _, reply = self.running.request(self.port, "POST", "/api/upload", body=body,
                                                headers={"Content-Type": content_type})
        return status, json.loads(reply)

    def test_malformed_forms_are_refused_and_leave_nothing_behind(self):
        big = os.urandom(2 * 1024 * 1024)  # beyond the in-memory threshold: spilled to a temporary file
        part = (b'--B\r\nContent-Disposition: form-data; name="file"; filename="a.jpg"\r\n'
                b"Content-Type: image/jpeg\r\n\r\n" + big)
        good = b'\r\n--B\r\nContent-Disposition: form-data; name="file"; filename="b.txt"\r\n\r\nfine\r\n'
        cases = [
            ("no boundary parameter", "multipart/form-data", part + b"\r\n--B--\r\n"),
            ("boundary too long", "multipart/form-data; boundary=" + "x" * 71, part + b"\r\n--B--\r\n"),
            ("body without the boundary", "multipart/form-data; boundary=Other", part + b"\r\n--B--\r\n"),
            ("missing close delimiter", "multipart/form-data; boundary=B", part + good),
            ("truncated inside a part", "multipart/form-data; boundary=B", part[:-1000]),
            ("garbage after a delimiter", "multipart/form-data; boundary=B", part + b"\r\n--Bxx\r\n"),
            ("huge part header", "multipart/form-data; boundary=B",
             part + b"\r\n--B\r\nContent-Disposition: form-data; name=\"x\"; filename=\"" + b"n" * 20000
             + b'"\r\n\r\ndata\r\n--B--\r\n'),
            ("part without disposition", "multipart/form-data; boundary=B",
             part + b"\r\n--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--\r\n"),
        ]
        for label, content_type, body in cases:
            with self.subTest(label):
                status, reply = self.post(content_type, body)
                self.assertEqual(status, 400, reply)
                self.assertEqual(list(reply), ["detail"])
                self.assertIsInstance(reply["detail"], str)
                self.assertTrue(reply["detail"])
                self.assertEqual(self.saved(), [])
                self.assertEqual(os.listdir(self.tmp), [])
        self.assert_serving()

    def test_form_cut_off_by_the_client_leaves_no_temporary_file(self):
        body = (b'--B\r\nContent-Disposition: form-data; name="file"; filename="a.jpg"\r\n\r\n'
                + os.urandom(3 * 1024 * 1024))
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                         b"Content-Length: %d\r\n\r\n" % (len(body) + 100000) + body)
            wait_until(lambda: work_saves(self.save_dir), what="the part's file in the work area")
        wait_until(lambda: not work_saves(self.save_dir), what="the part's file to go")
        self.assertEqual(self.saved(), [])
        self.assertEqual(os.listdir(self.tmp), [])
        self.assert_serving()

    def test_well_formed_form_leaves_no_temporary_file(self):
        content = os.urandom(3 * 1024 * 1024)
        status, reply = curl_json("-F", f"file=@{self.source('big.bin', content)}", self.url)
        (record,) = self.assert_success(status, reply, 1)
        self.assert_saved_as(record, content)
        self.assertEqual(os.listdir(self.tmp), [])


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class DurableSaves(UploadTestCase):
    def test_a_burst_of_small_files_shares_the_waits_for_the_folder(self):
        lines = trace_program(self, self.running, "fsync", "-y")
        count = 48
        contents = [os.urandom(2000) for _ in range(count)]

        def send(n):
            # Three loopback addresses, so that the burst stays within the per-sender limit.
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30,
                                              source_address=(f"127.0.2.{n % 3 + 1}", 0))
            try:
                conn.request("POST", f"/api/upload?filename=burst-{n:02}.bin", body=contents[n])
                return conn.getresponse().status
            finally:
                conn.close()
        with concurrent.futures.ThreadPoolExecutor(max_workers=count) as pool:
            self.assertEqual(list(pool.map(send, range(count))), [200] * count)
        for n, content in enumerate(contents):
            self.assertEqual((self.save_dir / f"burst-{n:02}.bin").read_bytes(), content)
        folder_syncs = [line for line in lines() if f"<{self.save_dir}>" in line and "fsync(" in line]
        # Every reply came after a sync of the folder; the saves that arrived together shared one.
        self.assertGreater(len(folder_syncs), 0)
        self.assertLess(len(folder_syncs), count)


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class SpooledFormOffTheLoop(UploadTestCase):
    private_tmpdir = True

    def test_the_server_thread_never_touches_a_spooled_part(self):
        lines = trace_program(self, self.running,
                              "openat,read,write,lseek,pread64,pwrite64,close,unlink,unlinkat", "-y", "-s", "0")

        def spool_calls():
            """Each system call on a part's file in the work area (strace -y names a descriptor's file;
            unlink names the file itself)."""
            calls = []
            for line in lines():
                thread, _, call = line.partition(" ")
                call = call.lstrip()  # strace pads short thread ids
                if re.search(r"/\.[0-9a-f]{16}\.vyrel-save", call) and "resumed>" not in call:
                    calls.append((thread, call))
            return calls

        def deleted():
            return [c for _, c in spool_calls() if c.startswith(("unlink(", "unlinkat("))]

        # A whole form: the part is written into the work area, made durable and moved to its name,
        # never read back nor copied.
        content = os.urandom(3 * 1024 * 1024)  # beyond the in-memory threshold: spilled to a file
        status, reply = curl_json("-F", f"file=@{self.source('big.bin', content)}", self.url)
        (record,) = self.assert_success(status, reply, 1)
        self.assert_saved_as(record, content)
        calls = spool_calls()
        self.assertTrue([c for _, c in calls if c.startswith("write(")], calls)
        self.assertFalse([c for _, c in calls if c.startswith(("read(", "pread64("))], calls)
        self.assertEqual(deleted(), [])
        # A form cut off by its sender after a spooled part: that part's file is deleted as well.
        part = (b'--B\r\nContent-Disposition: form-data; name="file"; filename="cut.bin"\r\n\r\n' + content)
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.sendall(b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                         b"boundary=B\r\nContent-Length: %d\r\n\r\n" % (len(part) + 1000) + part)
            wait_until(lambda: work_saves(self.save_dir), what="the cut form's part in the work area")
        wait_until(lambda: len(deleted()) == 1, what="the cut form's part to go")
        self.assertEqual(work_saves(self.save_dir), [])
        self.assertEqual(os.listdir(self.tmp), [])
        server_thread = server_thread_of(self, lines())
        self.assertEqual([c for t, c in spool_calls() if t == server_thread], [])


class FailedSave(UploadTestCase):
    def test_unwritable_save_folder_gives_an_error_reply_naming_the_file(self):
        self.save_dir.rmdir()
        self.save_dir.write_bytes(b"a file where the folder should be")
        for form in (False, True):
            with self.subTest(form=form):
                src = self.source("lost.jpg", b"jpeg bytes")
                args = ["-F", f"file=@{src}"] if form else ["--data-binary", f"@{src}", "-H", "x-filename: lost.jpg"]
                status, reply = curl_json(*args, self.url)
                self.assertEqual(status, 500, reply)
                self.assertEqual(reply["status"], "error")
                self.assertEqual(reply["file"], "lost.jpg")
                self.assertIn("lost.jpg", reply["detail"])
                self.assertTrue(reply["reason"])
                self.assertIn(reply["reason"], reply["detail"])
                self.assertEqual(reply["files"], [])
                self.running.wait_for_line(lambda line: line.startswith("[Vyrel Server] POST /api/upload: lost.jpg"))
        self.save_dir.unlink()
        self.assert_serving()


class BigFiles(UploadTestCase):
    """1 GiB through each path, byte for byte, while the server's memory stays flat."""

    private_tmpdir = True

    @classmethod
    def setUpClass(cls):
        cls.big_dir = Path(tempfile.mkdtemp(prefix="vyrel-big-"))
        cls.big = cls.big_dir / "big.mov"
        cls.big_sha = write_random_file(cls.big, GIB)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.big_dir, ignore_errors=True)

    def check_big(self, args):
        status, reply = curl_json(*args, timeout=300)
        (record,) = self.assert_success(status, reply, 1)
        self.assertEqual(record["name"], "big.mov")
        self.assertEqual(record["size"], GIB)
        self.assertEqual(record["formatted_size"], "1.00 GB")
        saved = self.save_dir / "big.mov"
        self.assertEqual(saved.stat().st_size, GIB)
        self.assertEqual(sha256_of(saved), self.big_sha)
        assert_peak_rss_below(self, self.running, PEAK_RSS_LIMIT_KIB)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_raw_1_gib(self):
        self.check_big(["-T", self.big, "-X", "POST", "-H", "Content-Type: video/quicktime",
                        "-H", "x-filename: big.mov", self.url])

    def test_multipart_1_gib(self):
        self.check_big(["-F", f"file=@{self.big};type=video/quicktime", self.url])


if __name__ == "__main__":
    unittest.main()
