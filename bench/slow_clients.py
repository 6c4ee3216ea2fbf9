#!/usr/bin/env python3
"""Memory under many slow uploads: the program's resident memory before, while and after 3,000 clients
each send a raw upload one byte at a time.

    python3 bench/slow_clients.py [--clients 3000] [--interval 10] [--bytes 4]

Each client opens a connection from its own loopback address (127.0.0.x, sixteen clients to an
address, the most uploads one peer may have at once), sends the header of a POST /api/upload of
`--bytes` bytes and then one byte every `--interval` seconds. RSS is read from /proc while every
client is sending and again once all have finished and the program is idle. The connection limit
refuses what is past it; the count accepted is reported. Nothing is asserted: this is a measurement.
"""
import argparse
import os
import resource
import selectors
import socket
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from servers import ROOT, Vyrel, proc_status_kib  # noqa: E402

PER_ADDRESS = 16


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clients", type=int, default=3000)
    parser.add_argument("--interval", type=float, default=10.0, help="seconds between a client's bytes")
    parser.add_argument("--bytes", type=int, default=4, help="the size of each client's upload")
    parser.add_argument("--binary", default=os.environ.get("VYREL_BIN", str(ROOT / "build" / "vyrel")))
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.clients + 1024)), hard))
    with tempfile.TemporaryDirectory(prefix="vyrel-slow-") as work, Vyrel(work, args.binary) as vyrel:
        pid = vyrel.program_pid()
        idle_before = proc_status_kib(pid, "VmRSS")
        clients = []
        selector = selectors.DefaultSelector()
        for n in range(args.clients):
            address = f"127.0.{1 + n // (PER_ADDRESS * 250)}.{2 + (n // PER_ADDRESS) % 250}"
            sock = socket.create_connection(("127.0.0.1", vyrel.port), source_address=(address, 0))
            sock.sendall(f"POST /api/upload?filename=slow{n}.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         f"Content-Length: {args.bytes}\r\n\r\n".encode())
            sock.setblocking(False)
            clients.append(sock)
            selector.register(sock, selectors.EVENT_READ, n)

        replies = {}
        sent = [0] * len(clients)
        peak_during = 0

        def read_replies(timeout):
            for key, _ in selector.select(timeout):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if key.data not in replies:
                    replies[key.data] = data.split(b" ", 2)[1].decode() if data.startswith(b"HTTP/") else "closed"
                selector.unregister(key.fileobj)

        for round_number in range(args.bytes):
            read_replies(0)
            for n, sock in enumerate(clients):
                if n in replies:
                    continue
                try:
                    sock.send(b"x")
                    sent[n] += 1
                except OSError:
                    pass
            # While every accepted client has a save open, half done.
            if round_number == args.bytes // 2:
                time.sleep(0.5)
                peak_during = proc_status_kib(pid, "VmRSS")
            deadline = time.monotonic() + args.interval
            while time.monotonic() < deadline:
                read_replies(max(0.0, deadline - time.monotonic()))
        deadline = time.monotonic() + 30
        while len(replies) < len(clients) and time.monotonic() < deadline:
            read_replies(1)
        for sock in clients:
            sock.close()
        time.sleep(1)
        idle_after = proc_status_kib(pid, "VmRSS")
        high_water = proc_status_kib(pid, "VmHWM")

        codes = {}
        for code in replies.values():
            codes[code] = codes.get(code, 0) + 1
        saved = len(list(Path(vyrel.save_dir).glob("slow*.bin")))
        print(f"clients: {args.clients}, one byte every {args.interval:g} s, {args.bytes} bytes each")
        print(f"replies: {dict(sorted(codes.items()))}; files saved: {saved}")
        print("| RSS | MiB |")
        print("|---|---|")
        for what, kib in (("idle before", idle_before), ("while sending", peak_during),
                          ("idle after", idle_after), ("high-water mark", high_water)):
            print(f"| {what} | {kib / 1024:.1f} |")


if __name__ == "__main__":
    main()
