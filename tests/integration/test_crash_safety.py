"""The program killed at chosen system calls while it receives a file, then started again: what the
client then does (as the page does: ask for its session, send what is missing, or start anew) ends in
exactly one whole file under its name, and nothing half-written anywhere.

The kills come from strace's fault injection (a SIGKILL as the traced call is entered), on every
thread of the running program; nothing in the program knows of it."""
import hashlib
import http.client
import json
import os
import shutil
import subprocess
import unittest

import chunked_client as cc
from vyrel_harness import WORK_FOLDER, VyrelTestCase, curl_json, wait_until, work_saves

CHUNK = 8 * 1024 * 1024
SIZE = CHUNK + 1024 * 1024  # two chunks, the second short
QUIET_SETTINGS = {"play_sound": False, "notifications_enabled": False}

# Where a resumable upload can be cut: the journal's and the file's renames, the file's move to its
# name, the waits for the disk, removals, the reservation of the partial file and its chunk writes.
# The numbers are which call of each kind (counted per thread) is the last one.
SESSION_KILLS = [("rename", n) for n in range(1, 6)] + [
    ("renameat2", 1), ("fdatasync", 1), ("fsync", 1), ("unlink", 1), ("unlink", 2), ("rmdir", 1),
    ("fallocate", 1), ("pwrite64", 1), ("pwrite64", 3),
]
RAW_KILLS = [("fdatasync", 1), ("renameat2", 1), ("fsync", 1)]


def strace_works():
    if shutil.which("strace") is None:
        return False
    return subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True).returncode == 0


def send_file(port, path, name, known):
    """The page's way with one file, from wherever it stands: its session if the PC still knows it,
    else a new one; the chunks still missing (or the last one again, which answers with the file).
    Returns the reply that says the file is saved."""
    conn = cc.Connection(port, timeout=20)
    try:
        session = None
        if known.get("id"):
            code, session = cc.status(conn, known["id"])
            if code == 404:
                session = None
        if session is None:
            code, session = cc.create(conn, name, os.path.getsize(path))
            if code != 201:
                raise AssertionError(f"session refused: {code} {session!r}")
            known["id"] = session["id"]
        if session.get("file"):
            return {"status": "success", "files": [session["file"]]}
        reply = None
        for index in session["missing"] or [session["chunk_count"] - 1]:
            code, reply = cc.put_chunk(conn, session["id"], index, cc.read_chunk(path, session, index))
            if code != 200:
                raise AssertionError(f"chunk {index}: {code} {reply!r}")
        return reply
    finally:
        conn.close()


@unittest.skipUnless(strace_works(), "strace cannot trace here")
class KilledWhileReceiving(VyrelTestCase):
    def setUp(self):
        super().setUp()
        self.save_dir = self.install.root / "save"
        self.install.settings_file.write_text(json.dumps({**QUIET_SETTINGS, "save_dir": str(self.save_dir)}))
        self.source = self.install.root / "IMG_0001.MOV"
        self.source.write_bytes(os.urandom(SIZE))
        self.digest = hashlib.sha256(self.source.read_bytes()).hexdigest()

    def start_killing_at(self, call, nth):
        """The program, with strace set to kill it as it enters the `nth` `call` of a thread."""
        running, port = self.start_serving()
        tracer = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
             "-e", f"inject={call}:signal=KILL:when={nth}", "-p", str(running.proc.pid)],
            stderr=subprocess.PIPE)
        self.addCleanup(tracer.wait, 10)
        self.addCleanup(lambda: tracer.poll() is None and tracer.terminate())
        # Attached once the tracer has stopped and let go of every thread once: its status says so.
        wait_until(lambda: all(f"TracerPid:\t{tracer.pid}" in open(f"/proc/{running.proc.pid}/task/{t}/status").read()
                               for t in os.listdir(f"/proc/{running.proc.pid}/task")),
                   what="strace to attach")
        return running, port

    def restart(self, running):
        """The program again on the same folders; a port of its own, since another process may have
        taken the old one meanwhile (the client follows, as a phone would follow the new address)."""
        running.stop()  # killed by the tracer, or, when the call never came, now
        return self.start_serving()

    def assert_one_whole_file(self, name):
        names = sorted(p.name for p in self.save_dir.iterdir() if p.name != WORK_FOLDER)
        self.assertEqual(names, [name])
        self.assertEqual(hashlib.sha256((self.save_dir / name).read_bytes()).hexdigest(), self.digest)
        self.assertEqual(work_saves(self.save_dir), [])

    def assert_no_work_files_but_unstarted_sessions(self):
        # A session whose creation was answered to nobody stays until the sweep takes it, but only as
        # an unstarted one: a journal that counts no chunk, and its partial file.
        work = self.save_dir / WORK_FOLDER
        if not work.exists():
            return
        for entry in work.iterdir():
            if entry.name.endswith(".vyrel-json"):
                self.assertEqual(set(json.loads(entry.read_text())["received"]), {"0"}, entry.name)
            else:
                self.assertTrue(entry.name.endswith(".vyrel-part"), entry.name)
                self.assertTrue(entry.with_name(entry.name[: -len(".vyrel-part")] + ".vyrel-json").exists())

    def test_a_resumable_upload_killed_at_each_step(self):
        for call, nth in SESSION_KILLS:
            with self.subTest(call=call, nth=nth):
                shutil.rmtree(self.save_dir, ignore_errors=True)
                running, port = self.start_killing_at(call, nth)
                known = {}
                try:
                    send_file(port, self.source, "IMG_0001.MOV", known)
                except (OSError, http.client.HTTPException, AssertionError):
                    pass  # the program died under the client
                running, port = self.restart(running)
                reply = send_file(port, self.source, "IMG_0001.MOV", known)
                self.assertEqual(reply["status"], "success", reply)
                self.assertEqual(reply["files"][0]["name"], "IMG_0001.MOV")
                self.assert_one_whole_file("IMG_0001.MOV")
                self.assert_no_work_files_but_unstarted_sessions()
                # The record is the same for a second ask: no second file either.
                self.assertEqual(send_file(port, self.source, "IMG_0001.MOV", known)["files"][0]["name"],
                                 "IMG_0001.MOV")
                self.assert_one_whole_file("IMG_0001.MOV")
                running.stop()

    def test_a_raw_upload_killed_at_each_step_leaves_the_whole_file_or_nothing(self):
        for call, nth in RAW_KILLS:
            with self.subTest(call=call, nth=nth):
                shutil.rmtree(self.save_dir, ignore_errors=True)
                running, port = self.start_killing_at(call, nth)
                try:
                    curl_json("--data-binary", f"@{self.source}", "-H", "x-filename: clip.mov",
                              f"http://127.0.0.1:{port}/api/upload")
                except AssertionError:
                    pass  # curl saw the program die
                running, port = self.restart(running)
                names = sorted(p.name for p in self.save_dir.iterdir() if p.name != WORK_FOLDER)
                self.assertIn(names, ([], ["clip.mov"]))
                if names:
                    self.assertEqual(hashlib.sha256((self.save_dir / "clip.mov").read_bytes()).hexdigest(),
                                     self.digest)
                self.assertEqual(work_saves(self.save_dir), [])
                self.assertFalse((self.save_dir / WORK_FOLDER).exists())
                running.stop()


if __name__ == "__main__":
    unittest.main()
