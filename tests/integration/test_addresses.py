"""The PC's address list follows the system at once: in a network namespace of the test's own, an
address replaced by another is what the very next /api/info and /shortcut/download carry, also after a
quiet spell (a list refreshed only when a reader found it old gave the first read the old address).
The names the PC's own resolver gives its current addresses (a router's DNS: pc.fritz.box) are served
as the PC's; nothing else is. The desktop window's QR code follows a change by itself."""
import json
import os
import plistlib
import shutil
import socket
import subprocess
import time
import types
import unittest
from pathlib import Path

from test_desktop import MISSING as DESKTOP_TOOLS_MISSING, TITLE_TR, Screen
from vyrel_harness import Install, Running, start_on_free_port


def unavailable_reason():
    if os.geteuid() != 0:
        return "needs root to create network namespaces"
    if shutil.which("ip") is None:
        return "ip (iproute2) is not installed"
    if subprocess.run(["ip", "netns", "list"], capture_output=True).returncode != 0:
        return "ip netns is not available here"
    return None


def ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True, text=True)


@unittest.skipIf(unavailable_reason(), unavailable_reason())
class AddressChanges(unittest.TestCase):
    # Documentation ranges: nothing here leaves the namespaces.
    ADDRESSES = ["198.51.100.10", "198.51.100.20", "203.0.113.30"]
    GATEWAY = {"198.51.100": "198.51.100.1", "203.0.113": "203.0.113.1"}

    def setUp(self):
        self.pc = f"vyrel-addr-pc-{os.getpid()}"
        self.peer = f"vyrel-addr-peer-{os.getpid()}"
        for ns in (self.pc, self.peer):
            ip("netns", "add", ns)
            self.addCleanup(subprocess.run, ["ip", "netns", "del", ns], capture_output=True)
            ip("-n", ns, "link", "set", "lo", "up")
        ip("link", "add", "veth-pc", "netns", self.pc, "type", "veth", "peer", "name", "veth-peer", "netns",
           self.peer)
        ip("-n", self.pc, "link", "set", "veth-pc", "up")
        ip("-n", self.peer, "link", "set", "veth-peer", "up")
        self.current = None
        self.use_address(self.ADDRESSES[0])
        self.install = Install()
        self.addCleanup(self.install.cleanup)
        self.install.settings_file.write_text(json.dumps({"play_sound": False, "notifications_enabled": False}))
        self.running, self.port = start_on_free_port(self.start_in_pc)
        self.addCleanup(self.running.stop)

    # The program's own arguments and environment: headless here.
    program_args = ("--headless",)

    def program_env(self):
        return {}

    def use_address(self, address):
        """The pc's one address (and its default route, through the peer) becomes `address`."""
        gateway = self.GATEWAY[address.rsplit(".", 1)[0]]
        if self.current:  # first, since removing a subnet's primary address removes the others too
            ip("-n", self.pc, "addr", "del", f"{self.current}/24", "dev", "veth-pc")
        ip("-n", self.pc, "addr", "add", f"{address}/24", "dev", "veth-pc")
        ip("-n", self.pc, "route", "replace", "default", "via", gateway, "dev", "veth-pc", "onlink")
        self.current = address

    def start_in_pc(self, port):
        # `ip netns exec` gives a mount namespace of its own, where a hosts file of the test's own knows
        # the host name (the address look-up waits for no DNS server the namespace cannot reach) and
        # the router's names for the PC's addresses, as its resolver gives them.
        hosts = self.install.root / "hosts"
        hosts.write_text(f"127.0.0.1 localhost\n127.0.1.1 {socket.gethostname()}\n"
                         f"{self.ADDRESSES[0]} pc.fritz.box\n{self.ADDRESSES[1]} pc.home.arpa\n")
        command = ["--pdeathsig", "KILL", "ip", "netns", "exec", self.pc, "sh", "-c",
                   'mount --bind "$0" /etc/hosts && exec "$@"', str(hosts),
                   str(self.install.exe), *self.program_args, "--port", str(port)]
        launcher = types.SimpleNamespace(exe=Path("setpriv"), root=self.install.root)
        return Running(launcher, command, self.install.env(**self.program_env()))

    def get(self, path):
        result = subprocess.run(["ip", "netns", "exec", self.pc, "curl", "-sS", "--max-time", "20",
                                 f"http://127.0.0.1:{self.port}{path}"], capture_output=True, check=True)
        return result.stdout

    def status_under(self, host):
        """The status of GET /api/info sent with `host` as its Host."""
        result = subprocess.run(["ip", "netns", "exec", self.pc, "curl", "-sS", "--max-time", "20", "-o",
                                 "/dev/null", "-w", "%{http_code}", "-H", f"Host: {host}:{self.port}",
                                 f"http://127.0.0.1:{self.port}/api/info"], capture_output=True, check=True,
                                text=True)
        return int(result.stdout)

    def assert_names(self, served, refused):
        """Within a few seconds (the names are looked up after the list), `served` are served and
        `refused` get 421."""
        deadline = time.monotonic() + 10
        while True:
            seen = {host: self.status_under(host) for host in served + refused}
            wanted = {**{host: 200 for host in served}, **{host: 421 for host in refused}}
            if seen == wanted or time.monotonic() > deadline:
                self.assertEqual(seen, wanted)
                return
            time.sleep(0.1)

    def assert_current(self):
        info = json.loads(self.get("/api/info"))
        self.assertEqual((info["primary_ip"], info["all_ips"]), (self.current, [self.current]))
        self.assertEqual(info["local_url"], f"http://{self.current}:{self.port}")
        shortcut = plistlib.loads(self.get("/shortcut/download"))
        self.assertIn(f"http://{self.current}:{self.port}/api/upload", json.dumps(shortcut, default=str))

    def test_the_next_read_after_a_change_has_the_new_address(self):
        self.assert_current()
        for address in self.ADDRESSES[1:]:
            with self.subTest(address=address):
                self.use_address(address)
                self.assert_current()
        # After a quiet spell (no read for longer than any refresh a reader would start).
        time.sleep(2.5)
        self.use_address(self.ADDRESSES[0])
        self.assert_current()


    def test_the_names_the_pcs_resolver_gives_its_addresses_are_its_own(self):
        self.assert_names(["pc.fritz.box", "PC.Fritz.Box"], ["pc.home.arpa", "pc.attacker.example", "fritz.box"])
        self.use_address(self.ADDRESSES[1])
        self.assert_names(["pc.home.arpa"], ["pc.fritz.box", "pc.attacker.example"])


@unittest.skipIf(unavailable_reason() or DESKTOP_TOOLS_MISSING,
                 unavailable_reason() or f"needs {', '.join(DESKTOP_TOOLS_MISSING)}")
class WindowFollows(AddressChanges):
    """The same namespace, the program in desktop mode on a private Xvfb screen."""

    program_args = ("--no-tray",)

    def setUp(self):
        self.screen = Screen()
        self.addCleanup(self.screen.close)
        super().setUp()
        self.window = self.screen.find_window(TITLE_TR)
        self.screen.wait_map_state(self.window, "IsViewable")

    def program_env(self):
        return self.screen.program_env()

    def qr_code(self):
        shot = self.screen.screenshot(self.window, self.install.root / "window.png")
        return self.screen.run("zbarimg", "-q", "--raw", str(shot), check=False).stdout.strip()

    def wait_qr_code(self, wanted, timeout=10):
        deadline = time.monotonic() + timeout
        while (seen := self.qr_code()) != wanted:
            if time.monotonic() > deadline:
                self.fail(f"the QR code says {seen!r}, not {wanted!r}")
            time.sleep(0.1)

    # The two tests above run headless only.
    test_the_next_read_after_a_change_has_the_new_address = None
    test_the_names_the_pcs_resolver_gives_its_addresses_are_its_own = None

    def test_the_qr_code_follows_a_change_of_address(self):
        self.wait_qr_code(f"http://{self.current}:{self.port}")
        for address in self.ADDRESSES[1:]:
            with self.subTest(address=address):
                self.use_address(address)
                started = time.monotonic()
                self.wait_qr_code(f"http://{address}:{self.port}")
                print(f"the QR code showed {address} {time.monotonic() - started:.2f} s after the change")


if __name__ == "__main__":
    unittest.main()
