"""The window's size and state outlive the program: saved when it ends,
restored at the next start; a corrupt file means defaults and is rewritten."""

import json
import unittest

from harness import KOVEL_IDENTIFIER, Desktop, program_built, wait_until
from service import TestService

SIZE = "report({ page: 'size', width: window.outerWidth, height: window.outerHeight });"
REPORT = "const report = seen => fetch('/report', { method: 'POST', body: JSON.stringify(seen) });\n"


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class WindowState(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.service = TestService(app_script=REPORT + SIZE)
        self.service.up()
        self.addCleanup(self.service.down)
        self.file = self.desktop.root / "config" / KOVEL_IDENTIFIER / ".window-state.json"

    def run_once(self):
        with self.service._lock:
            self.service.reports.clear()
        self.desktop.start_program()
        report = wait_until(lambda: self.service.reported("size"), 30, "the page")[0]
        self.assertEqual(self.desktop.stop_program(), 0)
        return report

    def test_round_trip(self):
        first = self.run_once()
        saved = json.loads(self.file.read_text())
        self.assertIn("main", saved)
        self.assertGreaterEqual(saved["main"]["width"], 940)
        # A size of our own is restored at the next start.
        saved["main"].update(width=1000, height=700)
        self.file.write_text(json.dumps(saved))
        second = self.run_once()
        self.assertNotEqual((first["width"], first["height"]), (second["width"], second["height"]))
        self.assertEqual(json.loads(self.file.read_text())["main"]["width"], 1000)

    def test_a_corrupt_file_means_defaults_and_is_rewritten(self):
        self.file.parent.mkdir(parents=True, exist_ok=True)
        self.file.write_text('{"main": {"width": ')
        report = self.run_once()
        self.assertGreaterEqual(report["width"], 940)
        saved = json.loads(self.file.read_text())
        self.assertIn("main", saved)


if __name__ == "__main__":
    unittest.main()
