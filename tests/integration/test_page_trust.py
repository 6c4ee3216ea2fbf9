"""Foreign pages, rebound names and tunnel visitors in headless Chromium (tests/e2e/trust.test.mjs)."""
import os
import subprocess
import unittest

from vyrel_harness import E2E_DIR, VYREL_BIN


class BrowserTrust(unittest.TestCase):
    def test_trust_in_chromium(self):
        self.assertTrue((E2E_DIR / "node_modules" / "playwright-core").is_dir(),
                        "playwright-core is missing: run scripts/install-deps.sh")
        # The script starts its own program: it needs a stand-in cloudflared and xdg-open beside it.
        result = subprocess.run(["node", "--test-reporter=tap", "trust.test.mjs"], cwd=E2E_DIR,
                                env=dict(os.environ, VYREL_BIN=str(VYREL_BIN)), capture_output=True, text=True,
                                encoding="utf-8", timeout=300)
        print(result.stdout[-20000:])
        print(result.stderr[-5000:])
        self.assertEqual(result.returncode, 0, "the browser tests failed (output above)")


if __name__ == "__main__":
    unittest.main()
