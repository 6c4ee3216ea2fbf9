"""The browser page in headless Chromium (tests/e2e/page.test.mjs) against the program started here."""
import unittest

from vyrel_harness import VyrelTestCase, run_browser_tests


class BrowserPage(VyrelTestCase):
    def test_page_in_chromium(self):
        run_browser_tests(self, "page.test.mjs")


if __name__ == "__main__":
    unittest.main()
