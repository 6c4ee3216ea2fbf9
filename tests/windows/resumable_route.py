"""The resumable upload route of the Windows program under Wine, from Python's http.client over loopback:
chunks in a random order over three connections, one of them twice, the reply of the chunk that
finishes the file (200 and the record), the same reply for any chunk sent again afterwards (no second
file), the file byte for byte, its journal moved out of the save folder, and the work folder gone.

Run by tests/windows/run.sh against the program it started:
    VYREL_PORT=… VYREL_SAVE_DIR=… VYREL_INSTALL_DIR=… python3 tests/windows/resumable_route.py
"""
import hashlib
import os
import random
import sys
import tempfile
import time
import unittest
from pathlib import Path, PureWindowsPath

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "integration"))
import chunked_client as cc  # noqa: E402

MIB = 1 << 20
CHUNK = 8 * MIB
PORT = int(os.environ["VYREL_PORT"])
SAVE_DIR = Path(os.environ["VYREL_SAVE_DIR"])
INSTALL_DIR = Path(os.environ["VYREL_INSTALL_DIR"])

# name, size: a few bytes, nothing (one empty chunk), exactly one chunk, several chunks and a tail.
CASES = [
    ("hello.txt", 5),
    ("boş dosya.txt", 0),
    ("tam parça.bin", CHUNK),
    ("Kapadokya balon turu.mov", 3 * CHUNK + 12345),
]


def linux_path(windows_path):
    """The Linux path of a path on Wine's Z: drive."""
    path = PureWindowsPath(windows_path)
    assert path.drive.upper() == "Z:", windows_path
    return Path("/", *path.parts[1:])


def sha256_of(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


class ResumableRoute(unittest.TestCase):
    def setUp(self):
        self.conn = cc.Connection(PORT)
        self.addCleanup(self.conn.close)
        scratch = tempfile.TemporaryDirectory(prefix="vyrel-sources-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)

    def test_chunks_in_any_order_finish_the_file_once(self):
        for name, size in CASES:
            with self.subTest(name=name, size=size):
                self.upload_once(name, size)
        # The emptied work folder is removed once it has been unused for a few seconds.
        work = SAVE_DIR / ".vyrel-work"
        deadline = time.monotonic() + 15
        while work.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(work.exists(), f"the work folder is still there: {sorted(os.listdir(work)) if work.is_dir() else ''}")

    def upload_once(self, name, size):
        data = random.Random(name).randbytes(size)
        source = self.scratch / f"{size}.bin"
        source.write_bytes(data)
        code, session = cc.create(self.conn, name, size)
        self.assertEqual(code, 201, session)
        self.assertEqual(session["chunk_count"], max(1, -(-size // CHUNK)))
        order = list(range(session["chunk_count"]))
        random.Random(size).shuffle(order)
        *first, last = order
        if first:
            cc.send_chunks(PORT, source, session, first, parallel=3)
            # One of them again: taken as a duplicate, nothing written.
            code, reply = cc.put_chunk(self.conn, session["id"], first[0], cc.read_chunk(source, session, first[0]))
            self.assertEqual((code, reply["status"], reply["duplicate"]), (200, "received", True), reply)
            self.assertEqual(reply["missing_count"], 1, reply)

        # The chunk that finishes the file answers as a whole upload does, with the record.
        code, finished = cc.put_chunk(self.conn, session["id"], last, cc.read_chunk(source, session, last))
        self.assertEqual(code, 200, finished)
        self.assertEqual(finished["status"], "success", finished)
        [record] = finished["files"]
        self.assertEqual((record["name"], record["original_name"], record["size"]), (name, name, size), record)
        saved = SAVE_DIR / name
        self.assertEqual(linux_path(record["path"]), saved)
        self.assertEqual(sha256_of(saved), hashlib.sha256(data).hexdigest(), f"{name}: bytes")

        code, state = cc.status(self.conn, session["id"])
        self.assertEqual(code, 200, state)
        self.assertEqual((state["complete"], state["missing"], state["file"]), (True, [], record), state)
        # A client whose last reply was lost sends the chunk again (or any other): the same answer, the
        # same record, and still one file.
        for index in {last, order[0]}:
            code, again = cc.put_chunk(self.conn, session["id"], index, cc.read_chunk(source, session, index))
            self.assertEqual((code, again), (200, finished), f"chunk {index} sent again")
        stem, extension = os.path.splitext(name)
        copies = sorted(each for each in os.listdir(SAVE_DIR) if each.startswith(stem) and each.endswith(extension))
        self.assertEqual(copies, [name])
        self.assertEqual(sha256_of(saved), hashlib.sha256(data).hexdigest(), f"{name}: bytes after the repeats")
        # The journal has left the save folder for the finished folder beside the settings file.
        self.assertTrue((INSTALL_DIR / "finished-uploads" / f"{session['id']}.vyrel-json").is_file(),
                        sorted(os.listdir(INSTALL_DIR)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
