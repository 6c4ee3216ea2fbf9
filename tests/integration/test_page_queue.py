"""Lost connections, many files, double taps and names in every script, in Chromium (tests/e2e/queue.test.mjs)."""
import unittest

from vyrel_harness import VyrelTestCase, run_own_program_browser_tests


class PageQueue(VyrelTestCase):
    def test_page_queue_in_chromium(self):
        run_own_program_browser_tests(self, "queue.test.mjs")


if __name__ == "__main__":
    unittest.main()
