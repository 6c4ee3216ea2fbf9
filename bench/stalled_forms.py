#!/usr/bin/env python3
"""Memory under stalled forms: the program's resident memory before, while and after many clients each
send most of a multipart upload and then fall silent.

    python3 bench/stalled_forms.py [--forms 128] [--parts 16] [--part-bytes 1048576]

Each client opens a connection from a loopback address (sixteen clients to an address, the most uploads
one peer may have at once), sends the header of a POST /api/upload whose declared length is larger than
what follows, then `--parts` file parts of `--part-bytes` bytes each, and then nothing. RSS is read from
/proc once every client has sent its parts and the program has taken them in, and again a second after
the clients have closed their connections and the program has deleted their spooled parts. Nothing is asserted: this is a measurement.
"""
import argparse
import os
import resource
import socket
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from servers import ROOT, Vyrel, proc_status_kib  # noqa: E402

PER_ADDRESS = 16
BOUNDARY = "stalledformboundary"


def form_head(parts, part_bytes):
    """The parts as a page would send them, without the closing delimiter, and the body's full length."""
    body = b""
    for n in range(parts):
        body += (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"part{n}.bin\"\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n").encode()
        body += b"x" * part_bytes + b"\r\n"
    return body, len(body) + 1024  # declared longer: the rest never comes


def settled_rss(pid, quiet=1.0, limit=120):
    """RSS once it has stopped growing for `quiet` seconds (the program has taken in what was sent)."""
    last = proc_status_kib(pid, "VmRSS")
    still_since = time.monotonic()
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = proc_status_kib(pid, "VmRSS")
        if abs(now - last) > 256:
            still_since = time.monotonic()
        last = now
        if time.monotonic() - still_since >= quiet:
            break
    return last


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--forms", type=int, default=128)
    parser.add_argument("--parts", type=int, default=16)
    parser.add_argument("--part-bytes", type=int, default=1024 * 1024)
    parser.add_argument("--binary", default=os.environ.get("VYREL_BIN", str(ROOT / "build" / "vyrel")))
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.forms + 1024)), hard))
    body, declared = form_head(args.parts, args.part_bytes)
    with tempfile.TemporaryDirectory(prefix="vyrel-forms-") as work, Vyrel(work, args.binary) as vyrel:
        pid = vyrel.program_pid()
        idle_before = proc_status_kib(pid, "VmRSS")
        clients = []
        for n in range(args.forms):
            address = f"127.0.{1 + n // (PER_ADDRESS * 250)}.{2 + (n // PER_ADDRESS) % 250}"
            sock = socket.create_connection(("127.0.0.1", vyrel.port), source_address=(address, 0))
            sock.sendall(f"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                         f"Content-Length: {declared}\r\n\r\n".encode())
            clients.append(sock)
        started = time.monotonic()
        # Every client's parts at once, as a crowd would send them.
        senders = [threading.Thread(target=lambda s=sock: s.sendall(body)) for sock in clients]
        for thread in senders:
            thread.start()
        for thread in senders:
            thread.join()
        during = settled_rss(pid)
        sent_in = time.monotonic() - started
        spool = sum(f.stat().st_size for f in Path(vyrel.save_dir).rglob("*") if f.is_file())
        for sock in clients:
            sock.close()
        closed = time.monotonic()
        # The forms' spooled parts are deleted on the disk's threads (16 GiB of them take a while).
        while any(f.is_file() for f in Path(vyrel.save_dir).rglob("*")) and time.monotonic() - closed < 300:
            time.sleep(0.2)
        cleared_in = time.monotonic() - closed
        time.sleep(1)
        after = settled_rss(pid)
        high_water = proc_status_kib(pid, "VmHWM")
        print(f"forms: {args.forms}, {args.parts} parts of {args.part_bytes} bytes each, then silence; "
              f"sent in {sent_in:.1f} s; spooled while stalled: {spool / 2**20:.0f} MiB")
        print(f"spool deleted {cleared_in:.1f} s after the clients closed")
        print("| RSS | MiB |")
        print("|---|---|")
        for what, kib in (("idle before", idle_before), ("while stalled", during),
                          ("after they closed", after), ("high-water mark", high_water)):
            print(f"| {what} | {kib / 1024:.1f} |")


if __name__ == "__main__":
    main()
