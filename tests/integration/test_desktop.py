"""The desktop run on a private Xvfb screen: the window, a live row, closing, the tray and Ctrl+C.

There is no window manager on the screen, so a close request is sent the way one would send it: a
WM_DELETE_WINDOW client message to the window (through libX11 with ctypes). The window is found by
its title with xdotool and read back with ImageMagick's `import`; the QR code is read with zbarimg.
"""
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import uuid
from pathlib import Path

from vyrel_harness import VyrelTestCase, wait_until

TOOLS = ("xvfb-run", "Xvfb", "xdotool", "import", "convert", "xwininfo", "curl", "zbarimg")
MISSING = [tool for tool in TOOLS if shutil.which(tool) is None]
LIGHT_ROW_TEXT = (0x0F, 0x17, 0x2A)  # tree_fg of the light look
TITLE_TR = "Vyrel — Kayıpsız Dosya Aktarımı"


CLIENT_MESSAGE = 33
STRUCTURE_NOTIFY_MASK = 1 << 17
ICONIC_STATE = 3


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def load_x11():
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


class Screen:
    """An Xvfb screen from xvfb-run -a, kept alive by a child that waits until we let it go."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vyrel-xvfb-"))
        ready = self.dir / "display"
        # The child only holds the screen open; close() ends it.
        script = f'echo "$DISPLAY $XAUTHORITY" > {ready}.part && mv {ready}.part {ready} && exec sleep 3600'
        self.proc = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x800x24 -nolisten tcp",
                                      "sh", "-c", script], start_new_session=True,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not ready.exists():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.close()
                raise AssertionError("Xvfb did not come up")
            time.sleep(0.05)
        self.display, self.xauthority = ready.read_text().split()
        self.runtime = self.dir / "runtime"
        self.runtime.mkdir(mode=0o700)
        self.helpers = []

    def env(self):
        env = dict(os.environ)
        env.update(DISPLAY=self.display, XAUTHORITY=self.xauthority, XDG_RUNTIME_DIR=str(self.runtime))
        return env

    def program_env(self):
        return dict(DISPLAY=self.display, XAUTHORITY=self.xauthority, XDG_RUNTIME_DIR=str(self.runtime))

    def run(self, *args, check=True):
        return subprocess.run(list(args), env=self.env(), capture_output=True, text=True, timeout=30,
                              check=check)

    def start_helper(self, *args):
        proc = subprocess.Popen(list(args), env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self.helpers.append(proc)
        return proc

    def find_window(self, title, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.run("xdotool", "search", "--name", "^" + re.escape(title) + "$", check=False)
            ids = found.stdout.split()
            if ids:
                return int(ids[0])
            time.sleep(0.1)
        raise AssertionError(f"no window titled {title!r}")

    def map_state(self, window):
        info = self.run("xwininfo", "-id", str(window)).stdout
        return re.search(r"Map State: (\w+)", info).group(1)

    def wait_map_state(self, window, state, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.map_state(window) == state:
                return
            time.sleep(0.05)
        raise AssertionError(f"window never reached {state}; it is {self.map_state(window)}")

    def screenshot(self, window, path):
        self.run("import", "-window", str(window), str(path))
        return path

    def pixels(self, png, x, y, width, height):
        """The RGB triples of a region, read from ImageMagick's binary PPM output."""
        ppm = subprocess.run(["convert", str(png), "-crop", f"{width}x{height}+{x}+{y}", "+repage", "ppm:-"],
                             capture_output=True, check=True, timeout=30).stdout
        fields = ppm.split(maxsplit=4)
        data = fields[4]
        return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]

    def open_display(self):
        """A connection of our own to the screen: (libX11, display)."""
        x11 = load_x11()
        old = os.environ.get("XAUTHORITY")
        os.environ["XAUTHORITY"] = self.xauthority
        try:
            display = x11.XOpenDisplay(self.display.encode())
        finally:
            if old is None:
                os.environ.pop("XAUTHORITY", None)
            else:
                os.environ["XAUTHORITY"] = old
        if not display:
            raise AssertionError("cannot open the display")
        return x11, display

    def selection_owned(self, selection):
        x11, display = self.open_display()
        try:
            return x11.XGetSelectionOwner(display, x11.XInternAtom(display, selection.encode(), 0)) != 0
        finally:
            x11.XCloseDisplay(display)

    def send_close_request(self, window, x11=None, display=None):
        """What a window manager does for the title bar's close button."""
        own = display is None
        if own:
            x11, display = self.open_display()
        event = XEvent()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        if own:
            x11.XCloseDisplay(display)

    def close_and_wait_for_iconify_request(self, window, timeout=10):
        """Sends a close request and waits for the window to ask the window manager to iconify it
        (the WM_CHANGE_STATE message a client sends to the root window)."""
        x11, display = self.open_display()
        try:
            x11.XSelectInput(display, x11.XDefaultRootWindow(display), STRUCTURE_NOTIFY_MASK)
            x11.XSync(display, 0)
            change_state = x11.XInternAtom(display, b"WM_CHANGE_STATE", 0)
            self.send_close_request(window, x11, display)
            event = XEvent()
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                while x11.XPending(display) > 0:
                    x11.XNextEvent(display, ctypes.byref(event))
                    message = event.client
                    if (event.type == CLIENT_MESSAGE and message.window == window
                            and message.message_type == change_state and message.data[0] == ICONIC_STATE):
                        return
                time.sleep(0.02)
            raise AssertionError("the window never asked to be iconified")
        finally:
            x11.XCloseDisplay(display)

    def close(self):
        for proc in self.helpers:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(timeout=10)
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
@unittest.skipIf("thread" in os.environ.get("VYREL_SANITIZE", ""),
                 "the X client libraries are not built for ThreadSanitizer (tests/sanitizers/tsan.supp); "
                 "the window runs under it on the offscreen platform instead")
class DesktopRun(VyrelTestCase):
    def setUp(self):
        super().setUp()
        self.screen = Screen()
        self.work = Path(tempfile.mkdtemp(prefix="vyrel-desktop-"))

    def tearDown(self):
        super().tearDown()
        self.screen.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def start_desktop(self, *args):
        running, port = self.start_on_free_port(*args, timeout=20, **self.screen.program_env())
        window = self.screen.find_window(TITLE_TR)
        self.screen.wait_map_state(window, "IsViewable")
        return running, port, window

    def wait_for_tray_icon(self, running, window, timeout=10):
        """The program's tray icon: a small window of its own, shown once the tray has docked it."""
        deadline = time.monotonic() + timeout
        while True:
            for icon in self.screen.run("xdotool", "search", "--pid", str(running.proc.pid),
                                        check=False).stdout.split():
                if int(icon) == window:
                    continue
                shape = self.screen.run("xdotool", "getwindowgeometry", "--shell", icon, check=False).stdout
                size = dict(line.split("=") for line in shape.split())
                if self.screen.map_state(int(icon)) == "IsViewable" and int(size.get("WIDTH", 0)) <= 64:
                    return int(icon)
            self.assertLess(time.monotonic(), deadline, "no tray icon window found")
            time.sleep(0.1)

    def upload(self, port, name, data):
        path = self.work / name
        path.write_bytes(data)
        result = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                 "-F", f"files=@{path}", f"http://127.0.0.1:{port}/api/upload"],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.stdout, "200", result.stderr)

    def first_row_text_pixels(self, window, shot):
        """How many pixels of the list's first row are drawn in the row text colour."""
        # Window geometry with the start size: the list's first row starts below the right card's
        # header and the list's headings; the row spans the list's width.
        self.screen.screenshot(window, shot)
        x, y, width, height = 373, 162, 480, 24
        return sum(1 for p in self.screen.pixels(shot, x, y, width, height)
                   if max(abs(a - b) for a, b in zip(p, LIGHT_ROW_TEXT)) < 40)

    def test_window_shows_qr_takes_a_live_row_and_no_tray_close_quits(self):
        running, port, window = self.start_desktop("--no-tray")
        geometry = self.screen.run("xdotool", "getwindowgeometry", "--shell", str(window)).stdout
        self.assertIn("WIDTH=920", geometry)
        self.assertIn("HEIGHT=600", geometry)

        before = self.screen.screenshot(window, self.work / "before.png")
        local = running.wait_for_line(lambda line: "Yerel Ağ Adresi" in line).split(" : ", 1)[1]
        decoded = self.screen.run("zbarimg", "-q", "--raw", str(before), check=False).stdout.strip()
        self.assertEqual(decoded, local)
        self.assertEqual(self.first_row_text_pixels(window, self.work / "empty.png"), 0)

        self.upload(port, "canli-" + uuid.uuid4().hex[:6] + ".jpg", os.urandom(200_000))
        deadline = time.monotonic() + 10
        while self.first_row_text_pixels(window, self.work / "after.png") < 20:
            self.assertLess(time.monotonic(), deadline, "no row appeared in the list")
            time.sleep(0.2)

        self.screen.send_close_request(window)
        self.assertEqual(running.proc.wait(timeout=15), 0)
        self.assertIn("[Vyrel] Kapatılıyor...", running.lines)
        self.assertFalse(any("No system tray" in line for line in running.lines))

    def test_speed_keeps_its_point_under_comma_decimal_locales(self):
        # Qt takes the C locale from the environment; the record's numbers must not follow it.
        for lang in ("tr_TR.UTF-8", "de_DE.UTF-8"):
            with self.subTest(lang=lang):
                running, port = self.start_on_free_port("--no-tray", timeout=20, LANG=lang, LC_ALL=lang,
                                                        **self.screen.program_env())
                self.screen.find_window(TITLE_TR)  # the toolkit is up, and with it the locale
                path = self.work / "hiz.bin"
                path.write_bytes(os.urandom(300_000))
                result = subprocess.run(["curl", "-sS", "-F", f"files=@{path}", f"http://127.0.0.1:{port}/api/upload"],
                                        capture_output=True, text=True, timeout=30)
                reply = json.loads(result.stdout)
                self.assertRegex(reply["files"][0]["speed"], r"^\d+\.\d MB/s$")
                self.assertEqual(reply["files"][0]["formatted_size"], "293.0 KB")
                self.assertEqual(running.interrupt(), 0)

    def test_with_a_tray_close_hides_files_keep_coming_and_ctrl_c_quits(self):
        self.screen.start_helper("trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                 "--width", "120", "--heighttype", "pixel", "--height", "32",
                                 "--transparent", "false", "--SetDockType", "true")
        wait_until(lambda: self.screen.selection_owned("_NET_SYSTEM_TRAY_S0"), what="trayer to own the tray")
        running, port, window = self.start_desktop()
        # The program decides on the tray before it makes the window, so its word on it came before.
        icon = self.wait_for_tray_icon(running, window)
        self.assertFalse(any("No system tray" in line for line in running.lines), running.lines)

        self.screen.send_close_request(window)
        self.screen.wait_map_state(window, "IsUnMapped")
        self.assertIsNone(running.proc.poll(), "closing with a tray only hides the window")
        self.upload(port, "gizli.txt", b"saved while hidden")
        save_dir = self.install.default_save_dir
        self.assertEqual((save_dir / "gizli.txt").read_bytes(), b"saved while hidden")

        # A click on the tray icon runs its default item: the window comes back with the new row.
        self.screen.run("xdotool", "mousemove", "--window", str(icon), "5", "5", "click", "1")
        self.screen.wait_map_state(window, "IsViewable")
        deadline = time.monotonic() + 10
        while self.first_row_text_pixels(window, self.work / "restored.png") < 20:
            self.assertLess(time.monotonic(), deadline, "the row of the file sent while hidden is missing")
            time.sleep(0.2)

        self.assertEqual(running.interrupt(timeout=15), 0)
        self.assertIn("[Vyrel] Kapatılıyor...", running.lines)

    def test_without_a_tray_host_close_minimises_and_ctrl_c_quits(self):
        running, _port, window = self.start_desktop()
        running.wait_for_line(lambda line: line.startswith("[Vyrel] No system tray found"))
        self.screen.close_and_wait_for_iconify_request(window)
        self.assertIsNone(running.proc.poll())
        # Without a window manager nothing iconifies it, but it must never be taken off the screen.
        self.assertEqual(self.screen.map_state(window), "IsViewable")
        self.assertEqual(running.interrupt(timeout=15), 0)
        self.assertIn("[Vyrel] Kapatılıyor...", running.lines)


if __name__ == "__main__":
    unittest.main()
