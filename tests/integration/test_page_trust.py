"""Foreign pages, rebound names and tunnel visitors in headless Chromium (tests/e2e/trust.test.mjs)."""
import os
import unittest

from vyrel_harness import VYREL_BIN, run_node_tests


class BrowserTrust(unittest.TestCase):
    def test_trust_in_chromium(self):
        # The script starts its own program: it needs a stand-in cloudflared and xdg-open beside it.
        run_node_tests(self, "trust.test.mjs", dict(os.environ, VYREL_BIN=str(VYREL_BIN)), timeout=300)


if __name__ == "__main__":
    unittest.main()
