"""The resumable upload protocol (/api/upload/session) from real clients: order, repeats, hashes, resumes
after a client or the program died midway, restarts, abandoned files, limits and a 1 GiB file."""
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import chunked_client as cc
from vyrel_harness import HERE, LiveEventPeer, VyrelTestCase, assert_peak_rss_below, curl_json, saved_names

RECORD_KEYS = ["name", "original_name", "path", "size", "formatted_size", "speed", "category", "extension",
               "timestamp", "date"]
SESSION_KEYS = ["id", "name", "size", "chunk_size", "chunk_count", "received_bytes", "missing", "complete", "file"]
SPEED = re.compile(r"^\d+\.\d MB/s$")
MIB = 1 << 20
GIB = 1 << 30
CHUNK = 8 * MIB
PEAK_RSS_LIMIT_KIB = 64 * 1024


def write_random_file(path, size):
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left > 0:
            block = os.urandom(min(4 * MIB, left))
            digest.update(block)
            f.write(block)
            left -= len(block)
    return digest.hexdigest()


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(MIB):
            digest.update(block)
    return digest.hexdigest()


class SessionTestCase(VyrelTestCase):
    def setUp(self):
        super().setUp()
        self.install.settings_file.write_text(json.dumps({"play_sound": False, "notifications_enabled": False}))
        self.serve()
        self.save_dir = self.install.default_save_dir
        self.scratch = Path(tempfile.mkdtemp(prefix="vyrel-src-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def serve(self):
        self.running, self.port = self.start_serving()
        self.conn = cc.Connection(self.port)
        self.addCleanup(self.conn.close)

    def restart(self, how=signal.SIGKILL):
        self.conn.close()
        self.running.proc.send_signal(how)
        self.running.proc.wait(timeout=10)
        self.serve()

    def source(self, name, size):
        path = self.scratch / name
        path.parent.mkdir(parents=True, exist_ok=True)
        write_random_file(path, size)
        return path

    def start_session(self, path, name=None, content_type=None):
        code, session = cc.create(self.conn, name or path.name, path.stat().st_size, content_type, 1700000000000)
        self.assertEqual(code, 201, session)
        self.assertEqual(list(session), SESSION_KEYS)
        return session

    def send(self, path, session, index, **kw):
        return cc.put_chunk(self.conn, session["id"], index, cc.read_chunk(path, session, index), **kw)

    def hidden(self):
        """Names of the work files (in the save folder's hidden work folder, gone when empty)."""
        work = self.save_dir / ".vyrel-work"
        return sorted(p.name for p in work.iterdir()) if work.exists() else []

    def assert_no_dot_files(self):
        self.assertEqual([name for name in saved_names(self.save_dir) if name.startswith(".")], [])

    def wait_until_written(self, session, index, data, timeout=20):
        """Waits until the partial file holds `data` at the start of chunk `index`: the program has
        taken those bytes in (a chunk is written in place as it arrives)."""
        partial = self.save_dir / ".vyrel-work" / f".{session['name']}.vyrel-part"
        offset = index * session["chunk_size"]
        deadline = time.monotonic() + timeout
        while True:
            with open(partial, "rb") as f:
                f.seek(offset)
                if f.read(len(data)) == data:
                    return
            self.assertLess(time.monotonic(), deadline, f"chunk {index} never reached the partial file")
            time.sleep(0.02)

    def assert_finished(self, reply, path, name):
        self.assertEqual(list(reply), ["status", "message", "files"])
        self.assertEqual(reply["status"], "success")
        self.assertEqual(reply["message"], "1 dosya başarıyla bilgisayara kaydedildi.")
        (record,) = reply["files"]
        self.assertEqual(list(record), RECORD_KEYS)
        self.assertEqual(record["name"], name)
        self.assertEqual(record["path"], str(self.save_dir / name))
        self.assertEqual(record["size"], path.stat().st_size)
        self.assertRegex(record["speed"], SPEED)
        saved = self.save_dir / name
        self.assertEqual(saved.stat().st_size, path.stat().st_size)
        self.assertEqual(sha256_of(saved), sha256_of(path))
        return record


class ChunkedUploads(SessionTestCase):
    def test_chunks_out_of_order_and_one_twice_make_the_file_and_announce_it(self):
        peer = LiveEventPeer(self.port, 1)
        self.addCleanup(peer.stop)
        peer.wait_open()
        path = self.source("Tatil videosu.MOV", 3 * CHUNK + 12345)
        session = self.start_session(path, content_type="video/quicktime")
        self.assertEqual(session["chunk_size"], CHUNK)
        self.assertEqual(session["chunk_count"], 4)
        self.assertEqual(session["missing"], [0, 1, 2, 3])
        self.assertEqual(self.hidden(), [".Tatil videosu.MOV.vyrel-json", ".Tatil videosu.MOV.vyrel-part"])
        self.assertEqual((self.save_dir / ".vyrel-work" / ".Tatil videosu.MOV.vyrel-part").stat().st_size,
                         path.stat().st_size)

        for index in (3, 1, 1):
            code, reply = self.send(path, session, index)
            self.assertEqual(code, 200, reply)
            self.assertEqual(reply["status"], "received")
        self.assertTrue(reply["duplicate"])
        code, state = cc.status(self.conn, session["id"])
        self.assertEqual(code, 200)
        self.assertEqual(state["missing"], [0, 2])
        self.assertEqual(state["received_bytes"], CHUNK + 12345)
        self.assertFalse(state["complete"])
        # Nothing shows in the file list while the upload is under way.
        code, listing = curl_json(f"http://127.0.0.1:{self.port}/api/files")
        if code == 200:
            self.assertEqual(listing["files"], [])

        self.assertEqual(self.send(path, session, 0)[0], 200)
        code, reply = self.send(path, session, 2)
        self.assertEqual(code, 200, reply)
        record = self.assert_finished(reply, path, "Tatil videosu.MOV")
        self.assertEqual(record["original_name"], "Tatil videosu.MOV")
        self.assertEqual(record["category"], "video")
        self.assertEqual(record["formatted_size"], "24.0 MB")
        event = json.loads(peer.wait_messages(0, 1)[0])
        self.assertEqual(event, {"event": "file_received", "data": record})
        # The save folder holds the file and nothing else; the finished session's journal is kept
        # beside the settings, for a client whose last reply got lost.
        self.assert_no_dot_files()
        self.assertEqual(sorted(p.name for p in (self.install.bin_dir / "finished-uploads").iterdir()),
                         [session["id"] + ".vyrel-json"])
        code, again = self.send(path, session, 2)
        self.assertEqual((code, again), (200, reply))
        code, state = cc.status(self.conn, session["id"])
        self.assertEqual((state["complete"], state["file"], state["missing"]), (True, record, []))

    def test_a_chunk_with_a_wrong_hash_is_refused_and_its_retry_accepted(self):
        path = self.source("photo.heic", CHUNK + 10)
        session = self.start_session(path)
        code, reply = self.send(path, session, 0, sha256="0" * 64)
        self.assertEqual(code, 422, reply)
        self.assertIn("SHA-256", reply["detail"])
        self.assertEqual(cc.status(self.conn, session["id"])[1]["missing"], [0, 1])
        # Bytes that changed on the way are refused the same way.
        data = bytearray(cc.read_chunk(path, session, 1))
        good = hashlib.sha256(data).hexdigest()
        data[5] ^= 0xFF
        code, reply = cc.put_chunk(self.conn, session["id"], 1, bytes(data), sha256=good)
        self.assertEqual(code, 422, reply)
        self.assertEqual(cc.status(self.conn, session["id"])[1]["missing"], [0, 1])
        self.assertEqual(self.send(path, session, 1)[0], 200)
        self.assert_finished(self.send(path, session, 0)[1], path, "photo.heic")

    def test_two_sessions_with_one_name_give_two_files(self):
        first, second = self.source("IMG_0001.HEIC", 1000), self.source("other/IMG_0001.HEIC", 2000)
        a, b = self.start_session(first), self.start_session(second)
        self.assertNotEqual(a["id"], b["id"])
        self.assertEqual(self.hidden(), [".IMG_0001.HEIC.vyrel-json", ".IMG_0001.HEIC.vyrel-part",
                                         ".IMG_0001_1.HEIC.vyrel-json", ".IMG_0001_1.HEIC.vyrel-part"])
        # The second finishes first, so it takes the plain name.
        self.assert_finished(self.send(second, b, 0)[1], second, "IMG_0001.HEIC")
        self.assert_finished(self.send(first, a, 0)[1], first, "IMG_0001_1.HEIC")

    def test_empty_file_and_name_rules(self):
        empty = self.scratch / "empty.txt"
        empty.write_bytes(b"")
        session = self.start_session(empty)
        self.assertEqual((session["chunk_count"], session["missing"]), (1, [0]))
        self.assert_finished(self.send(empty, session, 0)[1], empty, "empty.txt")
        # A path is cleaned and a missing extension comes from the type, as for any upload.
        clip = self.source("clip", 100)
        session = self.start_session(clip, name="../../folder/clip", content_type="video/quicktime")
        record = self.assert_finished(self.send(clip, session, 0)[1], clip, "clip.mov")
        self.assertEqual(record["original_name"], "../../folder/clip")
        self.assertFalse((self.save_dir.parent / "clip.mov").exists())

    def test_cancel_removes_the_partial_file(self):
        path = self.source("cancel.bin", CHUNK + 1)
        session = self.start_session(path)
        self.assertEqual(self.send(path, session, 0)[0], 200)
        code, reply = self.conn.json("DELETE", f"{cc.SESSION_PATH}/{session['id']}")
        self.assertEqual((code, reply), (200, {"status": "cancelled"}))
        self.assertEqual(self.hidden(), [])
        self.assertEqual(self.send(path, session, 1)[0], 404)
        self.assertEqual(cc.status(self.conn, session["id"])[0], 404)

    def test_a_session_whose_folder_vanished_is_dropped_and_the_next_one_saves(self):
        path = self.source("gone.bin", 2 * CHUNK)
        session = self.start_session(path)
        self.assertEqual(self.send(path, session, 0)[0], 200)
        shutil.rmtree(self.save_dir)
        # Its partial file went with the folder: it can never finish, so the client is told to start anew.
        for index in (1, 0):
            code, reply = self.send(path, session, index)
            self.assertEqual((code, reply), (404, {"detail": "Upload session not found"}))
        self.running.wait_for_line(lambda line: "is gone; the session is dropped" in line)
        again = self.start_session(path)
        self.assert_finished(cc.send_chunks(self.port, path, again, again["missing"]), path, "gone.bin")

    def test_a_cancel_after_the_last_chunk_learns_the_file_was_saved(self):
        path = self.source("late cancel.bin", 1000)
        session = self.start_session(path)
        record = self.assert_finished(self.send(path, session, 0)[1], path, "late cancel.bin")
        code, reply = self.conn.json("DELETE", f"{cc.SESSION_PATH}/{session['id']}")
        self.assertEqual(code, 200, reply)
        self.assertEqual((reply["status"], reply["files"]), ("success", [record]))
        self.assertEqual(sha256_of(self.save_dir / "late cancel.bin"), sha256_of(path))
        code, status = cc.status(self.conn, session["id"])
        self.assertEqual((code, status["complete"], status["file"]), (200, True, record))

    def test_requests_that_do_not_fit_are_refused(self):
        path = self.source("limits.bin", CHUNK + 100)
        session = self.start_session(path)
        sid = session["id"]
        chunk = cc.read_chunk(path, session, 0)
        cases = [
            # (what, method, path, body, headers, status)
            ("index past the end", "PUT", f"/chunk/2", b"x", {"X-Chunk-SHA256": "0" * 64}, 400),
            ("index not a number", "PUT", f"/chunk/-1", b"x", {}, 404),
            ("last chunk too short", "PUT", f"/chunk/1", b"x" * 99, {"X-Chunk-SHA256": "0" * 64}, 400),
            ("chunk too long for its place", "PUT", f"/chunk/1", b"x" * 101, {"X-Chunk-SHA256": "0" * 64}, 400),
            ("no hash", "PUT", f"/chunk/0", chunk, {}, 400),
            ("hash not hex", "PUT", f"/chunk/0", chunk, {"X-Chunk-SHA256": "z" * 64}, 400),
            ("more than a chunk", "PUT", f"/chunk/0", chunk + b"x", {"X-Chunk-SHA256": "0" * 64}, 413),
        ]
        for what, method, tail, body, headers, expected in cases:
            with self.subTest(what):
                code, _, reply = self.conn.request(method, f"{cc.SESSION_PATH}/{sid}{tail}", body, headers)
                self.assertEqual(code, expected, reply)
                self.conn.close()
        for what, target, expected in [
            ("unknown session", f"{cc.SESSION_PATH}/{'0' * 32}", 404),
            ("an id that climbs out", f"{cc.SESSION_PATH}/..%2F..%2F..%2Fetc%2Fpasswd", 404),
            ("upper-case id", f"{cc.SESSION_PATH}/{sid.upper()}", 404),
            ("chunk of an unknown session", f"{cc.SESSION_PATH}/{'0' * 32}/chunk/0", 404),
        ]:
            with self.subTest(what):
                method = "PUT" if "/chunk/" in target else "GET"
                code, _, _ = self.conn.request(method, target, b"", {"X-Chunk-SHA256": "0" * 64})
                self.assertEqual(code, expected)
        for what, value in [("no size", {"name": "a"}), ("negative size", {"name": "a", "size": -1}),
                            ("name not text", {"name": 5, "size": 1}), ("not an object", [1, 2])]:
            with self.subTest(what):
                self.assertEqual(self.conn.json("POST", cc.SESSION_PATH, value)[0], 400)
        self.assertEqual(cc.status(self.conn, sid)[1]["missing"], [0, 1])
        self.assertEqual(self.hidden(), [".limits.bin.vyrel-json", ".limits.bin.vyrel-part"])

    def test_a_chunk_in_chunked_transfer_coding_is_measured_as_it_arrives(self):
        path = self.source("proxied.mov", CHUNK + 500)
        session = self.start_session(path)
        url = f"http://127.0.0.1:{self.port}{cc.SESSION_PATH}/{session['id']}/chunk/"
        short = self.scratch / "short.bin"
        short.write_bytes(cc.read_chunk(path, session, 1)[:-1])
        for what, index, body, expected in [("one byte short", 1, short, 400),
                                            ("whole", 0, None, 200), ("last", 1, None, 200)]:
            with self.subTest(what):
                if body is None:
                    body = self.scratch / f"chunk{index}.bin"
                    body.write_bytes(cc.read_chunk(path, session, index))
                code, reply = curl_json("-X", "PUT", "-H", "Transfer-Encoding: chunked",
                                        "-H", f"X-Chunk-SHA256: {sha256_of(body)}", "--data-binary", f"@{body}",
                                        f"{url}{index}")
                self.assertEqual(code, expected, reply)
        self.assertEqual(reply["status"], "success")
        self.assert_finished(reply, path, "proxied.mov")

    def test_a_file_that_cannot_fit_is_refused_with_507(self):
        free = shutil.disk_usage(self.save_dir).free
        code, reply = cc.create(self.conn, "huge.mov", free + GIB)
        self.assertEqual(code, 507, reply)
        self.assertIn("yeterli boş alan yok", reply["detail"])
        self.assertEqual(self.hidden(), [])

    def test_a_newer_request_takes_a_chunk_over_from_a_connection_gone_quiet(self):
        path = self.source("switch.bin", CHUNK)
        session = self.start_session(path)
        chunk = cc.read_chunk(path, session, 0)
        stale = socket.create_connection(("127.0.0.1", self.port))
        self.addCleanup(stale.close)
        stale.sendall((f"PUT {cc.SESSION_PATH}/{session['id']}/chunk/0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       f"Content-Length: {len(chunk)}\r\nX-Chunk-SHA256: {hashlib.sha256(chunk).hexdigest()}\r\n\r\n"
                       ).encode() + chunk[:MIB])
        # The quiet connection is the chunk's writer before the newer request comes.
        self.wait_until_written(session, 0, chunk[:MIB])
        code, reply = self.send(path, session, 0)
        self.assertEqual(code, 200, reply)
        self.assert_finished(reply, path, "switch.bin")
        # The quiet one wakes up: it wrote nothing after the takeover.
        stale.sendall(chunk[MIB:])
        stale.settimeout(10)
        head = stale.recv(65536).decode("latin-1")
        self.assertTrue(head.startswith("HTTP/1.1 409") or head.startswith("HTTP/1.1 200"), head)
        self.assertEqual(sha256_of(self.save_dir / "switch.bin"), sha256_of(path))


class Resuming(SessionTestCase):
    def test_resume_after_the_client_was_killed_midway(self):
        path = self.source("killed.mov", 6 * CHUNK + 5)
        # A deliberately slow client (a pause after each chunk), so that it can be killed midway.
        client = subprocess.Popen([sys.executable, str(HERE / "chunked_client.py"), str(self.port), str(path),
                                   "--parallel", "1", "--delay", "0.3"],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(client.wait)
        session_id = json.loads(client.stdout.readline())["id"]
        deadline = time.monotonic() + 20
        while len(cc.status(self.conn, session_id)[1]["missing"]) > 4:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        client.kill()
        client.wait()
        client.stdout.close()
        code, state = cc.status(self.conn, session_id)
        self.assertGreater(len(state["missing"]), 0)
        self.assertLess(len(state["missing"]), 7)
        reply = cc.send_chunks(self.port, path, state, state["missing"])
        self.assert_finished(reply, path, "killed.mov")
        self.assert_no_dot_files()

    def test_resume_after_the_program_was_killed_and_started_again(self):
        path = self.source("restart.mov", 4 * CHUNK)
        session = self.start_session(path)
        for index in (0, 2):
            self.assertEqual(self.send(path, session, index)[0], 200)
        # Half a chunk on its way when the program dies.
        half = socket.create_connection(("127.0.0.1", self.port))
        chunk = cc.read_chunk(path, session, 1)
        half.sendall((f"PUT {cc.SESSION_PATH}/{session['id']}/chunk/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      f"Content-Length: {len(chunk)}\r\nX-Chunk-SHA256: {hashlib.sha256(chunk).hexdigest()}\r\n\r\n"
                      ).encode() + chunk[: len(chunk) // 2])
        self.wait_until_written(session, 1, chunk[: len(chunk) // 2])
        self.restart(signal.SIGKILL)
        half.close()

        code, state = cc.status(self.conn, session["id"])
        self.assertEqual(code, 200, state)
        self.assertEqual(state["missing"], [1, 3])
        self.assertEqual(state["name"], "restart.mov")
        reply = cc.send_chunks(self.port, path, state, state["missing"])
        self.assert_finished(reply, path, "restart.mov")

    def test_a_finished_session_answers_after_an_orderly_restart(self):
        path = self.source("done.txt", 10)
        session = self.start_session(path)
        record = self.assert_finished(self.send(path, session, 0)[1], path, "done.txt")
        self.restart(signal.SIGINT)
        code, state = cc.status(self.conn, session["id"])
        self.assertEqual((code, state["complete"], state["file"]), (200, True, record))

    def test_uploads_abandoned_for_a_day_are_removed_at_start(self):
        path = self.source("old.mov", 100)
        old = self.start_session(path)
        fresh = self.start_session(self.source("fresh.mov", 100))
        # A user's files with names like ours, sent as any file: saved under exactly those names.
        users = [self.save_dir / name for name in (".tatil.vyrel-part", ".x.vyrel-json", ".x.vyrel-jnew")]
        for user_file in users:
            code, _, reply = self.conn.request("POST", f"/api/upload?filename={user_file.name}", b"mine",
                                               {"Content-Type": "application/octet-stream"})
            self.assertEqual(code, 200, reply)
            self.assertEqual(json.loads(reply)["files"][0]["name"], user_file.name)
        self.running.interrupt()
        journal = self.save_dir / ".vyrel-work" / ".old.mov.vyrel-json"
        state = json.loads(journal.read_text())
        state["updated"] -= 25 * 3600 * 1000
        journal.write_text(json.dumps(state))
        # A partial file whose journal never got written, from long ago.
        stray = self.save_dir / ".vyrel-work" / ".crashed.mov.vyrel-part"
        stray.write_bytes(b"x")
        os.utime(stray, (time.time() - 25 * 3600,) * 2)
        for user_file in users:  # just as old: still never touched
            os.utime(user_file, (time.time() - 25 * 3600,) * 2)
        self.serve()
        self.running.wait_for_line(lambda line: "Removing an upload" in line and "old.mov" in line)
        self.assertEqual(cc.status(self.conn, old["id"])[0], 404)
        self.assertEqual(cc.status(self.conn, fresh["id"])[0], 200)
        self.assertEqual(self.hidden(), [".fresh.mov.vyrel-json", ".fresh.mov.vyrel-part"])
        self.assertTrue(all(user_file.read_bytes() == b"mine" for user_file in users))
        code, _, listed = self.conn.request("GET", "/api/files")
        self.assertEqual(code, 200)
        self.assertEqual(sorted(f["name"] for f in json.loads(listed)["files"]),
                         sorted(user_file.name for user_file in users))


class BigFile(SessionTestCase):
    def test_1_gib_over_four_connections_is_byte_identical(self):
        path = self.scratch / "big.mov"
        digest = write_random_file(path, GIB)
        session = self.start_session(path, content_type="video/quicktime")
        self.assertEqual(session["chunk_count"], GIB // CHUNK)
        order = session["missing"][::-1]  # back to front, for good measure
        reply = cc.send_chunks(self.port, path, session, order, parallel=4)
        (record,) = reply["files"]
        self.assertEqual((record["name"], record["size"], record["formatted_size"]), ("big.mov", GIB, "1.00 GB"))
        self.assertEqual(sha256_of(self.save_dir / "big.mov"), digest)
        assert_peak_rss_below(self, self.running, PEAK_RSS_LIMIT_KIB)


if __name__ == "__main__":
    unittest.main()
