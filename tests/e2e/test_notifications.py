"""Notifications end to end: the real program under Xvfb, the local test
service at the build's origin, and a recording notification server on the
desktop's private session bus."""

import json
import shutil
import subprocess
import time
import unittest
import urllib.parse
from pathlib import Path

from harness import KOVEL_BIN, KOVEL_IDENTIFIER, KOVEL_URL, Desktop, program_built, wait_until
from service import TestService, page

HERE = Path(__file__).resolve().parent
# The server needs GLib's bindings, which the system's interpreter has.
SERVER_PYTHON = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else "python3"

# Posts what a page saw to the service; works from a page of any origin.
REPORT = ("function report(seen) { return fetch(%s, { method: 'POST', mode: 'no-cors', body: JSON.stringify(seen) }); }\n"
          % json.dumps(KOVEL_URL + "/report"))


def start_notification_server(desktop, caps="body,body-markup"):
    """A recording server on the desktop's bus; its log path."""
    log = desktop.root / "notifications.log"
    server = subprocess.Popen([SERVER_PYTHON, str(HERE / "fake_notification_server.py"), str(log), "--caps", caps],
                              env=desktop.env, stdout=subprocess.PIPE, text=True)
    desktop.processes.append(server)
    if server.stdout.readline().strip() != "ready":
        raise RuntimeError("the notification server did not start")
    return log


def received(log):
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines() if line]


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class Notifications(unittest.TestCase):
    def start(self, app_script, with_server=True):
        self.service = TestService(app_script=app_script)
        self.service.up()
        self.addCleanup(self.service.down)
        self.desktop = Desktop(fake_browser=False)
        self.addCleanup(self.desktop.close)
        self.log = start_notification_server(self.desktop) if with_server else None
        self.desktop.start_program()

    def test_a_service_page_notification_arrives_once_exactly_as_written(self):
        self.start(REPORT + """
            new Notification("T", { body: "<b>&" });
            report({ page: "notified", permission: Notification.permission });
        """)
        wait_until(lambda: self.service.reported("notified"), 30, "the service page")
        self.assertEqual(self.service.reported("notified")[0]["permission"], "default")
        wait_until(lambda: received(self.log), 10, "the notification")
        time.sleep(0.5)  # a second one would have come by now
        shown = received(self.log)
        self.assertEqual(len(shown), 1, shown)
        self.assertEqual(shown[0]["summary"], "T")
        # The server reads bodies as markup, so the text comes escaped and
        # shows as written.
        self.assertEqual(shown[0]["body"], "&lt;b&gt;&amp;")
        self.assertIs(shown[0]["hints"].get("suppress-sound"), True)
        self.assertEqual(shown[0]["app_name"], KOVEL_IDENTIFIER)
        self.assertEqual(shown[0]["hints"].get("desktop-entry"), KOVEL_IDENTIFIER)
        self.assertIsNone(self.desktop.program.poll())

    def test_text_cut_inside_a_surrogate_pair_is_shown_with_replacement_characters(self):
        # A preview cut by UTF-16 code units leaves half a pair behind.
        self.start('new Notification("pair \\u{1F600}".slice(0, 6), { body: "x\\uDE00y" });')
        wait_until(lambda: received(self.log), 30, "the notification")
        shown = received(self.log)
        self.assertEqual([(n["summary"], n["body"]) for n in shown], [("pair \ufffd", "x\ufffdy")])

    def test_a_program_run_from_a_build_folder_sends_under_its_own_name(self):
        # The rule looks at the folder of the resolved executable, so the
        # program is copied there (a link would resolve back to the build).
        self.service = TestService(app_script='new Notification("from the folder", { body: "b" });')
        self.service.up()
        self.addCleanup(self.service.down)
        own_name = Path(KOVEL_BIN).name
        cases = [
            ("build/Debug", own_name, None),
            ("build/Release", own_name, None),
            ("build/debug", KOVEL_IDENTIFIER, KOVEL_IDENTIFIER),  # the case of a letter counts
            ("build/Debug/bin", KOVEL_IDENTIFIER, KOVEL_IDENTIFIER),  # so does a folder below
        ]
        for folder, app_name, desktop_entry in cases:
            with self.subTest(folder=folder):
                desktop = Desktop(fake_browser=False)
                try:
                    log = start_notification_server(desktop)
                    executable = desktop.root / folder / own_name
                    executable.parent.mkdir(parents=True)
                    shutil.copy2(KOVEL_BIN, executable)
                    desktop.start_program(executable=executable)
                    wait_until(lambda: received(log), 30, "the notification")
                    shown = received(log)[0]
                    self.assertEqual(shown["summary"], "from the folder")
                    self.assertEqual(shown["app_name"], app_name)
                    self.assertEqual(shown["hints"].get("desktop-entry"), desktop_entry)
                finally:
                    desktop.close()

    def test_a_page_of_another_origin_gets_nothing_shown(self):
        # A frame of another (opaque) origin inside the service page: neither
        # its notification interface nor a forged bridge call shows anything.
        frame = page("Elsewhere", "", REPORT + """
            var seen = { page: "elsewhere" };
            try { new Notification("from elsewhere", { body: "x" }); } catch (e) { seen.construct = e.name; }
            try {
              window.webkit.messageHandlers.trellis.postMessage(
                { key: "guessed", cmd: "notify", args: { title: "forged", body: "" } });
            } catch (e) { seen.post = e.name; }
            Promise.race([
              Promise.resolve().then(function () { return Notification.requestPermission(); }),
              new Promise(function (r) { setTimeout(function () { r("no answer"); }, 1000); })
            ]).then(function (p) { seen.permission = String(p); }, function (e) { seen.permission = e.name; })
              .then(function () { return report(seen); });
        """)
        self.start("document.body.insertAdjacentHTML('beforeend', %s);"
                   % json.dumps("<iframe src='data:text/html,%s'></iframe>" % urllib.parse.quote(frame)))
        wait_until(lambda: self.service.reported("elsewhere"), 30, "the framed page")
        self.assertNotEqual(self.service.reported("elsewhere")[0].get("permission"), "granted")
        time.sleep(1)
        self.assertEqual(received(self.log), [])
        self.assertIsNone(self.desktop.program.poll())

    def test_without_a_notification_server_calls_resolve_and_the_program_goes_on(self):
        self.start(REPORT + """
            new Notification("nobody listens", { body: "b" });
            window.__TRELLIS__.invoke("notify", { title: "direct", body: "b" }).then(function (answer) {
              return Notification.requestPermission().then(function (p) {
                return report({ page: "answers", notify: answer, permission: p });
              });
            }, function (error) { return report({ page: "answers", error: String(error) }); });
        """, with_server=False)
        wait_until(lambda: self.service.reported("answers"), 30, "the page's answers")
        self.assertEqual(self.service.reported("answers")[0], {"page": "answers", "notify": None, "permission": "granted"})
        time.sleep(1)
        self.assertIsNone(self.desktop.program.poll())


if __name__ == "__main__":
    unittest.main()
