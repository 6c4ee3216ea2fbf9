"""The page as a phone user meets it, in Chromium (tests/e2e/phone.test.mjs)."""
import unittest

from vyrel_harness import VyrelTestCase, run_own_program_browser_tests


class PhonePage(VyrelTestCase):
    def test_phone_page_in_chromium(self):
        run_own_program_browser_tests(self, "phone.test.mjs")


if __name__ == "__main__":
    unittest.main()
