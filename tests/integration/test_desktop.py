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
import socket
import subprocess
import tempfile
import time
import unittest
import uuid
from pathlib import Path

from vyrel_harness import VyrelTestCase, wait_until

TOOLS = ("xvfb-run", "Xvfb", "xdotool", "import", "convert", "xwininfo", "curl", "zbarimg", "tesseract", "trayer")
MISSING = [tool for tool in TOOLS if shutil.which(tool) is None]
LIGHT_ROW_TEXT = (0x0F, 0x17, 0x2A)  # tree_fg of the light look
TITLE_TR = "Vyrel — Kayıpsız Dosya Aktarımı"
START_FAILED_TITLE_TR = "Vyrel — Başlatılamadı"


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

    def read_text(self, window, wanted, timeout=30):
        """What tesseract reads in `window` once it matches the regular expression `wanted`."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.screenshot(window, self.dir / f"read-{window}.png")
            text = subprocess.run(["tesseract", str(shot), "-", "-l", "tur+eng"], capture_output=True, text=True,
                                  encoding="utf-8", timeout=60).stdout
            if re.search(wanted, text):
                return text
            if time.monotonic() > deadline:
                raise AssertionError(f"the window does not read {wanted!r}; it reads {text!r}")
            time.sleep(0.2)

    def press_return(self, window):
        """Return in `window`, given the keyboard focus first (there is no window manager to give it)."""
        self.run("xdotool", "windowfocus", "--sync", str(window), "key", "Return")

    def start_tray(self):
        """trayer as the screen's tray, once it owns the tray selection."""
        self.start_helper("trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                          "--width", "120", "--heighttype", "pixel", "--height", "32",
                          "--transparent", "false", "--SetDockType", "true")
        wait_until(lambda: self.selection_owned("_NET_SYSTEM_TRAY_S0"), what="trayer to own the tray")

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
        self.screen.start_tray()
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

    # Where things are in the window: the list starts 373 px from the left (content margin 20, left
    # card 320, gap 14, right card outline 1 and padding 18) and its headings span y 138 to 156.
    LIST_LEFT = 373
    HEADING_BAND = (138, 19)
    FIRST_ROW_Y = 162

    def rows_with_text(self, shot, width):
        """How many of the list's first rows have text in the row colour, counted from the top."""
        rows = 0
        while True:
            y = self.FIRST_ROW_Y + rows * 28
            pixels = self.screen.pixels(shot, self.LIST_LEFT, y, width, 24)
            if sum(1 for p in pixels if max(abs(a - b) for a, b in zip(p, LIGHT_ROW_TEXT)) < 40) < 20:
                return rows
            rows += 1

    def runs(self, shot, x, y, length, colour, vertical=False, join=1):
        """The runs (start, end) of pixels of `colour` (give or take 6 per channel) along a line; runs
        less than `join` apart (a button's background around the letters of its text) are one."""
        pixels = self.screen.pixels(shot, x, y, 1, length) if vertical else self.screen.pixels(shot, x, y, length, 1)
        runs, start = [], None
        for i, p in enumerate(pixels + [None]):
            hit = p is not None and max(abs(a - b) for a, b in zip(p, colour)) <= 6
            if hit and start is None:
                start = i
            elif not hit and start is not None:
                if runs and start - runs[-1][1] < join:
                    start = runs.pop()[0]
                runs.append((start, i))
                start = None
        return runs

    def heading_text_columns(self, shot, width, background):
        """For each x across the list's headings: whether any pixel there differs from the heading background."""
        y, height = self.HEADING_BAND
        pixels = self.screen.pixels(shot, self.LIST_LEFT, y, width, height)
        return [any(max(abs(a - b) for a, b in zip(pixels[row * width + x], background)) > 60 for row in range(height))
                for x in range(width)]

    def click(self, window, x, y):
        """A click, then the pointer off every button, so that no hover colour is in the next shot."""
        self.screen.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1",
                        "mousemove", "--window", str(window), "600", "8")

    def shot_until(self, window, name, changed, what):
        """Screenshots until `changed(shot)` holds."""
        deadline = time.monotonic() + 10
        while True:
            shot = self.screen.screenshot(window, self.work / name)
            if changed(shot):
                return shot
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.1)

    def crop(self, shot, box):
        return self.screen.pixels(shot, *box)

    def test_what_the_window_shows_list_title_tunnel_button_headings_and_scrollbar(self):
        light = {"bg": (0xF8, 0xFA, 0xFC), "button": (0xF1, 0xF5, 0xF9)}  # tree_heading_bg, btn_secondary_bg
        save_dir = self.install.default_save_dir
        save_dir.mkdir(parents=True)
        for age, name in ((120, "a.txt"), (60, "b.txt")):
            (save_dir / name).write_bytes(b"old " + name.encode())
            os.utime(save_dir / name, (time.time() - age, time.time() - age))
        bin_dir = self.install.bin_dir / "bin"
        bin_dir.mkdir(exist_ok=True)
        shutil.copy2(Path(__file__).resolve().parents[1] / "fixtures" / "fake_cloudflared", bin_dir / "cloudflared")
        (bin_dir / "cloudflared.mode").write_text("silent")  # runs, never tells an address
        running, port, window = self.start_desktop("--no-tray")

        # The title is the text alone, also in the name the window manager shows.
        name = self.screen.run("xprop", "-id", str(window), "_NET_WM_NAME").stdout
        self.assertEqual(name.strip(), f'_NET_WM_NAME(UTF8_STRING) = "{TITLE_TR}"')

        # A file deleted and sent again under its old name is a new row beside the old one.
        (save_dir / "a.txt").unlink()
        self.upload(port, "a.txt", b"new a")
        self.upload(port, "c.txt", b"c")
        self.shot_until(window, "rows.png", lambda shot: self.rows_with_text(shot, 480) == 4,
                        "the list does not show the two old and the two new rows")

        # The header's buttons, found by their colour: the theme button is the last, the language one before it.
        # (The tunnel button is found the same way: the last secondary button of the left card.)
        def header_buttons(shot):
            return self.runs(shot, 500, 15, 400, light["button"])  # the buttons' top padding: no text

        def tunnel_box(shot):
            (top, bottom), = [r for r in self.runs(shot, 60, 420, 160, light["button"], vertical=True)][-1:]
            return (40, 420 + top, 280, bottom - top)

        before = self.screen.screenshot(window, self.work / "tr.png")
        lang_button = header_buttons(before)[-2]
        self.click(window, 500 + sum(lang_button) // 2, 25)
        english = self.shot_until(window, "en.png", lambda shot: header_buttons(shot) != header_buttons(before),
                                  "the language did not switch")
        box = tunnel_box(english)
        start_en = self.crop(english, box)

        # The tunnel button: loading while the child runs without an address; after a language switch
        # it names what a press does now, a stop, in the new language.
        self.click(window, box[0] + box[2] // 2, box[1] + box[3] // 2)
        wait_until(lambda: (bin_dir / "cloudflared.runs").exists(), what="the tunnel's child to run")
        loading = self.shot_until(window, "loading.png", lambda shot: self.crop(shot, box) != start_en,
                                  "the tunnel button did not change on a press")
        loading_en = self.crop(loading, box)
        for step in ("tr", "en"):
            shot = self.screen.screenshot(window, self.work / f"switch-{step}.png")
            lang_button = header_buttons(shot)[-2]
            self.click(window, 500 + sum(lang_button) // 2, 25)
            shot = self.shot_until(window, f"switched-{step}.png",
                                   lambda s, old=header_buttons(shot): header_buttons(s) != old, "no language switch")
        stop_en = self.crop(shot, box)
        self.assertTrue(stop_en != loading_en, "the button still says it is starting")
        self.assertTrue(stop_en != start_en, "the button offers a start while the child runs")

        # The English headings: at the start size the columns are 240, 80, 80 and the rest, and every
        # heading lies inside its own column with room on both sides.
        list_width = 920 - 20 - 1 - 18 - 10 - self.LIST_LEFT  # up to the scrollbar
        text = self.heading_text_columns(shot, list_width, light["bg"])
        for left, right in ((0, 240), (240, 320), (320, 400), (400, list_width)):
            with self.subTest(column=(left, right)):
                self.assertTrue(any(text[left:right]), "a heading is missing")
                self.assertFalse(any(text[max(left - 2, 0):left + 2]), "a heading touches a column edge")
        # At the minimum size: four headings, apart, none running out of the list.
        self.screen.run("xdotool", "windowsize", str(window), "840", "540")
        small_width = 840 - 20 - 1 - 18 - 10 - self.LIST_LEFT

        def small_headings(shot):
            if self.screen.run("identify", "-format", "%w", str(shot)).stdout != "840":
                return None
            return self.runs_of(self.heading_text_columns(shot, small_width, light["bg"]), gap=6)

        # The list lays itself out again after the resize: wait for that, then judge the headings.
        small = self.shot_until(window, "small.png", lambda s: (lambda w: w is not None and len(w) == 4
                                                                and w[-1][1] < small_width - 2)(small_headings(s)),
                                "at the minimum size the headings are not four, apart, inside the list")
        words = small_headings(small)
        self.assertEqual(len(words), 4, f"headings at the minimum size: {words}")
        self.assertGreater(words[0][0], 0)
        self.assertLess(words[-1][1], small_width - 2)

        # The scrollbar in the dark look: trough and handle in the palette's colours.
        for i in range(16):
            self.upload(port, f"more-{i}.txt", b"x")
        shot = self.screen.screenshot(window, self.work / "light-bar.png")
        theme_button = header_buttons(shot)[-1]
        self.click(window, 500 + sum(theme_button) // 2, 25)
        bar_x = 840 - 20 - 1 - 18 - 5
        dark_trough, dark_handle = (0x1C, 0x1C, 0x21), (0x71, 0x71, 0x7A)
        shot = self.shot_until(window, "dark.png",
                               lambda s: self.runs(s, bar_x, 140, 360, dark_trough, vertical=True) != [],
                               "the scrollbar's trough is not dark")
        handle = self.runs(shot, bar_x, 140, 360, dark_handle, vertical=True)
        self.assertTrue(handle and handle[0][0] < 10, f"no dark handle at the top: {handle}")
        self.assertEqual(running.interrupt(timeout=15), 0)

    @staticmethod
    def runs_of(flags, gap):
        """Runs of True in `flags`, joined across gaps shorter than `gap`."""
        runs = []
        for x, on in enumerate(flags):
            if not on:
                continue
            if runs and x - runs[-1][1] < gap:
                runs[-1][1] = x + 1
            else:
                runs.append([x, x + 1])
        return runs

    def test_a_port_another_program_holds_is_told_in_a_message_box_then_exit_1(self):
        with socket.socket() as holder:
            holder.bind(("0.0.0.0", 0))
            holder.listen()
            port = holder.getsockname()[1]
            running = self.start("--port", str(port), **self.screen.program_env())
            box = self.screen.find_window(START_FAILED_TITLE_TR)
            self.screen.wait_map_state(box, "IsViewable")
            # OCR reads the double hyphen as one or two, or as a tilde or a dash, and on a busy machine's
            # screen sometimes not at all in the command line's small type.
            dashes = "[-~\u2013\u2014]+"
            text = self.screen.read_text(box, rf"(?s){port} numaralı port başka bir program.*vyrel [-~\u2013\u2014]*\s*port {port + 1}")
            self.assertRegex(text, rf"{dashes}port ile başlatın")
            self.assertIsNone(running.proc.poll(), "the program waits for the box to be closed")
            self.assertEqual(self.screen.run("xdotool", "search", "--name", f"^{TITLE_TR}$", check=False).stdout, "",
                             "a window was made for a program that cannot serve")
            self.screen.press_return(box)
            self.assertEqual(running.proc.wait(timeout=15), 1)
        running.wait_for_line(lambda line: line == f"[Vyrel Server] Cannot listen on 0.0.0.0:{port}: "
                                                   "bind: Address already in use")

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
