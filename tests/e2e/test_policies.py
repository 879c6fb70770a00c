"""The window's policies in the real program: other sites and mail links open
in the default handlers, new windows are refused, a provider sign-in goes to
the browser with a fresh state, microphone and camera are granted."""

import re
import subprocess
import time
import unittest
import urllib.parse

from harness import KOVEL_URL, Desktop, program_built, wait_until
from service import TestService

REPORT = "const report = seen => fetch('/report', { method: 'POST', body: JSON.stringify(seen) });\n"

# Each script runs on /app once the window is there; `step` keeps its place
# across documents of the same origin.
LINK_AWAY = REPORT + """
if (!sessionStorage.step) {
  sessionStorage.step = 'tried';
  const link = document.createElement('a');
  link.href = 'https://example.org/elsewhere?q=1#top';
  document.body.append(link);
  link.click();
  const mail = document.createElement('a');
  mail.href = 'mailto:someone@example.org';
  document.body.append(mail);
  setTimeout(() => mail.click(), 300);
  setTimeout(() => report({ page: 'stayed', href: location.href }), 1500);
}
"""

SIGN_IN = REPORT + """
if (!sessionStorage.step) {
  sessionStorage.step = 'tried';
  location.href = '/desktop-auth?provider=x';
  setTimeout(() => report({ page: 'stayed', href: location.href }), 1500);
}
"""

# The engine lets a page open windows only on a user's click, so the test
# clicks the page for real.
NEW_WINDOW = REPORT + """
const button = document.createElement('button');
button.style = 'position: fixed; inset: 0; width: 100vw; height: 100vh';
button.onclick = () => {
  const opened = window.open('/app?second=1');
  const blank = window.open('about:blank');
  setTimeout(() => report({ page: 'popup', opened: opened === null, blank: blank === null }), 800);
};
document.body.append(button);
report({ page: 'ready' });
"""

MEDIA = REPORT + """
(async () => {
  const seen = { page: 'media' };
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
    seen.media = stream.getTracks().map(track => track.kind).sort().join(',');
  } catch (error) { seen.media = 'refused ' + error.name; }
  seen.geolocation = await new Promise(resolve => navigator.geolocation.getCurrentPosition(
    () => resolve('granted'), error => resolve('error ' + error.code), { timeout: 3000 }));
  report(seen);
})();
"""


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class Policies(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.service = TestService()
        self.addCleanup(self.service.down)

    def run_app(self, script, page, env=None):
        self.service.app_script = script
        self.service.up()
        self.desktop.start_program(env=env)
        return wait_until(lambda: self.service.reported(page), 40, "the page's report")[0]

    def test_links_to_other_sites_open_outside_and_the_window_stays(self):
        report = self.run_app(LINK_AWAY, "stayed")
        self.assertEqual(report["href"], KOVEL_URL + "/app")
        opened = wait_until(lambda: len(self.desktop.opened()) >= 2 and self.desktop.opened(), 10, "two opened")
        self.assertEqual(opened, ["https://example.org/elsewhere?q=1#top", "mailto:someone@example.org"])
        self.assertEqual(len(self.service.seen("/app")), 1)

    def test_sign_in_goes_to_the_browser_with_a_fresh_state(self):
        report = self.run_app(SIGN_IN, "stayed")
        self.assertEqual(report["href"], KOVEL_URL + "/app")
        opened = wait_until(self.desktop.opened, 10, "the browser")
        self.assertEqual(len(opened), 1)
        self.assertRegex(opened[0], "^" + re.escape(KOVEL_URL + "/desktop-auth?provider=x&state=") + "[0-9a-f]{48}$")
        # The service never sees the sign-in start.
        self.assertEqual(self.service.seen("/desktop-auth"), [])

    def test_new_windows_are_refused_and_web_addresses_open_outside(self):
        self.run_app(NEW_WINDOW, "ready")
        time.sleep(0.5)
        subprocess.run(["xdotool", "mousemove", "640", "400", "click", "1"], env=self.desktop.env, check=True)
        report = wait_until(lambda: self.service.reported("popup"), 20, "the click")[0]
        self.assertTrue(report["opened"])
        self.assertTrue(report["blank"])
        opened = wait_until(self.desktop.opened, 10, "the browser")
        time.sleep(0.5)
        self.assertEqual(self.desktop.opened(), [KOVEL_URL + "/app?second=1"])
        # No second window loaded the page.
        self.assertEqual([r for r in self.service.seen("/app") if r["query"]], [])
        self.assertEqual(opened[0], KOVEL_URL + "/app?second=1")

    def test_microphone_and_camera_are_granted_geolocation_keeps_the_default(self):
        report = self.run_app(MEDIA, "media", env={"TRELLIS_MOCK_CAPTURE": "1"})
        self.assertEqual(report["media"], "audio,video")
        # The web view's own default for a request nobody answers: refused.
        self.assertTrue(report["geolocation"].startswith("error "), report["geolocation"])


if __name__ == "__main__":
    unittest.main()
