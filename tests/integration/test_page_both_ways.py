"""Both ways in the browsers against the window's stand-in: headless Chromium (tests/e2e/both_ways.test.mjs)
and WebKit (tests/e2e/both_ways_webkit.test.mjs, which says why it skips where its rig cannot run)."""
import os
import subprocess
import unittest

from test_sharing import SHARING_HOST
from vyrel_harness import E2E_DIR


class BothWaysPage(unittest.TestCase):
    def run_script(self, script):
        self.assertTrue((E2E_DIR / "node_modules" / "playwright-core").is_dir(),
                        "playwright-core is missing: run scripts/install-deps.sh")
        env = dict(os.environ, VYREL_SHARING_HOST=str(SHARING_HOST))
        result = subprocess.run(["node", "--test-reporter=tap", script], cwd=E2E_DIR, env=env,
                                capture_output=True, text=True, encoding="utf-8", timeout=300)
        print(result.stdout[-20000:])
        print(result.stderr[-5000:])
        self.assertEqual(result.returncode, 0, "the browser tests failed (output above)")

    def test_both_ways_in_chromium(self):
        self.run_script("both_ways.test.mjs")

    def test_both_ways_in_webkit(self):
        self.run_script("both_ways_webkit.test.mjs")


if __name__ == "__main__":
    unittest.main()
