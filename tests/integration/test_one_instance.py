"""One program per install folder: a later start from the same folder hands over to the running one.

Real processes on real sockets; the desktop cases on a private Xvfb screen with trayer as the tray
(test_desktop's Screen), their windows read through X11 and their message boxes with tesseract.
"""
import os
import re
import unittest

from test_desktop import MISSING, START_FAILED_TITLE_TR, TITLE_TR, Screen
from vyrel_harness import Install, VyrelTestCase, free_port, start_on_free_port


def what_it_serves(port, save_dir):
    return f"port {port}, saving to {save_dir}"


class HeadlessFirst(VyrelTestCase):
    def test_later_starts_say_what_runs_change_nothing_and_the_command_line_works_as_ever(self):
        running, port = self.start_serving()
        serves = what_it_serves(port, self.install.default_save_dir)
        other_dir = self.install.root / "kayit"
        cases = [
            # (arguments, exit status, the one line it prints)
            (["--headless", "--port", str(free_port()), "--save-dir", str(other_dir)], 1,
             f"[Vyrel] Vyrel already runs from this folder ({serves}); not starting a second one."),
            # A desktop start without a display has no box to show: the line alone.
            (["--port", str(free_port())], 1,
             f"[Vyrel] Vyrel already runs headless from this folder ({serves}): it has no window to bring to "
             "the front. Stop it to start with a window."),
        ]
        for args, status, line in cases:
            with self.subTest(args=args):
                result = self.install.run(*args)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertEqual(result.stdout.splitlines(), [line])
        # Neither the settings file nor the other save folder: the running one's settings are its own.
        self.assertFalse(self.install.settings_file.exists())
        self.assertFalse(other_dir.exists())

        help_text = self.install.run("--help")
        self.assertEqual(help_text.returncode, 0)
        self.assertTrue(help_text.stdout.startswith("usage: vyrel"), help_text.stdout)
        bad_port = self.install.run("--port", "70000")
        self.assertEqual(bad_port.returncode, 2)
        self.assertIn("error", bad_port.stderr)

        status, _, _ = running.request(port, "GET", "/api/info")
        self.assertEqual(status, 200)
        self.assertEqual(running.interrupt(), 0)

    def test_the_folder_is_free_again_once_the_first_has_ended_however_it_ended(self):
        for end in ("interrupt", "kill"):
            with self.subTest(end=end):
                first, _ = self.start_serving()
                if end == "interrupt":
                    self.assertEqual(first.interrupt(), 0)
                else:
                    first.proc.kill()
                    first.proc.wait()
                second, _ = self.start_serving()  # it would have ended at once had it handed over
                self.assertEqual(second.interrupt(), 0)

    def test_copies_in_other_folders_run_side_by_side(self):
        other = Install()
        self.addCleanup(other.cleanup)
        first, first_port = self.start_serving()
        second, second_port = start_on_free_port(lambda port: other.start("--headless", "--port", str(port)))
        self.addCleanup(second.stop)
        for running, port in ((first, first_port), (second, second_port)):
            self.assertEqual(running.request(port, "GET", "/api/info")[0], 200)
            self.assertEqual(running.interrupt(), 0)


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
@unittest.skipIf("thread" in os.environ.get("VYREL_SANITIZE", ""),
                 "the X client libraries are not built for ThreadSanitizer (tests/sanitizers/tsan.supp)")
class DesktopLaterStarts(VyrelTestCase):
    def setUp(self):
        super().setUp()
        self.screen = Screen()

    def tearDown(self):
        super().tearDown()
        self.screen.close()

    def windows_titled(self, title):
        found = self.screen.run("xdotool", "search", "--name", "^" + re.escape(title) + "$", check=False)
        return [int(window) for window in found.stdout.split()]

    def test_a_desktop_start_brings_the_window_hidden_in_the_tray_back_and_ends_with_0(self):
        self.screen.start_tray()
        running, port = self.start_on_free_port(timeout=20, **self.screen.program_env())
        window = self.screen.find_window(TITLE_TR)
        self.screen.wait_map_state(window, "IsViewable")
        self.screen.send_close_request(window)
        self.screen.wait_map_state(window, "IsUnMapped")
        serves = what_it_serves(port, self.install.default_save_dir)

        headless = self.install.run("--headless", **self.screen.program_env())
        self.assertEqual(headless.returncode, 1, headless.stdout)
        self.assertEqual(headless.stdout.splitlines(),
                         [f"[Vyrel] Vyrel already runs from this folder ({serves}); not starting a second one."])

        # The window is hidden until a desktop start asks for it: that start ends once it was heard.
        self.assertEqual(self.screen.map_state(window), "IsUnMapped", "a headless start showed the window")
        for state in ("hidden", "shown"):
            with self.subTest(window_was=state):
                second = self.install.run("--port", str(free_port()), **self.screen.program_env())
                self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
                self.assertEqual(second.stdout.splitlines(),
                                 [f"[Vyrel] Vyrel already runs from this folder ({serves}); its window is brought "
                                  "to the front."])
                self.screen.wait_map_state(window, "IsViewable")
                self.assertEqual(self.windows_titled(TITLE_TR), [window])
        self.assertEqual(running.request(port, "GET", "/api/info")[0], 200)
        self.assertEqual(running.interrupt(timeout=15), 0)

    def test_a_desktop_start_while_a_headless_one_runs_says_so_in_a_box_and_ends_with_1(self):
        first, port = self.start_serving()
        second = self.start("--port", str(free_port()), **self.screen.program_env())
        box = self.screen.find_window(START_FAILED_TITLE_TR)
        self.screen.wait_map_state(box, "IsViewable")
        self.screen.read_text(box, rf"(?s)zaten penceresiz \(headless\).*port {port}")
        self.assertIsNone(second.proc.poll(), "the start waits for the box to be closed")
        self.assertEqual(self.windows_titled(TITLE_TR), [])
        self.screen.press_return(box)
        self.assertEqual(second.proc.wait(timeout=15), 1)
        self.assertTrue(any(line.startswith("[Vyrel] Vyrel already runs headless from this folder") for line in
                            second.lines), second.lines)
        self.assertEqual(first.request(port, "GET", "/api/info")[0], 200)
        self.assertEqual(first.interrupt(), 0)


if __name__ == "__main__":
    unittest.main()
