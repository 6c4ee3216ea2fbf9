#!/usr/bin/env python3
"""Chunked parallel uploads (/api/upload/session) against one raw stream (POST /api/upload), same run.

Starts the built program in a private folder, sends the same file RUNS times each way and prints the
throughput (MB = 2^20 bytes) as min / median / max. No assertions: this measures, it does not judge.

    python3 bench/chunked_vs_raw.py [--size-mib 1024] [--runs 5] [--parallel 3 6]
    sudo python3 bench/chunked_vs_raw.py --link "delay 3ms loss 0.1%"   # through a shaped link

--link puts the program in a network namespace of its own behind a veth pair and applies the netem
options to both directions (Linux, root): a stand-in for Wi-Fi, where loss and latency hold one TCP
stream back more than several. Without it everything runs on loopback, where the server's one thread
and the disk are the limits.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "integration"))

import chunked_client as cc  # noqa: E402
from vyrel_harness import Install, free_port  # noqa: E402

MIB = 1 << 20


def write_random_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            block = os.urandom(min(4 * MIB, left))
            f.write(block)
            left -= len(block)


class Link:
    """A network namespace holding the program, reached over a veth pair shaped by netem."""

    def __init__(self, netem):
        self.name = f"vyrel-bench-{os.getpid()}"
        self.host = "10.231.7.2"
        self.outer = f"vb{os.getpid() % 100000}o"
        self.inner = f"vb{os.getpid() % 100000}i"
        run = lambda *a: subprocess.run(a, check=True)  # noqa: E731
        run("ip", "netns", "add", self.name)
        try:
            run("ip", "link", "add", self.outer, "type", "veth", "peer", "name", self.inner)
            run("ip", "link", "set", self.inner, "netns", self.name)
            run("ip", "addr", "add", "10.231.7.1/24", "dev", self.outer)
            run("ip", "link", "set", self.outer, "up")
            self.exec("ip", "addr", "add", f"{self.host}/24", "dev", self.inner)
            self.exec("ip", "link", "set", self.inner, "up")
            self.exec("ip", "link", "set", "lo", "up")
            run("tc", "qdisc", "add", "dev", self.outer, "root", "netem", *netem.split())
            self.exec("tc", "qdisc", "add", "dev", self.inner, "root", "netem", *netem.split())
        except Exception:
            self.close()
            raise

    def exec(self, *args):
        subprocess.run(["ip", "netns", "exec", self.name, *args], check=True)

    def prefix(self):
        return ["ip", "netns", "exec", self.name]

    def close(self):
        subprocess.run(["ip", "link", "del", self.outer], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "netns", "del", self.name], stderr=subprocess.DEVNULL)


def start_program(install, link):
    port = free_port()
    (install.bin_dir / "vyrel_settings.json").write_text('{"play_sound": false, "notifications_enabled": false}')
    command = [str(install.exe), "--headless", "--port", str(port)]
    if link:
        command = link.prefix() + command
    proc = subprocess.Popen(command, env=install.env(), cwd=install.root, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    host = link.host if link else "127.0.0.1"
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            conn = cc.Connection(port, timeout=1, host=host)
            conn.request("GET", "/")
            conn.close()
            return proc, host, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise SystemExit("the program did not start")


def raw_upload(host, port, path):
    started = time.perf_counter()
    result = subprocess.run(["curl", "-sS", "-f", "-o", os.devnull, "-T", str(path), "-X", "POST",
                             "-H", "Content-Type: application/octet-stream", "-H", "x-filename: raw.bin",
                             f"http://{host}:{port}/api/upload"], capture_output=True)
    if result.returncode:
        raise SystemExit(f"curl failed: {result.stderr.decode(errors='replace')}")
    return time.perf_counter() - started


def chunked_upload(host, port, path, parallel):
    started = time.perf_counter()
    reply = cc.upload(port, str(path), name="chunked.bin", parallel=parallel, host=host)
    elapsed = time.perf_counter() - started
    if not reply or reply.get("status") != "success":
        raise SystemExit(f"chunked upload failed: {reply!r}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--parallel", type=int, nargs="+", default=[3, 6])
    parser.add_argument("--link", help="netem options for a shaped link, e.g. 'delay 3ms loss 0.1%%'")
    args = parser.parse_args()

    install = Install()
    link = Link(args.link) if args.link else None
    proc = None
    try:
        source = install.root / "source.bin"
        write_random_file(source, args.size_mib * MIB)
        proc, host, port = start_program(install, link)
        save_dir = install.default_save_dir
        ways = [("raw, 1 stream", lambda: raw_upload(host, port, source))]
        for n in args.parallel:
            ways.append((f"chunked, {n} at once", lambda n=n: chunked_upload(host, port, source, n)))
        results = {label: [] for label, _ in ways}
        for _ in range(args.runs):
            # Interleaved, so that both see the same machine and the same page cache.
            for label, way in ways:
                seconds = way()
                results[label].append(args.size_mib / seconds)
                for saved in save_dir.iterdir():
                    if not saved.name.startswith("."):
                        saved.unlink()
        where = f"shaped link ({args.link})" if link else "loopback"
        print(f"{args.size_mib} MiB file, {args.runs} runs each, {where}; MB/s (MB = 2^20 bytes)")
        print(f"{'way':<22}{'min':>10}{'median':>10}{'max':>10}")
        for label, speeds in results.items():
            print(f"{label:<22}{min(speeds):>10.1f}{statistics.median(speeds):>10.1f}{max(speeds):>10.1f}")
    finally:
        if proc:
            proc.terminate()
            proc.wait(timeout=10)
        if link:
            link.close()
        install.cleanup()


if __name__ == "__main__":
    main()
