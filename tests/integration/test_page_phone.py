"""The page as a phone user meets it (tests/e2e/phone.test.mjs in Chromium, webkit.test.mjs in WebKit).
Both scripts start their own program, so that they can restart it and give it the tunnel stand-in."""
import os
import subprocess
import unittest

from vyrel_harness import E2E_DIR, VyrelTestCase


class PhonePage(VyrelTestCase):
    def run_script(self, script):
        self.assertTrue((E2E_DIR / "node_modules" / "axe-core").is_dir(),
                        "axe-core is missing: run scripts/install-deps.sh")
        env = dict(os.environ, VYREL_BIN=str(self.install.bin_dir / "vyrel"))
        result = subprocess.run(["node", "--test-reporter=tap", script], cwd=E2E_DIR, env=env,
                                capture_output=True, text=True, encoding="utf-8", timeout=540)
        print(result.stdout[-20000:])
        print(result.stderr[-5000:])
        self.assertEqual(result.returncode, 0, "the browser tests failed (output above)")

    def test_phone_page_in_chromium(self):
        self.run_script("phone.test.mjs")

    def test_phone_page_in_webkit(self):
        self.run_script("webkit.test.mjs")


if __name__ == "__main__":
    unittest.main()
