"""The page's resumable uploads in headless Chromium (tests/e2e/resumable.test.mjs) against the program
started here."""
import os
import subprocess
import unittest
from pathlib import Path

from vyrel_harness import VyrelTestCase

E2E_DIR = Path(__file__).resolve().parents[1] / "e2e"


class ResumablePage(VyrelTestCase):
    def test_resumable_uploads_in_chromium(self):
        self.assertTrue((E2E_DIR / "node_modules" / "playwright-core").is_dir(),
                        "playwright-core is missing: run scripts/install-deps.sh")
        self.install.settings_file.write_text('{"play_sound": false, "notifications_enabled": false}',
                                              encoding="utf-8")
        running, port = self.start_serving()
        env = dict(os.environ,
                   VYREL_URL=f"http://127.0.0.1:{port}",
                   VYREL_SAVE_DIR=str(self.install.default_save_dir))
        result = subprocess.run(["node", "--test-reporter=spec", "resumable.test.mjs"], cwd=E2E_DIR, env=env,
                                capture_output=True, text=True, encoding="utf-8", timeout=540)
        print(result.stdout[-20000:])
        print(result.stderr[-5000:])
        self.assertEqual(result.returncode, 0, "the browser tests failed (output above)")


if __name__ == "__main__":
    unittest.main()
