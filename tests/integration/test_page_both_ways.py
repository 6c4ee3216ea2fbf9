"""Both ways in the browsers against the window's stand-in: headless Chromium (tests/e2e/both_ways.test.mjs)
and WebKit (tests/e2e/both_ways_webkit.test.mjs, which says why it skips where its rig cannot run)."""
import os
import unittest

from test_sharing import SHARING_HOST
from vyrel_harness import run_node_tests


class BothWaysPage(unittest.TestCase):
    def run_script(self, script):
        run_node_tests(self, script, dict(os.environ, VYREL_SHARING_HOST=str(SHARING_HOST)), timeout=300)

    def test_both_ways_in_chromium(self):
        self.run_script("both_ways.test.mjs")

    def test_both_ways_in_webkit(self):
        self.run_script("both_ways_webkit.test.mjs")


if __name__ == "__main__":
    unittest.main()
