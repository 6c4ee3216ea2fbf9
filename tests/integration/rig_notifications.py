"""A received file chimes and shows a toast whose one button opens the save folder; a received text
shows the toast "Metin alındı" with the text as plain words and no button.

Runs inside tests/rigs/desktop.sh (a session bus with dunst under Xvfb, PulseAudio with a null sink).
"""
import http.client
import json
import os
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from silent_bus import SilentBus
from vyrel_harness import VyrelTestCase, wait_until

IN_RIG = os.environ.get("VYREL_DESKTOP_RIG") == "1"


def loudest_sample(raw_file):
    """The loudest sample of a raw s16le stereo 44.1 kHz recording so far (1.0 is full scale)."""
    if not raw_file.exists() or raw_file.stat().st_size == 0:
        return 0.0
    stat = subprocess.run(["sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2",
                           str(raw_file), "-n", "stat"], capture_output=True, text=True)
    for line in stat.stderr.splitlines():
        if line.startswith("Maximum amplitude"):
            return float(line.split()[-1])
    raise AssertionError(f"sox gave no amplitude: {stat.stderr}")


def displayed_toasts():
    return int(subprocess.run(["dunstctl", "count", "displayed"], capture_output=True, text=True,
                              check=True).stdout)


def recording_streams():
    """How many streams record from the sound server."""
    listed = subprocess.run(["pactl", "list", "short", "source-outputs"], capture_output=True, text=True, check=True)
    return len(listed.stdout.splitlines())


def notify_calls_logged(log_text):
    """The Notify calls dbus-monitor has written out whole (a call's last argument is its time-out)."""
    calls = log_text.split("member=Notify")[1:]
    return sum(1 for call in calls if "\n   int32 " in call)


def notify_actions(notify_call):
    """The actions array of the first Notify call dbus-monitor wrote out, as it wrote it."""
    actions = notify_call[notify_call.index("array ["):]
    return actions[:actions.index("]")]


def timed_request(port, method, path, body=None):
    """(status, seconds) of one request on a new connection."""
    started = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request(method, path, body=body, headers={"Content-Type": "text/plain"} if body else {})
    response = connection.getresponse()
    response.read()
    connection.close()
    return response.status, time.monotonic() - started


@unittest.skipUnless(IN_RIG, "needs the desktop rig (tests/rigs/desktop.sh)")
class ToastAndChime(VyrelTestCase):
    def setUp(self):
        super().setUp()
        subprocess.run(["dunstctl", "close-all"], check=False)
        self.work = Path(tempfile.mkdtemp(prefix="vyrel-rig-", dir=self.install.root))
        # The desktop's folder handler, replaced by one that writes down what it was asked to open.
        fake_bin = self.work / "bin"
        fake_bin.mkdir()
        self.opened = self.work / "opened.txt"
        opener = fake_bin / "xdg-open"
        opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{self.opened}"\n')
        opener.chmod(0o755)
        self.path_env = f"{fake_bin}:{os.environ['PATH']}"

    def monitor(self):
        log_file = self.work / "monitor.log"
        log = open(log_file, "w")
        proc = subprocess.Popen(["dbus-monitor", "--session",
                                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
                                stdout=log, stderr=subprocess.DEVNULL)
        # It reports its own name once it is listening.
        wait_until(lambda: "member=NameLost" in log_file.read_text(), what="dbus-monitor to listen")
        return proc, log

    def record(self, seconds):
        """parec on the null sink's monitor for at most `seconds`, once it records."""
        raw = self.work / "chime.raw"
        proc = subprocess.Popen(["timeout", "-s", "INT", str(seconds), "parec", "-d", "rig.monitor", "--raw",
                                 "--format=s16le", "--rate=44100", "--channels=2", str(raw)])
        wait_until(lambda: recording_streams() == 1, what="parec to record")
        return proc, raw

    def upload(self, port, name, data):
        result = subprocess.run(["curl", "-sS", "--data-binary", "@-", "-H", "Content-Type: text/plain",
                                 f"http://127.0.0.1:{port}/api/upload?filename={name}"],
                                input=data, capture_output=True, check=True)
        return json.loads(result.stdout)

    def test_upload_shows_toast_whose_button_opens_the_save_folder_and_chimes(self):
        running, port = self.start_serving(PATH=self.path_env)
        monitor, log = self.monitor()
        recorder, raw = self.record(30)
        reply = self.upload(port, "not.txt", b"hello")
        wait_until(lambda: loudest_sample(raw) > 0.05, what="the chime")
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=10)
        wait_until(lambda: notify_calls_logged((self.work / "monitor.log").read_text()) >= 1, what="the Notify call")
        wait_until(lambda: displayed_toasts() == 1, what="dunst to show the toast")
        monitor.terminate()
        monitor.wait()
        log.close()
        notify = (self.work / "monitor.log").read_text()
        self.assertEqual(notify.count("member=Notify"), 1, notify)
        self.assertIn('string "Vyrel"', notify)
        self.assertIn('string "📄 Belge Alındı! (5 B)"', notify)
        self.assertIn('string "not.txt başarıyla bilgisayara aktarıldı."', notify)
        actions = notify_actions(notify)
        self.assertEqual(actions.count("string"), 2, actions)
        self.assertIn('string "📁 Klasörü Aç"', actions)
        self.assertGreater(loudest_sample(raw), 0.05)

        subprocess.run(["dunstctl", "action", "0"], check=True)
        wait_until(lambda: self.opened.exists() and self.opened.read_text().endswith("\n"), timeout=5,
                   what="the folder handler")
        self.assertEqual(self.opened.read_text().splitlines(), [str(self.install.default_save_dir)])
        self.assertEqual(Path(reply["files"][0]["path"]).parent, self.install.default_save_dir)

    def test_a_text_from_a_phone_shows_its_toast_with_the_text_as_plain_words(self):
        running, port = self.start_serving(PATH=self.path_env)
        monitor, log = self.monitor()
        text = "<b>Toplantı</b> linki:\nhttps://example.com/" + "x" * 200
        result = subprocess.run(["curl", "-sS", "-H", "Content-Type: application/json", "--data-binary", "@-",
                                 f"http://127.0.0.1:{port}/api/text"],
                                input=json.dumps({"text": text}).encode(), capture_output=True, check=True)
        self.assertEqual(json.loads(result.stdout)["text"]["text"], text)
        wait_until(lambda: notify_calls_logged((self.work / "monitor.log").read_text()) >= 1, what="the Notify call")
        wait_until(lambda: displayed_toasts() == 1, what="dunst to show the toast")
        monitor.terminate()
        monitor.wait()
        log.close()
        notify = (self.work / "monitor.log").read_text()
        self.assertIn('string "Metin alındı"', notify)
        # One line of the first 120 characters, plain text: dunst reads markup, so it goes escaped.
        preview = (text.replace("\n", " "))[:120] + "…"
        self.assertIn('string "{}"'.format(preview.replace("<", "&lt;").replace(">", "&gt;")), notify)
        # No button: there is no folder to open for a text.
        self.assertNotIn("string", notify_actions(notify), notify)

    def test_settings_silence_the_chime_and_the_toast(self):
        self.install.settings_file.write_text(json.dumps({"play_sound": False, "notifications_enabled": 0}))
        running, port = self.start_serving(PATH=self.path_env)
        monitor, log = self.monitor()
        # Silence can only be shown over a stretch of time: two seconds from just before the upload.
        recorder, raw = self.record(2)
        reply = self.upload(port, "quiet.txt", b"shh")
        recorder.wait(timeout=10)
        monitor.terminate()
        monitor.wait()
        log.close()
        self.assertEqual(reply["status"], "success")
        self.assertNotIn("member=Notify", (self.work / "monitor.log").read_text())
        self.assertLess(loudest_sample(raw), 0.001)

    def test_no_notification_server_logs_one_line_and_the_upload_succeeds(self):
        running, port = self.start_serving(PATH=self.path_env,
                                           DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.work}/no-bus")
        reply = self.upload(port, "lonely.txt", b"x")
        self.assertEqual(reply["status"], "success")
        running.wait_for_line(lambda line: line.startswith("[Notifier] Notification error: "))
        self.assertTrue((self.install.default_save_dir / "lonely.txt").exists())

    def test_a_bus_that_never_answers_holds_up_no_upload_and_no_other_request(self):
        bus = SilentBus(self.work / "silent-bus")
        self.addCleanup(bus.close)
        running, port = self.start_serving(PATH=self.path_env, DBUS_SESSION_BUS_ADDRESS=bus.address)
        # The first toast waits 5 s for the bus; the save, a request asked meanwhile and the next upload
        # must not wait with it. The bound is generous: far above what they take, well below 5 s.
        first = timed_request(port, "POST", "/api/upload?filename=first.txt", b"1")
        info = timed_request(port, "GET", "/api/info")
        second = timed_request(port, "POST", "/api/upload?filename=second.txt", b"2")
        for what, (status, seconds) in [("first upload", first), ("/api/info", info), ("second upload", second)]:
            self.assertEqual(status, 200, what)
            self.assertLess(seconds, 2.5, what)
        self.assertTrue((self.install.default_save_dir / "second.txt").exists())
        # Each toast's failure is logged once, by the worker: the first after the bus's 5 s, the
        # second at once, since the bus still holds the first.
        running.wait_for_line(lambda line: line == "[Notifier] Notification error: the notification server did "
                                                   "not answer within 5 seconds", timeout=20)
        running.wait_for_line(lambda line: line.startswith("[Notifier] Notification error: the notification "
                                                           "server has not answered an earlier toast"), timeout=20)


if __name__ == "__main__":
    unittest.main()
