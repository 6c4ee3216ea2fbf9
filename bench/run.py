#!/usr/bin/env python3
"""Vyrel's benchmarks: uploads, memory, live-event fan-out and start-up, side by side with peers.

    python3 bench/run.py [--runs 5] [--only limit,raw,multipart,parallel,chunked,page,...] [--compare OTHER_VYREL]

Everything talks to 127.0.0.1 only. Every file (source files, saved files, spooled parts, nginx's
prefix) lives in one temporary folder (--tmp, default the system's), so all targets write to the same
filesystem; the folder and every server started are removed at the end, also after a failure or
Ctrl+C. Results are printed as Markdown and written to build/bench/results.md. Nothing here asserts a
speed: the targets are reported beside the figures. `limit` runs first, so that the throughput tables
can set their figures against the machine's own limit; `--compare` puts a second build beside this one
in every section that runs the program.
"""
import argparse
import concurrent.futures
import contextlib
import hashlib
import http.client
import json
import multiprocessing
import os
import queue
import platform
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(1, str(Path(__file__).resolve().parent.parent / "tests" / "integration"))
import chunked_client as cc  # noqa: E402
from servers import BENCH, ROOT, Nginx, Node, Vyrel, free_port, proc_status_kib  # noqa: E402
from silent_bus import SilentBus  # noqa: E402

MIB = 1 << 20
GIB = 1 << 30
SECTIONS = ["limit", "writes", "raw", "multipart", "parallel", "twocore", "chunked", "page", "rss", "events",
            "latency", "startup", "window", "durability", "download"]


# ---- small helpers --------------------------------------------------------------------------------

def mbps(nbytes, seconds):
    return nbytes / seconds / 1e6


def triple(values, fmt="{:.0f}"):
    return " / ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def make_file(path, size, block=None):
    """`size` random bytes (or `block` repeated) at `path`; left in the page cache by the write."""
    with open(path, "wb") as f:
        done = 0
        while done < size:
            n = min(64 * MIB, size - done)
            f.write(block[:n] if block is not None else os.urandom(n))
            done += n
    return path


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(4 * MIB):
            h.update(chunk)
    return h.hexdigest()


def settle():
    """Lets the previous run's dirty pages drain so runs start alike."""
    os.sync()
    time.sleep(0.3)


def curl_argv(url, path, multipart, name, source=None):
    """curl sending `path` to `url`, from the loopback address `source` when one is given."""
    argv = ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{time_total}"]
    if source:
        argv += ["--interface", source]
    if multipart:
        return argv + ["-F", f"file=@{path};filename={name}", url]
    # -T streams the file; --data-binary @FILE would read it into memory first.
    return argv + ["-T", str(path), "-X", "POST", f"{url}?filename={name}"]


def upload(server, path, multipart=False, name="upload.bin"):
    """One upload with curl: (MB/s, server CPU seconds used while it ran)."""
    size = path.stat().st_size
    before = server.cpu()
    result = subprocess.run(curl_argv(server.url, path, multipart, name), capture_output=True, text=True,
                            timeout=600)
    used = server.cpu() - before
    status, seconds = result.stdout.split() if result.returncode == 0 else ("curl", "0")
    if status != "200":
        raise RuntimeError(f"{server.name}: upload failed ({status}): {result.stderr.strip()}")
    expect_saved(server, size)
    return mbps(size, float(seconds)), used


def expect_saved(server, size):
    """The one file `server` saved, which must have `size` bytes."""
    saved = server.saved_files()
    if len(saved) != 1 or saved[0].stat().st_size != size:
        raise RuntimeError(f"{server.name}: expected one saved file of {size} bytes, found {saved}")
    return saved[0]


def dd_write(target, size, block_kib=1024):
    """The page-cache write limit: dd from /dev/zero into a new file, in writes of `block_kib`."""
    target.unlink(missing_ok=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    subprocess.run(["dd", "if=/dev/zero", f"of={target}", f"bs={block_kib}K", f"count={size // (block_kib * 1024)}"],
                   check=True, capture_output=True)
    seconds = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    target.unlink()
    return mbps(size, seconds), used


class Report:
    def __init__(self):
        self.lines = []

    def add(self, text=""):
        print(text, flush=True)
        self.lines.append(text)

    def table(self, header, rows):
        self.add("| " + " | ".join(header) + " |")
        self.add("|" + "---|" * len(header))
        for row in rows:
            self.add("| " + " | ".join(row) + " |")
        self.add()


def ratio(a, b):
    return f"{a / b:.2f}×" if b else "-"


def limit_ratio(results, value):
    """`value` (MB/s) over the machine's limit measured in this run (the limit section), or "-"."""
    limit = results.get("limit")
    return ratio(value, limit) if limit else "-"


def median_ratio(rows, build, other):
    """The median of `build`'s figure over `other`'s, run by run."""
    return statistics.median(a / b for a, b in zip(rows[build], rows[other]) if b)


def compare_lines(report, items):
    """This build's figures over the --compare build's, run by run: one line per (what, rows) or (what, rows,
    build, other) in `items`, where rows maps a target to its figures in run order. Nothing without --compare."""
    shown = False
    for what, rows, *names in items:
        build, other = names or ("vyrel", "vyrel --compare")
        if other in rows and build in rows:
            ratios = [a / b for a, b in zip(rows[build], rows[other]) if b]
            report.add(f"- {what}, {build} ÷ {other}, run by run: {triple(ratios, '{:.2f}×')}")
            shown = True
    if shown:
        report.add()


def target_line(report, text, value, limit, higher_is_better=True):
    held = value >= limit if higher_is_better else value <= limit
    report.add(f"- {text}: {value:.2f} against {limit:.2f} — {'held' if held else 'NOT held'}")


# ---- sections ------------------------------------------------------------------------------------

def iperf3_loopback(port, seconds):
    """One TCP stream on loopback for `seconds` with iperf3: MB/s received (10^6 bytes per second)."""
    deadline = time.monotonic() + 10
    while True:
        result = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t", str(seconds), "-J"],
                                capture_output=True, text=True, timeout=seconds + 60)
        reply = json.loads(result.stdout or "{}")
        if result.returncode == 0:
            return reply["end"]["sum_received"]["bits_per_second"] / 8 / 1e6
        if time.monotonic() > deadline:  # the server may still be starting
            raise RuntimeError(f"iperf3 failed: {reply.get('error', result.stderr.strip())}")
        time.sleep(0.2)


LIMIT_WRITE_KIB = [1024, 256]  # dd's block sizes: on these VMs a 1 MiB write often costs far more


def bench_limit(args, work, report, results):
    """What the machine itself allows one upload: a TCP stream on loopback (iperf3) and a buffered write
    into the temp folder's file system (dd, in two block sizes), interleaved. The disk's figure is the
    better dd median, and the machine's limit the lower of it and the loopback's: the figure the
    throughput tables are set against."""
    size = args.size_mib * MIB
    loopback = "loopback (iperf3, 1 stream)"
    writes = {kib: f"buffered write (dd bs={kib // 1024}M)" if kib >= 1024 else f"buffered write (dd bs={kib}K)"
              for kib in LIMIT_WRITE_KIB}
    rows = {name: [] for name in [loopback, *writes.values()]}
    port = free_port()
    server = subprocess.Popen(["iperf3", "-s", "-B", "127.0.0.1", "-p", str(port)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        for _ in range(args.runs):
            settle()
            rows[loopback].append(iperf3_loopback(port, args.limit_seconds))
            for kib, name in writes.items():
                settle()
                rows[name].append(dd_write(work / "limit.bin", size, kib)[0])
    finally:
        os.killpg(server.pid, signal.SIGTERM)
        server.wait(timeout=10)
    med = {name: statistics.median(v) for name, v in rows.items()}
    disk = max(med[name] for name in writes.values())
    results["limit"] = min(med[loopback], disk)
    report.add(f"### The machine's limit ({args.runs} runs, interleaved)")
    report.add()
    report.add(f"iperf3 sends one TCP stream on 127.0.0.1 for {args.limit_seconds} s; dd writes {args.size_mib} MiB "
               f"from /dev/zero into a new file in the temp folder (the file system every save goes to), without "
               f"a sync. The disk's figure is the better dd median; the machine's limit is the lower of it and "
               f"the loopback's, and the throughput tables divide by it (\"÷ limit\").")
    report.add()
    report.table(["measure", "MB/s min / median / max"],
                 [[name, triple(v)] for name, v in rows.items()]
                 + [["**the machine's limit** (the lower of loopback and the better write)", f"{results['limit']:.0f}"]])


def bench_single_stream(args, work, report, results):
    size = args.size_mib * MIB
    source = make_file(work / "single.bin", size)
    rows = {}  # name -> [(MB/s, CPU s/GiB)]
    with contextlib.ExitStack() as stack:
        vyrel = stack.enter_context(Vyrel(work, args.vyrel))
        nginx = stack.enter_context(Nginx(work))
        nginx_256k = stack.enter_context(Nginx(work, body_buffer="256k"))
        node = stack.enter_context(Node(work))
        # dd and the second nginx show what the write size alone does (bench/README.md).
        targets = [("dd bs=1M", 1024), ("dd bs=256K", 256), ("nginx", nginx), ("nginx 256k buffer", nginx_256k),
                   ("node+busboy", node), ("vyrel", vyrel)]
        forms = [("node+busboy multipart", node), ("vyrel multipart", vyrel)]
        if args.compare:  # another build of Vyrel, measured in the same interleaved run (before/after)
            other = stack.enter_context(Vyrel(work / "compare", args.compare))
            targets.append(("vyrel --compare", other))
            forms.append(("vyrel --compare multipart", other))
        for run in range(args.runs):
            for name, server in targets:  # interleaved, so drift on the machine hits all alike
                settle()
                if isinstance(server, int):
                    speed, used = dd_write(work / "dd.bin", size, server)
                else:
                    speed, used = upload(server, source, name=f"single-{run}.bin")
                    server.clear()
                rows.setdefault(name, []).append((speed, used / (size / GIB)))
            for name, server in forms:
                settle()
                speed, used = upload(server, source, multipart=True, name=f"form-{run}.bin")
                server.clear()
                rows.setdefault(name, []).append((speed, used / (size / GIB)))
    source.unlink()

    med = {name: statistics.median(s for s, _ in values) for name, values in rows.items()}
    cpu = {name: statistics.median(c for _, c in values) for name, values in rows.items()}
    best_raw = max(("nginx", "nginx 256k buffer", "node+busboy"), key=lambda n: med[n])
    report.add(f"### One stream of {args.size_mib} MiB ({args.runs} runs, interleaved)")
    report.add()
    report.add(f"MB/s is 10^6 bytes per second of curl's total time; CPU is the server's user+sys seconds "
               f"per GiB received. Best raw peer in this run: **{best_raw}**.")
    report.add()
    table = []
    for name, values in rows.items():
        peer = "node+busboy multipart" if "multipart" in name else best_raw
        table.append([name, triple([s for s, _ in values]), triple([c for _, c in values], "{:.2f}"),
                      ratio(med[name], med[peer]) if name != peer else "1.00×",
                      ratio(cpu[name], cpu[peer]) if name != peer else "1.00×", limit_ratio(results, med[name])])
    report.table(["target", "MB/s min / median / max", "CPU-s/GiB min / median / max",
                  "MB/s ÷ peer", "CPU ÷ peer", "MB/s ÷ limit"], table)
    report.add("(peer: the best raw peer for raw rows and dd, node+busboy multipart for multipart rows; limit: "
               "the machine's, from the limit section of this run)")
    report.add()
    speeds = {name: [s for s, _ in values] for name, values in rows.items()}
    costs = {name: [c for _, c in values] for name, values in rows.items()}
    compare_lines(report, [("raw MB/s", speeds), ("raw CPU-s/GiB", costs),
                           ("multipart MB/s", speeds, "vyrel multipart", "vyrel --compare multipart"),
                           ("multipart CPU-s/GiB", costs, "vyrel multipart", "vyrel --compare multipart")])
    target_line(report, "raw MB/s ÷ nginx (target ≥ 1.0)", med["vyrel"] / med["nginx"], 1.0)
    target_line(report, "raw CPU-s/GiB ÷ nginx (target ≤ 1.0)", cpu["vyrel"] / cpu["nginx"], 1.0, False)
    target_line(report, "raw MB/s ÷ nginx 256k buffer (beyond the targets)", med["vyrel"] / med["nginx 256k buffer"], 1.0)
    target_line(report, "raw CPU-s/GiB ÷ nginx 256k buffer (beyond the targets)",
                cpu["vyrel"] / cpu["nginx 256k buffer"], 1.0, False)
    target_line(report, "multipart MB/s ÷ node+busboy multipart (target ≥ 2.0)",
                med["vyrel multipart"] / med["node+busboy multipart"], 2.0)
    target_line(report, "multipart MB/s ÷ vyrel raw (target ≥ 0.9)", med["vyrel multipart"] / med["vyrel"], 0.9)
    if results.get("limit"):
        target_line(report, "raw MB/s ÷ the machine's limit (target ≥ 0.75)", med["vyrel"] / results["limit"], 0.75)
    if args.compare:
        target_line(report, "raw MB/s ÷ --compare, median run by run (target ≥ 1.0)",
                    median_ratio(speeds, "vyrel", "vyrel --compare"), 1.0)
        target_line(report, "raw CPU-s/GiB ÷ --compare, median run by run (target ≤ 1.0)",
                    median_ratio(costs, "vyrel", "vyrel --compare"), 1.0, False)
    report.add()
    results["single"] = {k: v for k, v in rows.items()}


def bench_write_sizes(args, work, report):
    """What one write's size costs the page cache: 1 GiB written from a 1 MiB buffer in writes of 64 KiB
    to 1 MiB, sizes interleaved, CPU seconds of this process (the same write() calls a server makes)."""
    buffer = memoryview(os.urandom(MIB))
    sizes = [64, 256, 512, 1024]
    rows = {k: [] for k in sizes}
    target = work / "writes.bin"
    for run in range(args.runs):
        for kib in sizes:
            settle()
            before = resource.getrusage(resource.RUSAGE_SELF)
            fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            try:
                for _ in range(GIB // MIB):
                    for offset in range(0, MIB, kib * 1024):
                        os.write(fd, buffer[offset:offset + kib * 1024])
            finally:
                os.close(fd)
            after = resource.getrusage(resource.RUSAGE_SELF)
            target.unlink()
            rows[kib].append((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
    report.add(f"### Page-cache cost of one write's size (1 GiB, {args.runs} runs, interleaved)")
    report.add()
    report.table(["write size", "CPU-s/GiB min / median / max"],
                 [[f"{kib} KiB", triple(v, "{:.2f}")] for kib, v in rows.items()])


UPLOADS_PER_ADDRESS = 16  # the most uploads the server takes at once from one peer


def spread_address(i):
    """The loopback address the `i`th of many uploads at once comes from: each 16 from one of their own."""
    return f"127.0.1.{1 + i // UPLOADS_PER_ADDRESS}"


def parallel_uploads(server, sources, cpus=None):
    """All `sources` uploaded at once, one curl each, spread over loopback addresses: (aggregate MB/s of
    the uploads saved, their count, the refused ones' statuses). A refusal (429, 503) is counted, not
    raised; anything else that is not a 200 is."""
    prefix = ["taskset", "-c", cpus] if cpus else []
    started = time.monotonic()
    procs = [subprocess.Popen(prefix + curl_argv(server.url, path, False, path.name, spread_address(i)),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for i, path in enumerate(sources)]
    outputs = [p.communicate(timeout=600) for p in procs]
    seconds = time.monotonic() - started
    codes = [o[0].split()[0] if p.returncode == 0 and o[0] else f"curl {p.returncode}: {o[1].strip()}"
             for p, o in zip(procs, outputs)]
    failed = [c for c in codes if c not in ("200", "429", "503")]
    if failed:
        raise RuntimeError(f"{server.name}: {len(failed)} parallel uploads failed: {failed[:3]}")
    saved = sum(path.stat().st_size for path, code in zip(sources, codes) if code == "200")
    return mbps(saved, seconds), [c for c in codes if c != "200"]


def check_hashes(server, expected):
    """How many of the sources' SHA-256 sums are found among the saved files (as a multiset)."""
    want = sorted(expected.values())
    got = sorted(sha256(p) for p in server.saved_files())
    matched = sum(min(want.count(h), got.count(h)) for h in set(want))
    return matched, len(want), len(got)


def bench_parallel(args, work, report, results, title, count, size_mib, cpus, nginx_workers, label):
    sources = [make_file(work / f"{label}-{i:02d}.bin", size_mib * MIB) for i in range(count)]
    expected = {p.name: sha256(p) for p in sources}
    rows = {}  # target -> [MB/s]
    checks = {}  # target -> [(matched, sent, saved)]
    refusals = {}  # target -> [statuses of refused uploads], all runs
    servers = [("nginx", Nginx(work, workers=nginx_workers, cpus=cpus)), ("node", Node(work, cpus=cpus)),
               ("vyrel", Vyrel(work, args.vyrel, cpus=cpus))]
    if args.compare:
        servers.append(("vyrel --compare", Vyrel(work / "compare", args.compare, cpus=cpus)))
    try:
        for _, server in servers:
            server.start()
        for run in range(args.runs):
            for name, server in servers:  # interleaved
                settle()
                speed, refused = parallel_uploads(server, sources, cpus)
                checks.setdefault(name, []).append(check_hashes(server, expected))
                refusals.setdefault(name, []).extend(refused)
                server.clear()
                rows.setdefault(name, []).append(speed)
    finally:
        for _, server in servers:
            server.stop()
        for p in sources:
            p.unlink(missing_ok=True)
    med = {name: statistics.median(v) for name, v in rows.items()}
    best = max(("nginx", "node"), key=lambda n: med[n])
    report.add(f"### {title} ({args.runs} runs)")
    report.add()
    report.add(f"Each {UPLOADS_PER_ADDRESS} uploads come from a loopback address of their own (127.0.1.N, "
               f"`curl --interface`). MB/s counts the uploads saved; refusals are counted, not retried.")
    report.add()
    table = []
    for name, values in rows.items():
        c = checks[name]
        sha = "all match" if all(m == w == g for m, w, g in c) else f"MISMATCH (matched, sent, saved): {c}"
        refused = refusals[name]
        table.append([name, triple(values), ratio(med[name], med["nginx"]), ratio(med[name], med[best]),
                      limit_ratio(results, med[name]),
                      f"{len(refused)}" + (f" ({', '.join(sorted(set(refused)))})" if refused else ""),
                      f"{count} files × {args.runs} runs: {sha}"])
    report.table(["server", "aggregate MB/s min / median / max", "÷ nginx", "÷ best peer", "÷ limit",
                  "refused (all runs)", "SHA-256"], table)
    compare_lines(report, [("aggregate MB/s", rows)])
    return med


def builds(args):
    """(label, binary) of this build and, with --compare, the other one, in the order runs take them."""
    return [("vyrel", args.vyrel)] + ([("vyrel --compare", args.compare)] if args.compare else [])


def bench_rss(args, work, report):
    size = args.rss_gib * GIB
    block = os.urandom(64 * MIB)
    source = make_file(work / "big.bin", size, block)
    kinds = ["raw", "multipart"]
    rows = {}  # (build, kind) -> [(RSS before, peak) in KiB]
    try:
        for run in range(args.runs):
            for kind in kinds:
                for build, binary in builds(args):  # interleaved
                    settle()
                    with Vyrel(work / build.replace(" ", ""), binary) as vyrel:
                        pid = vyrel.program_pid()
                        time.sleep(0.5)
                        before = proc_status_kib(pid, "VmRSS")
                        upload(vyrel, source, multipart=(kind == "multipart"), name=f"big-{run}.bin")
                        peak = proc_status_kib(pid, "VmHWM")
                        vyrel.clear()
                    rows.setdefault((build, kind), []).append((before, peak))
    finally:
        source.unlink(missing_ok=True)
    report.add(f"### Peak RSS of Vyrel, {args.rss_gib} GiB upload ({args.runs} runs, fresh process each)")
    report.add()
    table = []
    for (build, kind), values in rows.items():
        table.append([build, kind, triple([b / 1024 for b, _ in values], "{:.1f}"),
                      triple([p / 1024 for _, p in values], "{:.1f}"),
                      triple([(p - b) / 1024 for b, p in values], "{:.1f}")])
    report.table(["build", "body", "RSS before (MiB)", "peak VmHWM (MiB)", "peak above idle (MiB)"], table)
    worst = max((p - b) / 1024 for kind in kinds for b, p in rows[("vyrel", kind)])
    target_line(report, "largest peak above idle in MiB (target < 32)", worst, 32, False)
    report.add()
    compare_lines(report, [(f"{kind} peak above idle", {build: [p - b for b, p in rows[(build, k)]]
                                                        for build, k in rows if k == kind}) for kind in kinds])


class SharingHost:
    """The window's stand-in of the integration tests (tests/tools/sharing_host.cpp): the program's web
    application on loopback, with files offered through its standard input."""

    def __init__(self, work, binary):
        app = work / "host-app"
        (app / "bin").mkdir(parents=True, exist_ok=True)
        (app / "vyrel_settings.json").write_text(json.dumps({"play_sound": False, "notifications_enabled": False}))
        env = {**os.environ, "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={work / 'no-system-bus'}"}
        self.proc = subprocess.Popen([str(binary), str(app), str(work / "host-home")], env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = self.answer()["port"]

    def answer(self):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the sharing host ended")
            if line.startswith("{"):
                return json.loads(line)

    def offer(self, path):
        self.proc.stdin.write(f"offer {path}\n")
        self.proc.stdin.flush()
        return self.answer()["offered"]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def bench_download(args, work, report):
    """An offered file downloaded by curl, beside dd reading it from the page cache; the host's peak
    memory for a client at full speed and for one held to 20 MB/s."""
    binary = Path(args.vyrel).parent / "tests" / "vyrel_sharing_host"
    size = args.rss_gib * GIB
    source = make_file(work / "offer.bin", size, os.urandom(64 * MIB))
    speeds, reads, peaks, slow_peaks = [], [], [], []
    host = SharingHost(work, binary)
    try:
        url = f"http://127.0.0.1:{host.port}{host.offer(source)['url']}"
        idle = proc_status_kib(host.proc.pid, "VmRSS")
        for _ in range(args.runs):
            settle()
            started = time.monotonic()
            subprocess.run(["dd", f"if={source}", "of=/dev/null", "bs=1M"], check=True, capture_output=True)
            reads.append(mbps(size, time.monotonic() - started))
            got = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{size_download} %{speed_download}", url],
                                 check=True, capture_output=True, text=True).stdout.split()
            assert int(got[0]) == size, got
            speeds.append(float(got[1]) / 1e6)
            peaks.append(proc_status_kib(host.proc.pid, "VmHWM"))
        subprocess.run(["curl", "-sS", "-o", "/dev/null", "--max-time", "10", "--limit-rate", "20M", url],
                       capture_output=True)
        slow_peaks.append(proc_status_kib(host.proc.pid, "VmHWM"))
    finally:
        host.stop()
        source.unlink(missing_ok=True)
    report.add(f"### Download of an offered {args.rss_gib} GiB file ({args.runs} runs, one host process)")
    report.add()
    report.table(["measure", "min / median / max"], [
        ["curl, GET /api/outbox/{id} (MB/s)", triple(speeds)],
        ["dd from the page cache (MB/s)", triple(reads)],
        ["host RSS before the first download (MiB)", f"{idle / 1024:.1f}"],
        ["host peak VmHWM after the downloads (MiB)", triple([p / 1024 for p in peaks], "{:.1f}")],
        ["host peak VmHWM after 10 s at 20 MB/s (MiB)", f"{slow_peaks[0] / 1024:.1f}"],
    ])
    target_line(report, "peak above idle in MiB (target < 32)", (max(peaks + slow_peaks) - idle) / 1024, 32, False)
    report.add()


def start_once(work, binary):
    """One start of a fresh process: (ms from the process start to the first answered GET /api/info,
    idle RSS in MiB one second later)."""
    vyrel = Vyrel(work, binary)
    argv, env = vyrel.prepare()
    try:
        started = time.monotonic()
        vyrel.spawn(argv, env=env, cwd=vyrel.install)
        answered = vyrel.wait_answering("/api/info")
        time.sleep(1.0)
        return (answered - started) * 1000, proc_status_kib(vyrel.program_pid(), "VmRSS") / 1024
    finally:
        vyrel.stop()
        shutil.rmtree(vyrel.install, ignore_errors=True)


def bench_startup(args, work, report):
    runs = max(args.runs, 10)
    times, idle = {}, {}  # build -> figures in run order
    for _ in range(runs):
        for build, binary in builds(args):  # interleaved
            ms, rss = start_once(work / build.replace(" ", ""), binary)
            times.setdefault(build, []).append(ms)
            idle.setdefault(build, []).append(rss)
    report.add(f"### Start-up and idle memory, headless ({runs} runs)")
    report.add()
    rows = []
    for build in times:
        rows += [[build, "process start → first answered GET /api/info (ms)", triple(times[build], "{:.1f}")],
                 [build, "idle RSS 1 s after that (MiB)", triple(idle[build], "{:.1f}")]]
    report.table(["build", "measure", "min / median / max"], rows)
    target_line(report, "median start-up in ms (target < 100)", statistics.median(times["vyrel"]), 100, False)
    report.add()
    compare_lines(report, [("start-up ms", times), ("idle RSS", idle)])


def bench_window(args, work, report):
    """Idle RSS with the window, under xvfb-run. Reported as missing until the build has a window."""
    report.add("### Idle RSS with the window (xvfb-run)")
    report.add()
    if shutil.which("xvfb-run") is None:
        report.add("xvfb-run is not installed: skipped.")
        report.add()
        return
    idle = {}  # build -> MiB in run order
    for run in range(args.runs):
        for build, binary in builds(args):  # interleaved
            vyrel = Vyrel(work / build.replace(" ", ""), binary, desktop=True)
            try:
                vyrel.start()
                time.sleep(2.0)
                if "Desktop window not available in this build" in vyrel.console():
                    report.add(f"{build} has no desktop window (it runs headless when asked for one): nothing to "
                               f"measure. Once it has, `make bench BENCH_ARGS=--only=window` measures it.")
                    report.add()
                    return
                idle.setdefault(build, []).append(proc_status_kib(vyrel.program_pid(), "VmRSS") / 1024)
            finally:
                vyrel.stop()
                shutil.rmtree(vyrel.install, ignore_errors=True)
    report.table(["build", "idle RSS with the window (MiB) min / median / max"],
                 [[build, triple(values, "{:.1f}")] for build, values in idle.items()])
    compare_lines(report, [("idle RSS with the window", idle)])


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, round(p / 100 * (len(sorted_values) - 1))))
    return sorted_values[k]


def events_run(args, vyrel, run, workers):
    """One run of the live-event fan-out on `vyrel`: `args.ws_clients` WebSocket clients in `workers` node
    processes, `args.ws_uploads` uploads of 4 KiB; the latencies of every event that arrived."""
    clients = args.ws_clients
    body = os.urandom(4096)
    procs = []
    try:
        share = [clients // workers + (1 if i < clients % workers else 0) for i in range(workers)]
        for i, n in enumerate(share):
            procs.append(subprocess.Popen(
                ["node", str(BENCH / "ws_fanout.mjs"), f"ws://127.0.0.1:{vyrel.port}/ws", str(n), str(sum(share[:i]))],
                cwd=BENCH, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                start_new_session=True))
        for proc in procs:
            line = json.loads(proc.stdout.readline() or '{"error":"worker ended"}')
            if "ready" not in line:
                raise RuntimeError(f"live-event clients failed: {line}")
        time.sleep(0.5)
        replies = {}
        for i in range(args.ws_uploads):
            name = f"event-{run}-{i}.txt"
            connection = http.client.HTTPConnection("127.0.0.1", vyrel.port, timeout=30)
            sent = time.monotonic_ns()
            connection.request("POST", f"/api/upload?filename={name}", body=body,
                               headers={"Content-Type": "application/octet-stream"})
            response = connection.getresponse()
            response.read()
            replied = time.monotonic_ns()
            connection.close()
            if response.status != 200:
                raise RuntimeError(f"event upload failed: {response.status}")
            replies[name] = (sent, replied)
            time.sleep(args.ws_gap)
        arrivals = []
        for proc in procs:
            proc.stdin.write("dump\n")
            proc.stdin.flush()
            arrivals.extend(json.loads(proc.stdout.readline())["arrivals"])
            proc.wait(timeout=10)
    finally:
        for proc in procs:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
    from_reply, from_send = [], []
    for _conn, name, at in arrivals:
        if name in replies:
            sent, replied = replies[name]
            from_reply.append((int(at) - replied) / 1e6)
            from_send.append((int(at) - sent) / 1e6)
    from_reply.sort()
    from_send.sort()
    return {"received": len(from_reply), "expected": clients * args.ws_uploads,
            "p50": percentile(from_reply, 50), "p99": percentile(from_reply, 99),
            "max": from_reply[-1] if from_reply else float("nan"),
            "send_p50": percentile(from_send, 50), "send_p99": percentile(from_send, 99)}


def bench_events(args, work, report):
    clients = args.ws_clients
    workers = max(1, min(args.ws_workers, clients))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, max(soft, 4 * clients + 1024))
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))  # inherited by the server and the workers
    per_run = {}  # build -> [one run's figures]
    with contextlib.ExitStack() as stack:
        servers = [(build, stack.enter_context(Vyrel(work / f"events-{build.replace(' ', '')}", binary)))
                   for build, binary in builds(args)]
        for run in range(args.runs):
            for build, vyrel in servers:  # interleaved
                per_run.setdefault(build, []).append(events_run(args, vyrel, run, workers))
                vyrel.clear()
    report.add(f"### Live events: {clients} WebSocket clients ({workers} node processes), "
               f"{args.ws_uploads} uploads of 4 KiB per run, {args.runs} runs")
    report.add()
    report.add("Latency of each `file_received` event on each client, in ms, on the system-wide monotonic "
               "clock. From the reply: the moment the uploader had read the whole reply (negative when the "
               "event came first). From the request: the moment the uploader started sending.")
    report.add()
    rows = []
    for build, runs in per_run.items():
        rows.append([build, "events received / expected",
                     " / ".join(f"{r['received']}/{r['expected']}" for r in runs)])
        for key, label in [("p50", "p50 from reply"), ("p99", "p99 from reply"), ("max", "max from reply"),
                           ("send_p50", "p50 from request"), ("send_p99", "p99 from request")]:
            rows.append([build, label, triple([r[key] for r in runs], "{:.2f}")])
    report.table(["build", "measure", "min / median / max over runs"], rows)
    target_line(report, "median p99 from reply in ms (target < 100)",
                statistics.median(r["p99"] for r in per_run["vyrel"]), 100, False)
    report.add()
    compare_lines(report, [("p99 from reply", {build: [r["p99"] for r in runs] for build, runs in per_run.items()})])


def same_name_form(parts, name="IMG_0001.JPG"):
    """A multipart body of `parts` empty file parts, all called `name`: (content type, body)."""
    boundary = "vyrelbenchboundary"
    one = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
           f"Content-Type: image/jpeg\r\n\r\n\r\n").encode()
    return f"multipart/form-data; boundary={boundary}", one * parts + f"--{boundary}--\r\n".encode()


def timed_request(port, method, path, body=None, headers=None, timeout=120):
    """One request on a new connection; milliseconds from connecting to the whole reply read."""
    started = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    connection.request(method, path, body=body, headers=headers or {})
    response = connection.getresponse()
    response.read()
    connection.close()
    if response.status != 200:
        raise RuntimeError(f"{method} {path}: {response.status}")
    return (time.monotonic() - started) * 1000


def probe_while(port, load, gap=0.02):
    """Runs `load()` on a thread and meanwhile, one after the other, GET /api/info and a 1-byte upload
    (each on a new connection, `gap` seconds apart) until it ends: (info ms, upload ms, load seconds)."""
    info, upload_ms = [], []
    outcome = {}

    def run_load():
        started = time.monotonic()
        try:
            load()
        except BaseException as error:  # reported after the probes stop
            outcome["error"] = error
        outcome["seconds"] = time.monotonic() - started

    thread = threading.Thread(target=run_load)
    thread.start()
    n = 0
    while thread.is_alive():
        info.append(timed_request(port, "GET", "/api/info"))
        n += 1
        upload_ms.append(timed_request(port, "POST", f"/api/upload?filename=probe-{n}.bin", body=b"x",
                                       headers={"Content-Type": "application/octet-stream"}))
        time.sleep(gap)
    thread.join()
    if "error" in outcome:
        raise RuntimeError(f"the load failed: {outcome['error']}")
    return info, upload_ms, outcome["seconds"]


def bench_latency(args, work, report):
    """p50/p99 of GET /api/info and of a 1-byte upload while something heavy runs on the server."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4096)), hard))
    source = make_file(work / "load-20m.bin", 20 * MIB)
    form_type, form_body = same_name_form(1000)

    def parallel_load(vyrel):
        def load():
            # Spread over loopback addresses as in the parallel section; the probes come from 127.0.0.1.
            procs = [subprocess.Popen(curl_argv(vyrel.url, source, False, f"par-{i:03d}.bin", spread_address(i)),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                     for i in range(args.latency_uploads)]
            outputs = [p.communicate(timeout=600) for p in procs]
            failed = [o for p, o in zip(procs, outputs) if p.returncode != 0 or not o[0].startswith("200")]
            if failed:
                raise RuntimeError(f"{len(failed)} parallel uploads failed: {failed[:3]}")
        return load

    def silent_bus_load(vyrel):
        def load():
            for i in range(args.latency_toasts):
                timed_request(vyrel.port, "POST", f"/api/upload?filename=toast-{i}.txt", body=b"t" * 1024,
                              headers={"Content-Type": "application/octet-stream"})
        return load

    def same_name_load(vyrel):
        def load():
            for _ in range(args.latency_forms):
                timed_request(vyrel.port, "POST", "/api/upload", body=form_body,
                              headers={"Content-Type": form_type}, timeout=600)
        return load

    scenarios = [
        ("a", f"{args.latency_uploads} parallel raw uploads of 20 MiB", parallel_load, False),
        ("b", f"a session bus that never answers, toasts on, {args.latency_toasts} uploads of 1 KiB in a row",
         silent_bus_load, True),
        ("c", f"{args.latency_forms} forms in a row of 1,000 empty parts all named IMG_0001.JPG", same_name_load,
         False),
    ]
    scenarios = [s for s in scenarios if s[0] in args.latency_cases.split(",")]
    binaries = builds(args)
    results = {}  # (scenario, build) -> list of (info ms list, upload ms list, load seconds)
    try:
        for run in range(args.latency_runs):
            for key, _title, make_load, silent in scenarios:
                for build, binary in binaries:  # interleaved
                    settle()
                    bus = SilentBus(work / f"silent-bus-{run}-{len(results)}") if silent else None
                    vyrel = Vyrel(work / f"latency-{build.replace(' ', '')}", binary)
                    if silent:
                        vyrel.settings_override = {"notifications_enabled": True}
                        vyrel.env_override = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
                    try:
                        with vyrel:
                            results.setdefault((key, build), []).append(probe_while(vyrel.port, make_load(vyrel)))
                    finally:
                        if bus:
                            bus.close()
                        shutil.rmtree(vyrel.save_dir, ignore_errors=True)
    finally:
        source.unlink(missing_ok=True)

    report.add(f"### Latency under load ({args.latency_runs} runs, a fresh server each)")
    report.add()
    report.add("While the load runs, one probe after the other on a new connection each, 20 ms apart: "
               "GET /api/info, then a 1-byte raw upload. Milliseconds from connecting to the whole reply; "
               "p50 and p99 over all probes of a run, min / median / max over runs. The load's own time "
               "is from its first request to its last reply.")
    report.add()
    for key, title, _make_load, _silent in scenarios:
        report.add(f"({key}) {title}")
        report.add()
        rows = []
        for build, _binary in binaries:
            runs = results[(key, build)]
            def stat(index, p):
                return triple([percentile(sorted(r[index]), p) for r in runs], "{:.1f}")
            load_seconds = [r[2] for r in runs]
            extra = ""
            if key == "a":
                extra = " (" + triple([args.latency_uploads * 20 * MIB / s / 1e6 for s in load_seconds]) + " MB/s)"
            rows.append([build, str(sum(len(r[0]) for r in runs)), stat(0, 50), stat(0, 99), stat(1, 50),
                         stat(1, 99), triple(load_seconds, "{:.2f}") + extra])
        report.table(["build", "probes", "/api/info p50 ms", "/api/info p99 ms", "1-byte upload p50 ms",
                      "1-byte upload p99 ms", "load s"], rows)
        worst = max(statistics.median(percentile(sorted(r[i]), 99) for r in results[(key, "vyrel")])
                    for i in (0, 1))
        target_line(report, f"({key}) larger median p99 in ms (target < 50)", worst, 50, False)
        report.add()


# ---- chunked: the resumable routes against one raw stream ----------------------------------------

def chunk_digests(path, chunk_size):
    """SHA-256 of each chunk of `path`, in order."""
    digests = []
    with open(path, "rb") as f:
        while chunk := f.read(chunk_size):
            digests.append(hashlib.sha256(chunk).hexdigest())
    return digests


def chunked_upload(vyrel, path, parallel, name):
    """One file through /api/upload/session with `parallel` chunks in flight, a thread and a keep-alive
    connection each (tests/integration's client). The session is opened and every chunk's SHA-256
    computed before the clock starts, as a page that hashes ahead has them: the time runs from the first
    chunk's PUT to the last reply, so it is the server's and not this client's hashing. (MB/s, server
    CPU s over the chunks)."""
    size = path.stat().st_size
    conn = cc.Connection(vyrel.port)
    code, session = cc.create(conn, name, size)
    conn.close()
    if code != 201:
        raise RuntimeError(f"session refused: {code} {session!r}")
    digests = chunk_digests(path, session["chunk_size"])
    pending = queue.SimpleQueue()
    for index in session["missing"]:
        pending.put(index)
    replies, failures = [], []

    def sender():
        connection = cc.Connection(vyrel.port, timeout=120)
        # Each sender reads its next chunk while the last one is sent, as the page reads (and hashes) the
        # next slice meanwhile: the time between two chunks is then the server's, not the file read's.
        with open(path, "rb") as f, concurrent.futures.ThreadPoolExecutor(1) as reader:
            def take():
                try:
                    index = pending.get_nowait()
                except queue.Empty:
                    return None
                chunk_size = session["chunk_size"]
                return index, reader.submit(os.pread, f.fileno(), chunk_size, index * chunk_size)

            try:
                taken = take()
                while taken and not failures:
                    index, data = taken
                    taken = take()
                    code, reply = cc.put_chunk(connection, session["id"], index, data.result(), digests[index])
                    (replies if code == 200 else failures).append((index, code, reply))
            finally:
                connection.close()

    threads = [threading.Thread(target=sender) for _ in range(parallel)]
    before = vyrel.cpu()
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    seconds = time.monotonic() - started
    used = vyrel.cpu() - before
    if failures or not any((reply or {}).get("status") == "success" for _, _, reply in replies):
        raise RuntimeError(f"chunked upload failed: {failures[:3]!r}")
    expect_saved(vyrel, size)
    return mbps(size, seconds), used


def client_cpu_seconds():
    """user + system seconds of this process (all its threads) and of its children that ended (curl)."""
    return sum(u.ru_utime + u.ru_stime for u in (resource.getrusage(resource.RUSAGE_SELF),
                                                 resource.getrusage(resource.RUSAGE_CHILDREN)))


def bench_chunked(args, work, report, results):
    size = args.size_mib * MIB
    source = make_file(work / "chunked.bin", size)
    ways = [("raw (curl -T)", None)] + [(f"chunked, {n} in flight", n) for n in args.chunked_parallel]
    rows = {}  # (build, way) -> [(MB/s, server CPU s/GiB)]
    client = {}  # (build, way) -> [client CPU s/GiB]
    try:
        with contextlib.ExitStack() as stack:
            servers = [(build, stack.enter_context(Vyrel(work / f"chunked-{build.replace(' ', '')}", binary)))
                       for build, binary in builds(args)]
            for run in range(args.runs):
                for way, parallel in ways:
                    for build, vyrel in servers:  # interleaved
                        settle()
                        name = f"chunked-{run}.bin"
                        before = client_cpu_seconds()
                        speed, used = (upload(vyrel, source, name=name) if parallel is None
                                       else chunked_upload(vyrel, source, parallel, name))
                        client.setdefault((build, way), []).append((client_cpu_seconds() - before) / (size / GIB))
                        vyrel.clear()
                        rows.setdefault((build, way), []).append((speed, used / (size / GIB)))
    finally:
        source.unlink(missing_ok=True)
    report.add(f"### Chunked sessions against one raw stream, {args.size_mib} MiB ({args.runs} runs, interleaved)")
    report.add()
    report.add("Raw: `curl -T`. Chunked: `POST /api/upload/session`, then every chunk's `PUT` with its SHA-256 "
               "(`X-Chunk-SHA256`), N at once on keep-alive connections (Python threads), each reading its next chunk "
               "while the last is sent. The session is opened and the chunks' hashes computed before the clock "
               "starts, as a page that hashes ahead has them; MB/s is "
               "10^6 bytes per second from the first chunk's PUT to the last reply. CPU per GiB: the server's "
               "(over the chunks), and the client's (curl, or the Python client, its hashing included).")
    report.add()
    table = []
    for (build, way), values in rows.items():
        speed = statistics.median(v for v, _ in values)
        raw = statistics.median(v for v, _ in rows[(build, ways[0][0])])
        table.append([build, way, triple([v for v, _ in values]), triple([c for _, c in values], "{:.2f}"),
                      triple(client[(build, way)], "{:.2f}"), ratio(speed, raw), limit_ratio(results, speed)])
    report.table(["build", "way", "MB/s min / median / max", "server CPU-s/GiB min / median / max",
                  "client CPU-s/GiB min / median / max", "÷ own raw", "÷ limit"], table)
    raw = statistics.median(v for v, _ in rows[("vyrel", ways[0][0])])
    for n, goal in ((3, 0.9), (1, 0.6)):
        if n in args.chunked_parallel:
            speed = statistics.median(v for v, _ in rows[("vyrel", f"chunked, {n} in flight")])
            target_line(report, f"{n} in flight ÷ raw (target ≥ {goal})", speed / raw, goal)
    report.add()
    compare_lines(report, [(f"{way} MB/s", {build: [v for v, _ in rows[(build, w)]] for build, w in rows if w == way})
                           for way, _ in ways])


# ---- page: the browser page sending one big file, as a phone on the LAN does ---------------------

def page_upload(vyrel, path, timeout):
    """bench/page_upload.mjs against `vyrel`: (MB/s, browser CPU s, server CPU s, what the page saw)."""
    before = vyrel.cpu()
    result = subprocess.run(["node", str(BENCH / "page_upload.mjs"), str(vyrel.port), str(path), str(timeout)],
                            capture_output=True, text=True, timeout=timeout + 120)
    used = vyrel.cpu() - before
    if result.returncode != 0:
        raise RuntimeError(f"the page's upload failed: {result.stderr.strip()[-2000:]}")
    seen = json.loads(result.stdout.strip().splitlines()[-1])
    return mbps(path.stat().st_size, seen["seconds"]), seen["browser_cpu"], used, seen


def bench_page(args, work, report, results):
    size = args.page_mib * MIB
    source = make_file(work / "page-video.mov", size)
    want = sha256(source)
    rows = {}  # build -> [(MB/s, browser CPU s/GiB, server CPU s/GiB)]
    origins = set()
    try:
        with contextlib.ExitStack() as stack:
            servers = [(build, stack.enter_context(Vyrel(work / f"page-{build.replace(' ', '')}", binary)))
                       for build, binary in builds(args)]
            for _ in range(args.runs):
                for build, vyrel in servers:  # interleaved
                    settle()
                    speed, browser_cpu, server_cpu, seen = page_upload(vyrel, source, args.page_timeout)
                    if sha256(expect_saved(vyrel, size)) != want:
                        raise RuntimeError(f"{build}: the page saved other bytes than it was given")
                    vyrel.clear()
                    origins.add(f"secure context: {seen['secure']}, crypto.subtle: {seen['subtle']}")
                    rows.setdefault(build, []).append((speed, browser_cpu / (size / GIB), server_cpu / (size / GIB)))
    finally:
        source.unlink(missing_ok=True)
    report.add(f"### The page in headless Chromium, one file of {args.page_mib} MiB ({args.runs} runs, interleaved)")
    report.add()
    report.add(f"`bench/page_upload.mjs`: the page opened by the PC's own name under .local, which Chromium maps "
               f"to 127.0.0.1 (`--host-resolver-rules`, as the phone tests do), so the origin is not a secure "
               f"context, as a phone on Wi-Fi sees it ({'; '.join(sorted(origins))}). MB/s is 10^6 bytes per "
               f"second from picking the file to its row showing it saved (SHA-256 of the saved file checked); "
               f"browser CPU is user+sys of Chromium's processes meanwhile, per GiB.")
    report.add()
    table = []
    for build, values in rows.items():
        speed = statistics.median(v for v, _, _ in values)
        table.append([build, triple([v for v, _, _ in values]), triple([b for _, b, _ in values], "{:.2f}"),
                      triple([c for _, _, c in values], "{:.2f}"), limit_ratio(results, speed)])
    report.table(["build", "MB/s min / median / max", "browser CPU-s/GiB min / median / max",
                  "server CPU-s/GiB min / median / max", "÷ limit"], table)
    target_line(report, "median MB/s (target ≥ 400)", statistics.median(v for v, _, _ in rows["vyrel"]), 400)
    target_line(report, "median browser CPU-s/GiB (target ≤ 6)", statistics.median(b for _, b, _ in rows["vyrel"]), 6,
                False)
    report.add()
    compare_lines(report, [("page MB/s", {build: [v for v, _, _ in values] for build, values in rows.items()}),
                           ("browser CPU-s/GiB", {build: [b for _, b, _ in values] for build, values in rows.items()})])


# ---- durability: what waiting for the disk before each reply costs -----------------------------------

DURABILITY_CASES = ["big", "seq", "burst", "session-seq", "session-burst"]
BURST_ADDRESSES = 4  # a burst comes from 127.0.1.1 … 127.0.1.4, a share of the uploads at once from each


def send_small_file(conn, route, name, body):
    """One small file on the keep-alive connection `conn`, raw or as a session of one chunk: the status
    of the reply that saved it (200), or of the first that did not."""
    if route == "raw":
        code, _, _ = conn.request("POST", f"/api/upload?filename={name}", body,
                                  {"Content-Type": "application/octet-stream"})
        return code
    code, session = cc.create(conn, name, len(body))
    if code != 201:
        return code
    code, reply = cc.put_chunk(conn, session["id"], 0, body)
    return code if code != 200 or (reply or {}).get("status") == "success" else -1


def small_file_sender(port, source, route, names, body, start, results):
    """A process of its own (so that no client waits for another's Python): one connection from
    `source`, opened before `start`, then the files one after the other; puts (end, failures)."""
    conn = cc.Connection(port, timeout=120, source=source)
    failures = []
    try:
        conn.request("GET", "/api/info")
        start.wait()
        for name in names:
            code = send_small_file(conn, route, name, body)
            if code != 200:
                failures.append((name, code))
                break
    except Exception as error:  # told to the parent, which raises
        failures.append(("connection", repr(error)))
        start.abort()
    finally:
        conn.close()
    results.put((time.monotonic(), failures))


def small_files(server, route, count, body, at_once, label):
    """`count` files of len(body) bytes, `at_once` of them on their way at any moment (one connection
    each, spread over BURST_ADDRESSES source addresses; 127.0.0.1 for one at a time): (files/s, server
    CPU seconds). Timed from the moment every connection is open to the last reply."""
    ctx = multiprocessing.get_context("fork")
    start = ctx.Barrier(at_once + 1)
    results = ctx.Queue()
    names = [f"{label}-{i:04d}.bin" for i in range(count)]
    sources = ["127.0.0.1"] if at_once == 1 else [f"127.0.1.{1 + k % BURST_ADDRESSES}" for k in range(at_once)]
    procs = [ctx.Process(target=small_file_sender,
                         args=(server.port, sources[k], route, names[k::at_once], body, start, results))
             for k in range(at_once)]
    for proc in procs:
        proc.start()
    try:
        before = server.cpu()
        start.wait(timeout=30)
        started = time.monotonic()
        outcomes = [results.get(timeout=600) for _ in procs]
        seconds = max(end for end, _ in outcomes) - started
        used = server.cpu() - before
    finally:
        for proc in procs:
            proc.join(timeout=10)
            if proc.is_alive():
                proc.kill()
                proc.join()
    failures = [f for _, each in outcomes for f in each]
    if failures:
        raise RuntimeError(f"{server.name}: {len(failures)} small uploads failed: {failures[:3]}")
    saved = [p for p in server.save_dir.iterdir() if p.name.startswith(f"{label}-") and p.is_file()]
    if len(saved) != count or any(p.stat().st_size != len(body) for p in saved):
        raise RuntimeError(f"{server.name}: expected {count} saved files {label}-* of {len(body)} bytes, "
                           f"found {len(saved)}")
    return count / seconds, used


def mount_of(path):
    """(file system type, device, mount options) of the mount that holds `path`."""
    out = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE,OPTIONS", "-T", str(path)], capture_output=True,
                         text=True).stdout.split()
    return tuple(out) if len(out) == 3 else ("?", "?", "?")


def bench_durability(args, work, report):
    """One big raw upload and bursts of small files, raw and through sessions, for this build and the
    --compare one, interleaved run by run. Every save of a durable build waits for its data and its
    folder entry to reach the disk before the reply, so the save folders must be on a disk (--tmp)."""
    cases = [c for c in args.durability_cases.split(",") if c]
    fstype, device, options = mount_of(work)
    count, body, at_once = args.durability_files, os.urandom(args.durability_kib * 1024), args.durability_at_once
    titles = {"big": f"one raw upload of {args.size_mib} MiB",
              "seq": f"{count:,} raw uploads of {args.durability_kib} KiB, one after the other",
              "burst": f"{count:,} raw uploads of {args.durability_kib} KiB, {at_once} at once",
              "session-seq": f"{count:,} sessions of one {args.durability_kib} KiB chunk, one after the other",
              "session-burst": f"{count:,} sessions of one {args.durability_kib} KiB chunk, {at_once} at once"}
    source = make_file(work / "durability-big.bin", args.size_mib * MIB) if "big" in cases else None
    durability_builds = builds(args)
    rows = {}  # (case, build) -> [(speed, CPU s)]
    try:
        with contextlib.ExitStack() as stack:
            # The small files stay until the end: on an ext4 without a journal, creating a file passes
            # over every inode freed in the last minute or so, so deleting a run's 1,000 files would make
            # the next run pay for the bench's deletes. The big file has servers of its own and goes.
            servers = {(build, kind): stack.enter_context(Vyrel(work / f"durability-{kind}-{i}", binary))
                       for i, (build, binary) in enumerate(durability_builds) for kind in ("big", "small")}
            for build, _ in durability_builds:  # the first connections and saves, not counted
                small_files(servers[(build, "small")], "raw", 32, body, 1, "warm-up")
            for run in range(args.runs):
                for case in cases:
                    for build, _ in durability_builds:  # interleaved, so drift hits both builds alike
                        settle()
                        if case == "big":
                            server = servers[(build, "big")]
                            speed, used = upload(server, source, name=f"big-{run}.bin")
                            server.clear()
                        else:
                            route = "session" if case.startswith("session") else "raw"
                            speed, used = small_files(servers[(build, "small")], route, count, body,
                                                      at_once if case.endswith("burst") else 1, f"{case}-{run}")
                        rows.setdefault((case, build), []).append((speed, used))
    finally:
        if source:
            source.unlink(missing_ok=True)

    report.add(f"### Durability: saves that wait for the disk ({args.runs} runs, interleaved)")
    report.add()
    report.add(f"Save folders on **{fstype}** ({device}, {options}). Files/s counts from the moment every "
               f"connection is open to the last reply; each connection sends its files one after the other "
               f"on one keep-alive connection (Python http.client, a process each); {at_once} at once come "
               f"from {BURST_ADDRESSES} source addresses 127.0.1.N. A session is its POST and its one chunk's "
               f"PUT. The small files stay in their save folder until the section ends (no run pays for another's "
               f"deletes). CPU is the server's user+sys seconds for the whole case. The ratio is this build's "
               f"figure over the other's, run by run.")
    report.add()
    if fstype in ("tmpfs", "ramfs"):
        report.add(f"**The save folders are on {fstype}: syncs cost nothing there. Give --tmp on a disk.**")
        report.add()
    table = []
    for case in cases:
        unit, scale = ("MB/s", "CPU-s/GiB") if case == "big" else ("files/s", "CPU-s")
        per = (args.size_mib * MIB / GIB) if case == "big" else 1
        for build, _ in durability_builds:
            values = rows[(case, build)]
            ratios = "-"
            if build != "vyrel":
                ratios = triple([a[0] / b[0] for a, b in zip(rows[(case, "vyrel")], values)], "{:.2f}×")
            table.append([titles[case], build, f"{triple([v[0] for v in values])} {unit}",
                          f"{triple([v[1] / per for v in values], '{:.2f}')} {scale}", ratios])
    report.table(["case", "build", "speed min / median / max", "server CPU min / median / max",
                  "vyrel ÷ --compare min / median / max"], table)


# ---- the machine -----------------------------------------------------------------------------------

def machine(work):
    def first(cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True).stdout.strip() or \
                subprocess.run(cmd, capture_output=True, text=True).stderr.strip()
        except OSError:
            return "missing"
    cpu = "?"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = proc_meminfo_gib()
    fs = first(["df", "--output=source,fstype", str(work)]).splitlines()[-1].split()
    return [
        ["CPUs (nproc)", str(os.cpu_count())],
        ["CPU model", cpu],
        ["memory", f"{mem:.1f} GiB"],
        ["filesystem of the temp folder", f"{fs[1]} on {fs[0]} ({work.parent})"],
        ["kernel", platform.release()],
        ["nginx", first(["nginx", "-v"])],
        ["node", first(["node", "--version"])],
        ["busboy", package_version(BENCH / "node_modules/busboy")],
        ["curl", first(["curl", "--version"]).splitlines()[0].split(" (")[0]],
        ["iperf3", first(["iperf3", "--version"]).splitlines()[0].split(" (")[0]],
        ["chromium", first(["chromium", "--version"])],
        ["playwright-core", package_version(ROOT / "tests/e2e/node_modules/playwright-core")],
    ]


def package_version(folder):
    try:
        return json.loads((folder / "package.json").read_text())["version"]
    except OSError:
        return "missing"


def proc_meminfo_gib():
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            return int(line.split()[1]) / 1024 / 1024
    return 0.0


# ---- main ------------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default=",".join(SECTIONS), help="comma-separated: " + ",".join(SECTIONS))
    parser.add_argument("--tmp", default=os.environ.get("VYREL_BENCH_TMP"), help="parent of the temp folder")
    parser.add_argument("--vyrel", default=os.environ.get("VYREL_BIN", str(ROOT / "build" / "vyrel")))
    parser.add_argument("--compare", help="another vyrel binary to measure beside it, interleaved, in every section "
                        "that runs the program (its page: the app/ folder of its source tree when it sits in SRC/build)")
    parser.add_argument("--size-mib", type=int, default=1024, help="single-stream, chunked and dd file size")
    parser.add_argument("--limit-seconds", type=int, default=3, help="length of each iperf3 run")
    parser.add_argument("--chunked-parallel", type=lambda v: [int(n) for n in v.split(",")], default=[1, 3, 6],
                        help="chunks in flight, comma-separated")
    parser.add_argument("--page-mib", type=int, default=1024, help="the file the page sends")
    parser.add_argument("--page-timeout", type=int, default=600, help="seconds the page may take per file")
    parser.add_argument("--rss-gib", type=int, default=4)
    parser.add_argument("--ws-clients", type=int, default=256, help="live-event clients (the program takes 256)")
    parser.add_argument("--ws-workers", type=int, default=4)
    parser.add_argument("--ws-uploads", type=int, default=10)
    parser.add_argument("--ws-gap", type=float, default=0.2, help="seconds between event uploads")
    parser.add_argument("--latency-runs", type=int, default=3)
    parser.add_argument("--latency-cases", default="a,b,c", help="which loads of the latency section")
    parser.add_argument("--latency-uploads", type=int, default=300, help="parallel 20 MiB uploads in (a)")
    parser.add_argument("--latency-toasts", type=int, default=5, help="uploads in a row in (b)")
    parser.add_argument("--latency-forms", type=int, default=3, help="1,000-part forms in a row in (c)")
    parser.add_argument("--durability-cases", default=",".join(DURABILITY_CASES),
                        help="which cases of the durability section: " + ",".join(DURABILITY_CASES))
    parser.add_argument("--durability-files", type=int, default=1000, help="small files per case")
    parser.add_argument("--durability-kib", type=int, default=16, help="size of each small file")
    parser.add_argument("--durability-at-once", type=int, default=16, help="small files on their way at once in bursts")
    parser.add_argument("--out", default=str(ROOT / "build" / "bench" / "results.md"))
    args = parser.parse_args()
    only = [s for s in args.only.split(",") if s]
    unknown = set(only) - set(SECTIONS)
    if unknown:
        parser.error(f"unknown sections: {', '.join(sorted(unknown))}")
    unknown = set(c for c in args.durability_cases.split(",") if c) - set(DURABILITY_CASES)
    if unknown:
        parser.error(f"unknown durability cases: {', '.join(sorted(unknown))}")
    if not Path(args.vyrel).is_file():
        parser.error(f"no vyrel binary at {args.vyrel} (make build)")

    # SIGTERM ends the run the way Ctrl+C does, so every `finally` stops its servers.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = Path(tempfile.mkdtemp(prefix="vyrel-bench-", dir=args.tmp))
    report = Report()
    results = {}
    try:
        report.add(f"## Run of {time.strftime('%Y-%m-%d %H:%M')} ({subprocess.run(['git', '-C', str(ROOT), 'describe', '--always', '--dirty'], capture_output=True, text=True).stdout.strip()})")
        report.add()
        report.table(["machine", ""], machine(work))
        if "limit" in only:
            bench_limit(args, work, report, results)
        if "writes" in only:
            bench_write_sizes(args, work, report)
        if "raw" in only or "multipart" in only:
            bench_single_stream(args, work, report, results)
        if "parallel" in only:
            med = bench_parallel(args, work, report, results,
                                 "64 parallel uploads of 16 MiB (all CPUs; nginx: 1 worker per CPU)", 64, 16, None,
                                 "auto", "par")
            target_line(report, "vyrel ÷ nginx (target ≥ 1.0)", med["vyrel"] / med["nginx"], 1.0)
            report.add()
        if "twocore" in only:
            med = bench_parallel(args, work, report, results,
                                 "16 parallel uploads of 64 MiB under `taskset -c 0,1` (servers and clients; "
                                 "nginx: 2 workers)", 16, 64, "0,1", 2, "two")
            target_line(report, "vyrel ÷ nginx (target ≥ 0.6)", med["vyrel"] / med["nginx"], 0.6)
            report.add()
        if "chunked" in only:
            bench_chunked(args, work, report, results)
        if "page" in only:
            bench_page(args, work, report, results)
        if "rss" in only:
            bench_rss(args, work, report)
        if "events" in only:
            bench_events(args, work, report)
        if "latency" in only:
            bench_latency(args, work, report)
        if "startup" in only:
            bench_startup(args, work, report)
        if "window" in only:
            bench_window(args, work, report)
        if "durability" in only:
            bench_durability(args, work, report)
        if "download" in only:
            bench_download(args, work, report)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        out = Path(args.out)
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text("\n".join(report.lines) + "\n")
        print(f"(written to {out})")


if __name__ == "__main__":
    main()
