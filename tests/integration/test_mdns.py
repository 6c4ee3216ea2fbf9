"""The mDNS announcement as another host on the network sees it.

tests/rigs/mdns.sh builds a two-host network out of network namespaces ("pc" with the machine's
avahi-daemon setup, "phone" as the browsing peer) and is held open by this test through a pipe.
The program runs in the pc namespace; python3-zeroconf, avahi-browse and dig run in the phone
namespace, so every announcement really crosses the link. Nothing reaches the machine's own network.

Run as a script with "peer ..." arguments, this file is the zeroconf side inside the phone namespace.
"""
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
RIG_SCRIPT = HERE.parent / "rigs" / "mdns.sh"
SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's, which has the zeroconf package
SERVICE_TYPE = "_http._tcp.local."
TXT_ON_THE_WIRE = ["path=/", "app=Vyrel", "version=1.0"]


# ---------------------------------------------------------------- the phone's zeroconf side

def peer_main(args):
    from zeroconf import IPVersion, ServiceBrowser, ServiceListener, Zeroconf

    command, interface_ip = args[0], args[1]
    zc = Zeroconf(interfaces=[interface_ip], ip_version=IPVersion.V4Only)
    try:
        if command == "resolve":
            instance, timeout_ms = args[2], int(args[3])
            info = zc.get_service_info(SERVICE_TYPE, f"{instance}.{SERVICE_TYPE}", timeout=timeout_ms)
            if info is None:
                print("null")
                return
            txt, raw = [], info.text or b""
            while raw:  # the TXT record's strings exactly as they came, in wire order
                length = raw[0]
                txt.append(raw[1:1 + length].decode())
                raw = raw[1 + length:]
            print(json.dumps({"server": info.server, "addresses": info.parsed_addresses(),
                              "port": info.port, "txt": txt}))
        elif command == "browse":
            seconds = float(args[2])
            found = set()

            class Listener(ServiceListener):
                def add_service(self, zc, type_, name):
                    found.add(name)

                def update_service(self, zc, type_, name):
                    found.add(name)

                def remove_service(self, zc, type_, name):
                    found.discard(name)

            ServiceBrowser(zc, SERVICE_TYPE, Listener())
            time.sleep(seconds)  # a browse is what answers within its window, absence included
            print(json.dumps(sorted(found)))
    finally:
        zc.close()


# ---------------------------------------------------------------- the test side

def rig_unavailable_reason():
    if os.geteuid() != 0:
        return "needs root to create network namespaces"
    if shutil.which("ip") is None:
        return "ip (iproute2) is not installed"
    if subprocess.run(["ip", "netns", "list"], capture_output=True).returncode != 0:
        return "ip netns is not available here"
    return None


SKIP_REASON = rig_unavailable_reason()
if SKIP_REASON is None:
    from vyrel_harness import Install, Running, start_on_free_port


def in_child_death(*command):
    """The command, killed when this test process dies, so nothing outlives a crashed test."""
    return ["setpriv", "--pdeathsig", "KILL", *command]


class Rig:
    """tests/rigs/mdns.sh running a command that waits on our pipe: closing it ends the rig."""

    HOLD = "env | grep '^VYREL_RIG_'; echo RIG-READY; exec cat >/dev/null"

    def __init__(self, *options):
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([str(RIG_SCRIPT), *options, "sh", "-c", self.HOLD],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                     text=True)
        lines = queue.Queue()

        def read():
            for line in self.proc.stdout:
                lines.put(line)
            lines.put(None)
        threading.Thread(target=read, daemon=True).start()
        self.env = {}
        deadline = time.monotonic() + 60
        while True:
            try:
                line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None or time.monotonic() > deadline:
                self.close()
                self.log.seek(0)
                raise RuntimeError(f"the mDNS rig did not come up:\n{self.log.read()}")
            line = line.strip()
            if line == "RIG-READY":
                break
            key, _, value = line.partition("=")
            self.env[key] = value
        self.pc, self.phone = self.env["VYREL_RIG_PC"], self.env["VYREL_RIG_PHONE"]
        self.pc_ip, self.phone_ip = self.env["VYREL_RIG_PC_IP"], self.env["VYREL_RIG_PHONE_IP"]
        self.pc_bus, self.phone_bus = self.env["VYREL_RIG_PC_BUS"], self.env["VYREL_RIG_PHONE_BUS"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.terminate()  # the rig's trap still tears everything down
                self.proc.wait(timeout=30)
        self.log.close()

    # Commands on the phone.
    def phone_run(self, *command, timeout=30):
        result = subprocess.run(["ip", "netns", "exec", self.phone, *command], capture_output=True, text=True,
                                timeout=timeout, env={**os.environ, "DBUS_SYSTEM_BUS_ADDRESS": self.phone_bus})
        return result

    def resolve(self, instance, timeout_ms=3000):
        result = self.phone_run(SYSTEM_PYTHON, str(Path(__file__).resolve()), "peer", "resolve",
                                self.phone_ip, instance, str(timeout_ms))
        if result.returncode != 0:
            raise AssertionError(f"zeroconf peer failed: {result.stderr}")
        return json.loads(result.stdout)

    def browse(self, seconds=2.0):
        result = self.phone_run(SYSTEM_PYTHON, str(Path(__file__).resolve()), "peer", "browse",
                                self.phone_ip, str(seconds))
        if result.returncode != 0:
            raise AssertionError(f"zeroconf peer failed: {result.stderr}")
        return json.loads(result.stdout)

    def avahi_browse(self):
        """Resolved `avahi-browse -p` lines of the phone's daemon, split into fields."""
        result = self.phone_run("avahi-browse", "-rpt", "_http._tcp")
        return [line.split(";") for line in result.stdout.splitlines() if line.startswith("=")]

    def dig_a(self, name):
        """The A records that the pc's responder gives for `name` (a legacy unicast query)."""
        result = self.phone_run("dig", "+short", "+time=2", "+tries=1", "-p", "5353", f"@{self.pc_ip}", name, "A")
        return [line for line in result.stdout.splitlines() if line and not line.startswith(";")]


class RigTestCase(unittest.TestCase):
    RIG_OPTIONS = ()

    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(*cls.RIG_OPTIONS)

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def setUp(self):
        self.install = Install()
        self._started = []
        self.addCleanup(self.install.cleanup)
        self.addCleanup(self._stop_all)

    def _stop_all(self):
        for running in self._started:
            running.stop()

    def start_in_pc(self, host_name=None, install=None):
        """The program in the pc namespace on a port of its own, once it listens: (running, port).
        With host_name, in a UTS namespace carrying that name; with install, from that folder
        instead of the test's own."""
        install = install or self.install
        return start_on_free_port(lambda port: self._start_in_pc(port, host_name, install))

    def second_install(self):
        """Another install folder: a second copy on the same PC runs from a folder of its own (one
        folder runs one program)."""
        install = Install()
        self.addCleanup(install.cleanup)
        return install

    def _start_in_pc(self, port, host_name, install):
        command = ["ip", "netns", "exec", self.rig.pc]
        if host_name is not None:
            # `ip netns exec` gives a mount namespace of our own: a hosts file that knows the name
            # spares the address lookup a wait for DNS servers the namespace cannot reach.
            hosts = install.root / f"hosts-{host_name}"
            hosts.write_text(f"127.0.0.1 localhost\n127.0.1.1 {host_name}\n")
            command += ["unshare", "--uts", "sh", "-c",
                        'hostname "$0" && mount --bind "$1" /etc/hosts && shift && exec "$@"', host_name, str(hosts)]
        command += [str(install.exe), "--headless", "--port", str(port)]
        launcher = types.SimpleNamespace(exe=Path("setpriv"), root=install.root)
        running = Running(launcher, ["--pdeathsig", "KILL", *command],
                          install.env(DBUS_SYSTEM_BUS_ADDRESS=self.rig.pc_bus))
        self._started.append(running)
        return running

    def start_background(self, *command):
        proc = subprocess.Popen(in_child_death(*command), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()
        self.addCleanup(stop)
        return proc

    def registered_line(self, name, port):
        return f"[mDNS] Registered service: {name} at {self.rig.pc_ip}:{port} (vyrel.local)"

    def wait_registered(self, running, name, port, announced_as=None):
        """The registration line names the service; a second line tells the name the responder took."""
        found = running.wait_for_line(lambda line: line == self.registered_line(name, port), timeout=15)
        taken_line = f"[mDNS] The name {name} is taken on this network; announced as {announced_as}"
        if announced_as is not None:
            running.wait_for_line(lambda line: line == taken_line, timeout=5)
        else:
            self.assertFalse(any("is taken on this network" in line for line in running.lines), running.lines)
        return found

    def curl_from_phone(self, *args):
        return self.rig.phone_run("curl", "-sS", "--max-time", "10", *args)


@unittest.skipIf(SKIP_REASON is not None, SKIP_REASON or "")
class AnnouncedAcrossTheLink(RigTestCase):
    def test_phone_resolves_host_address_port_and_txt_in_order(self):
        running, port = self.start_in_pc()
        self.wait_registered(running, "Vyrel", port)
        lines = running.lines
        self.assertLess(lines.index(f"[Vyrel Server] Starting on port {port}..."),
                        lines.index(self.registered_line("Vyrel", port)))
        host = socket.gethostname().split(".")[0].lower()

        resolved = self.rig.resolve("Vyrel")
        self.assertEqual(resolved, {"server": f"{host}.local.", "addresses": [self.rig.pc_ip], "port": port,
                                    "txt": TXT_ON_THE_WIRE})
        # avahi-browse prints the TXT strings in reverse order; dig shows only the one address.
        browsed = [fields for fields in self.rig.avahi_browse() if fields[3] == "Vyrel"]
        self.assertEqual(len(browsed), 1, browsed)
        self.assertEqual(browsed[0][6:],
                         [f"{host}.local", self.rig.pc_ip, str(port), '"version=1.0" "app=Vyrel" "path=/"'])
        self.assertEqual(self.rig.dig_a(f"{host}.local"), [self.rig.pc_ip])
        # The announced address and port are where the page is served.
        page = self.curl_from_phone("-o", "/dev/null", "-w", "%{http_code}", f"http://{self.rig.pc_ip}:{port}/")
        self.assertEqual(page.stdout, "200")
        self.assertEqual(running.interrupt(), 0)

    def test_upper_case_host_name_is_announced_in_lower_case_with_its_own_address_record(self):
        # The daemon keeps the machine's host name, so this name's A record is the program's own.
        running, port = self.start_in_pc(host_name="VyrelRigPC")
        self.wait_registered(running, "Vyrel", port)
        resolved = self.rig.resolve("Vyrel")
        self.assertEqual(resolved["server"], "vyrelrigpc.local.")
        self.assertEqual(resolved["addresses"], [self.rig.pc_ip])
        self.assertEqual(resolved["port"], port)
        self.assertEqual(self.rig.dig_a("vyrelrigpc.local"), [self.rig.pc_ip])
        # A second copy under that host name leaves the address record to the first one.
        second, second_port = self.start_in_pc(host_name="VyrelRigPC", install=self.second_install())
        self.wait_registered(second, "Vyrel", second_port, announced_as="Vyrel #2")
        self.assertEqual(self.rig.resolve("Vyrel #2")["server"], "vyrelrigpc.local.")
        self.assertEqual(second.interrupt(), 0)
        self.assertEqual(running.interrupt(), 0)
        # Withdrawn with the service.
        deadline = time.monotonic() + 5
        while self.rig.dig_a("vyrelrigpc.local") and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.rig.dig_a("vyrelrigpc.local"), [])

    def test_second_copy_on_the_same_pc_takes_the_alternative_name(self):
        first, first_port = self.start_in_pc()
        self.wait_registered(first, "Vyrel", first_port)
        second, second_port = self.start_in_pc(install=self.second_install())
        self.wait_registered(second, "Vyrel", second_port, announced_as="Vyrel #2")
        self.assertFalse(any("Warning" in line for line in second.lines), second.lines)
        self.assertEqual(self.rig.resolve("Vyrel")["port"], first_port)
        self.assertEqual(self.rig.resolve("Vyrel #2")["port"], second_port)
        self.assertEqual(second.interrupt(), 0)
        self.assertEqual(first.interrupt(), 0)

    def test_name_taken_by_another_host_takes_the_alternative_name(self):
        holder = self.start_background("ip", "netns", "exec", self.rig.phone, "env",
                                       f"DBUS_SYSTEM_BUS_ADDRESS={self.rig.phone_bus}",
                                       "avahi-publish", "-s", "Vyrel", "_http._tcp", "9")
        self.assertIn("Established under name 'Vyrel'", holder.stdout.readline())
        running, port = self.start_in_pc()
        self.wait_registered(running, "Vyrel", port, announced_as="Vyrel #2")
        resolved = self.rig.resolve("Vyrel #2")
        self.assertEqual((resolved["addresses"], resolved["port"]), ([self.rig.pc_ip], port))
        self.assertEqual(self.rig.resolve("Vyrel")["port"], 9)  # the other host keeps its name
        self.assertEqual(running.interrupt(), 0)

    def test_sigint_withdraws_the_service(self):
        running, port = self.start_in_pc()
        self.wait_registered(running, "Vyrel", port)
        self.assertIn(f"Vyrel.{SERVICE_TYPE}", self.rig.browse())
        self.assertEqual(running.interrupt(), 0)
        lines = running.lines
        self.assertEqual(lines.count("[mDNS] Service stopped."), 1)
        self.assertLess(lines.index("[Vyrel Server] Shutting down..."), lines.index("[mDNS] Service stopped."))
        # A fresh browser finds nothing, and the phone's daemon has dropped it after the goodbye.
        self.assertNotIn(f"Vyrel.{SERVICE_TYPE}", self.rig.browse())
        deadline = time.monotonic() + 5
        while any(fields[3] == "Vyrel" for fields in self.rig.avahi_browse()) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(any(fields[3] == "Vyrel" for fields in self.rig.avahi_browse()))


@unittest.skipIf(SKIP_REASON is not None, SKIP_REASON or "")
class WithoutAvahiDaemon(RigTestCase):
    RIG_OPTIONS = ("--no-daemon",)

    def test_warns_once_and_still_serves_uploads(self):
        running, port = self.start_in_pc()
        running.wait_for_line(lambda line: line.startswith("[mDNS] Warning"), timeout=15)
        base = f"http://{self.rig.pc_ip}:{port}"
        deadline = time.monotonic() + 10
        while self.curl_from_phone("-o", "/dev/null", f"{base}/").returncode != 0:
            self.assertLess(time.monotonic(), deadline, "the server does not answer")
            time.sleep(0.1)
        with tempfile.NamedTemporaryFile(suffix=".txt") as sample:
            sample.write(b"sent from the phone\n")
            sample.flush()
            upload = self.curl_from_phone("-o", "/dev/null", "-w", "%{http_code}", "-F",
                                          f"file=@{sample.name};filename=note.txt", f"{base}/api/upload")
        self.assertEqual(upload.stdout, "200", upload.stderr)
        self.assertEqual((self.install.default_save_dir / "note.txt").read_bytes(), b"sent from the phone\n")
        self.assertEqual(running.interrupt(), 0)
        warnings = [line for line in running.lines if line.startswith("[mDNS]")]
        self.assertEqual(warnings, ["[mDNS] Warning: Could not register mDNS service: Daemon not running"])


if __name__ == "__main__" and sys.argv[1:2] == ["peer"]:
    peer_main(sys.argv[2:])
elif __name__ == "__main__":
    unittest.main()
