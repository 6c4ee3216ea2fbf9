"""The servers the benchmarks start: Vyrel, nginx with a private prefix, the Node.js upload server.

Every server runs in its own process group inside the benchmark's temporary folder and is stopped by
its own id; `stop()` is safe to call twice and after a failed start.
"""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BENCH = ROOT / "bench"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(pid):
    """pid and every process below it."""
    found = [pid]
    for each in found:
        try:
            for task in Path(f"/proc/{each}/task").iterdir():
                found.extend(int(c) for c in (task / "children").read_text().split())
        except OSError:
            pass
    return found


def cpu_seconds(pids):
    """user + system time of the live processes `pids` (all their threads), from /proc/PID/stat."""
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15 of the line)
    return total / CLK_TCK


def proc_status_kib(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {key} in /proc/{pid}/status")


def wait_for_port(port, proc, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"server ended early with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.01)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


class Server:
    name = "server"

    def __init__(self, work, cpus=None):
        self.work = Path(work)
        self.cpus = cpus  # "0,1": the server runs under taskset on those CPUs
        self.proc = None
        self.port = free_port()
        self.save_dir = self.work / f"save-{self.name}"
        self.save_dir.mkdir(parents=True, exist_ok=True)

    def prefix(self):
        return ["taskset", "-c", self.cpus] if self.cpus else []

    def spawn(self, argv, **kw):
        self.log = open(self.work / f"{self.name}-{self.port}.log", "wb")
        self.proc = subprocess.Popen(self.prefix() + argv, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True, **kw)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/api/upload"

    def pids(self):
        return descendants(self.proc.pid) if self.proc else []

    def cpu(self):
        return cpu_seconds(self.pids())

    def saved_files(self):
        return sorted(p for p in self.save_dir.rglob("*") if p.is_file())

    def clear(self):
        for p in self.saved_files():
            p.unlink()

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait()
        if getattr(self, "log", None):
            self.log.close()
            self.log = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()


def page_folder_of(binary):
    """The page (`app/`) that belongs with a built binary: its source tree's when the binary sits in a
    build folder of one (SRC/build/vyrel), else this tree's."""
    beside = Path(binary).resolve().parent.parent / "app"
    return beside if (beside / "static").is_dir() else ROOT / "app"


class Vyrel(Server):
    """The built program, headless, in a private install folder with its settings beside it."""

    name = "vyrel"

    def __init__(self, work, binary, cpus=None, desktop=False, app=None):
        super().__init__(work, cpus)
        self.binary = Path(binary)
        self.app = Path(app) if app else page_folder_of(self.binary)
        self.desktop = desktop
        self.install = self.work / f"vyrel-install-{self.port}"
        self.settings_override = {}  # laid over the bench's settings
        self.env_override = {}  # laid over the environment
        self.spool = self.work / "spool-vyrel"  # multipart parts are spooled here: the same filesystem

    def prepare(self):
        (self.install / "home").mkdir(parents=True, exist_ok=True)
        self.spool.mkdir(exist_ok=True)
        exe = self.install / "vyrel"
        if not exe.exists():
            try:
                os.link(self.binary, exe)
            except OSError:
                shutil.copy2(self.binary, exe)
            shutil.copytree(self.app, self.install / "app")
        # Chime and toast are desktop conveniences with nothing to play to here; the tunnel stays off.
        settings = {"host": "127.0.0.1", "port": self.port, "save_dir": str(self.save_dir),
                    "play_sound": False, "notifications_enabled": False, "auto_open_folder": False,
                    "remote_tunnel_enabled": False}
        settings.update(self.settings_override)
        (self.install / "vyrel_settings.json").write_text(json.dumps(settings))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=str(self.install / "home"), TMPDIR=str(self.spool))
        env.update(self.env_override)
        argv = [str(exe), "--port", str(self.port)]
        if self.desktop:
            argv = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24 -nolisten tcp"] + argv
        else:
            argv.append("--headless")
        return argv, env

    def start(self):
        argv, env = self.prepare()
        self.spawn(argv, env=env, cwd=self.install)
        self.wait_answering()

    def wait_answering(self, path="/api/info", timeout=15):
        """Polls until GET `path` is answered 200; returns the moment it was (time.monotonic())."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"vyrel ended early with status {self.proc.returncode}: {self.console()}")
            try:
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
                connection.request("GET", path)
                response = connection.getresponse()
                response.read()
                connection.close()
                if response.status == 200:
                    return time.monotonic()
            except OSError:
                pass
            time.sleep(0.001)
        raise RuntimeError(f"vyrel did not answer GET {path}: {self.console()}")

    def program_pid(self):
        """The vyrel process itself (below xvfb-run when it runs with a window)."""
        exe = str(self.install / "vyrel")
        for pid in self.pids():
            try:
                if os.readlink(f"/proc/{pid}/exe") == exe or Path(f"/proc/{pid}/cmdline").read_bytes().split(
                        b"\0")[0] == exe.encode():
                    return pid
            except OSError:
                continue
        raise RuntimeError("no vyrel process found")

    def cpu(self):
        return cpu_seconds([self.program_pid()])

    def console(self):
        try:
            return (self.work / f"{self.name}-{self.port}.log").read_text(errors="replace")[-2000:]
        except OSError:
            return ""


class Nginx(Server):
    """nginx with a private prefix and config. The upload location reads the whole body into a file
    (client_body_in_file_only, 1 MiB body buffer) and answers through a tiny second server that is
    sent the headers only, so curl's `-T FILE -X POST` works on it unchanged."""

    name = "nginx"

    def __init__(self, work, workers=1, cpus=None, body_buffer="1m"):
        self.name = "nginx" if body_buffer == "1m" else f"nginx-{body_buffer}"
        super().__init__(work, cpus)
        self.workers = workers
        self.body_buffer = body_buffer
        self.prefix_dir = self.work / f"nginx-{self.port}"
        self.reply_port = free_port()

    def config(self):
        p = self.prefix_dir
        user = "user root root;\n" if os.geteuid() == 0 else ""  # workers must write our temp folder
        return f"""{user}worker_processes {self.workers};
daemon off;
master_process on;
pid {p}/nginx.pid;
error_log {p}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    client_body_temp_path {self.save_dir};
    proxy_temp_path {p}/proxy;
    fastcgi_temp_path {p}/fastcgi;
    uwsgi_temp_path {p}/uwsgi;
    scgi_temp_path {p}/scgi;
    server {{
        listen 127.0.0.1:{self.port};
        location = /api/upload {{
            client_max_body_size 0;
            client_body_buffer_size {self.body_buffer};
            client_body_in_file_only on;
            proxy_request_buffering on;
            proxy_pass_request_body off;
            proxy_set_header Content-Length "";
            proxy_set_header X-Body-File $request_body_file;
            proxy_pass http://127.0.0.1:{self.reply_port}/saved;
        }}
    }}
    server {{
        listen 127.0.0.1:{self.reply_port};
        location = /saved {{ return 200 '{{"status":"success"}}'; }}
    }}
}}
"""

    def start(self):
        self.prefix_dir.mkdir(parents=True, exist_ok=True)
        conf = self.prefix_dir / "nginx.conf"
        conf.write_text(self.config())
        self.spawn(["nginx", "-p", str(self.prefix_dir), "-e", str(self.prefix_dir / "error.log"),
                    "-c", str(conf)])
        wait_for_port(self.port, self.proc)
        wait_for_port(self.reply_port, self.proc)


class Node(Server):
    """bench/node_upload_server.mjs: Node's http server streaming into files, busboy for forms."""

    name = "node"

    def start(self):
        self.spawn(["node", str(BENCH / "node_upload_server.mjs"), str(self.port), str(self.save_dir)],
                   cwd=BENCH)
        wait_for_port(self.port, self.proc)
