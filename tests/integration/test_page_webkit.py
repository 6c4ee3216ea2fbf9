"""The page as a phone user meets it, in WebKit through WebKitWebDriver (tests/e2e/webkit.test.mjs)."""
import unittest

from vyrel_harness import VyrelTestCase, run_own_program_browser_tests


class WebKitPhonePage(VyrelTestCase):
    def test_phone_page_in_webkit(self):
        run_own_program_browser_tests(self, "webkit.test.mjs")


if __name__ == "__main__":
    unittest.main()
