"""The page's resumable uploads in headless Chromium (tests/e2e/resumable.test.mjs) against the program
started here."""
import unittest

from vyrel_harness import VyrelTestCase, run_browser_tests


class ResumablePage(VyrelTestCase):
    def test_resumable_uploads_in_chromium(self):
        run_browser_tests(self, "resumable.test.mjs")


if __name__ == "__main__":
    unittest.main()
