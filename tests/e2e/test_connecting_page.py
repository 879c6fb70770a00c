"""The connecting page: it hands the window over to the service as soon as
the service answers, and keeps trying every 5 seconds while it cannot."""

import subprocess
import time
import unittest

from harness import KOVEL_URL, SCREENSHOT_ENV, Desktop, program_built, wait_until
from service import TestService

# The page's accent: the logo and the "Try again" button.
ACCENT = (0x2C, 0x7A, 0xFD)
RETRY_PERIOD = 5.0


def accent_blocks(screen):
    """The screen's areas of accent pixels, top to bottom, as (top, bottom,
    left, right); rows of accent pixels with no gap between them make one."""
    blocks = []
    for y, left, right in screen.spans_of(ACCENT):
        if blocks and y == blocks[-1][1] + 1:
            top, _, first, last = blocks[-1]
            blocks[-1] = (top, y, min(first, left), max(last, right))
        else:
            blocks.append((y, y, left, right))
    return blocks


def retry_button(screen):
    """Where the offline notice's "Try again" button is shown, or None while
    it is not: a pill of the accent colour, wider than high, below the logo
    and centred under it."""
    blocks = accent_blocks(screen)
    if len(blocks) < 2:
        return None
    # The logo's two shapes come first, the button last.
    top, bottom, left, right = blocks[-1]
    logo_left, logo_right = min(block[2] for block in blocks[:-1]), max(block[3] for block in blocks[:-1])
    logo_centre, centre = (logo_left + logo_right) / 2, (left + right) / 2
    if right - left <= max(2 * (bottom - top), logo_right - logo_left) or abs(centre - logo_centre) > 2:
        return None
    return int(centre), (top + bottom) // 2

# Run on /app: what the page's bridge answers, and what a call without the
# run's key gets back.
BRIDGE_PROBE = """
(async () => {
  const seen = { page: 'bridge' };
  const call = async (name, args) => {
    try { return 'ok ' + JSON.stringify(await window.__TRELLIS__.invoke(name, args)); }
    catch (error) { return 'error ' + error; }
  };
  seen.permission = await call('notification_permission');
  seen.other_command = await call('plugin:opener|open_url', { url: 'https://example.org/' });
  const keyless = await window.webkit.messageHandlers.trellis.postMessage({ cmd: 'notification_permission', args: {} });
  seen.keyless = keyless === undefined ? 'undefined' : keyless;
  const frame = document.createElement('iframe');
  frame.src = '%(other)s/framed';
  frame.onload = () => frame.contentWindow.postMessage('probe', '*');
  window.addEventListener('message', async event => {
    seen.frame = event.data;
    await fetch('/report', { method: 'POST', body: JSON.stringify(seen) });
  });
  document.body.append(frame);
})();
"""

# A page of another origin, shown in a frame of /app: what it can reach.
FRAMED = """<!doctype html><meta charset=utf-8><script>
window.addEventListener('message', async () => {
  const seen = { bridge: typeof window.__TRELLIS__, notification: window.Notification ? window.Notification.name : null };
  const answer = await window.webkit.messageHandlers.trellis.postMessage({ cmd: 'notification_permission', args: {} });
  seen.call = answer === undefined ? 'undefined' : answer;
  parent.postMessage(seen, '*');
});
</script>"""


def other_origin():
    # The same port on another loopback address: another site.
    host, port = KOVEL_URL.split("//")[1].split(":")[0], KOVEL_URL.rsplit(":", 1)[1]
    return "http://%s:%s" % ("127.0.0.2" if host != "127.0.0.2" else "127.0.0.3", port)


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class ConnectingPage(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.service = TestService()
        self.addCleanup(self.service.down)

    def app_report(self, timeout=30):
        return wait_until(lambda: self.service.reported("app"), timeout, "the service's /app")[0]

    def test_first_probe_succeeds_and_leaves_no_history_entry(self):
        self.service.up()
        self.desktop.start_program()
        report = self.app_report()
        self.assertEqual(report["href"], KOVEL_URL + "/app")
        self.assertEqual(report["history"], 1)
        # The origin the page was given has no trailing "/".
        self.assertEqual(report["kovelUrl"], KOVEL_URL)
        self.assertFalse(report["kovelUrl"].endswith("/"))
        self.assertEqual(len(self.service.seen("/api/ready")), 1)
        self.assertEqual(self.service.seen("/api/ready")[0]["headers"].get("Cache-Control"), "no-cache")
        self.assertEqual(self.desktop.stop_program(), 0)

    def test_an_error_status_still_hands_over(self):
        self.service.erroring()
        self.desktop.start_program()
        report = self.app_report()
        self.assertEqual(report["href"], KOVEL_URL + "/app")
        self.assertEqual(report["history"], 1)

    def offline_notice(self):
        """Waits until the window shows the offline notice; where its button is."""
        return wait_until(lambda: retry_button(self.desktop.grab()), 30, "the offline notice", interval=0.2)

    def test_while_the_service_is_down_it_keeps_trying_and_takes_over_when_it_comes_up(self):
        # Down: connections refused. The failed probe turns the page to its
        # offline notice.
        self.desktop.start_program(env=SCREENSHOT_ENV)
        self.offline_notice()
        self.assertIsNone(self.desktop.program.poll())

        # Unreachable in another way: each probe's connection is dropped.
        self.service.dropping()
        wait_until(lambda: len(self.service.dropped) >= 3, 20, "three probes")
        gaps = [later - earlier for earlier, later in zip(self.service.dropped, self.service.dropped[1:])]
        for gap in gaps[:2]:
            self.assertAlmostEqual(gap, 5.0, delta=1.0)

        # Up: the next probe hands over, at most one retry period later.
        came_up = time.monotonic()
        self.service.up()
        report = self.app_report(timeout=15)
        probe = self.service.seen("/api/ready")[0]
        self.assertLess(probe["time"] - came_up, 6.0)
        self.assertEqual(report["href"], KOVEL_URL + "/app")
        self.assertEqual(report["history"], 1)

    def test_try_again_probes_at_once(self):
        self.desktop.start_program(env=SCREENSHOT_ENV)
        x, y = self.offline_notice()
        # The retry timer's next probe is held unanswered: while it is pending
        # no timer runs, so only the button can start another probe.
        self.service.holding()
        wait_until(lambda: self.service.seen("/api/ready"), 2 * RETRY_PERIOD + 5, "the timer's probe")
        self.assertEqual(retry_button(self.desktop.grab()), (x, y))

        pressed = time.monotonic()
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=self.desktop.env, check=True)
        probes = wait_until(lambda: self.service.seen("/api/ready")[1:], 20, "the probe of the button")
        self.assertLess(probes[0]["time"] - pressed, RETRY_PERIOD, "the probe waited for a timer")

        # Answered, the probes hand the window over.
        self.service.release()
        report = self.app_report()
        self.assertEqual(report["href"], KOVEL_URL + "/app")
        self.assertEqual(report["history"], 1)

    def test_bridge_calls_are_judged_and_keyless_ones_dropped(self):
        other = TestService(other_origin(), pages={"/framed": FRAMED})
        other.up()
        self.addCleanup(other.down)
        self.service.app_script = BRIDGE_PROBE % {"other": other.origin}
        self.service.up()
        self.desktop.start_program()
        report = wait_until(lambda: self.service.reported("bridge"), 30, "the bridge probe")[0]
        self.assertEqual(report["permission"], 'ok "granted"')
        # Granted for the service: its two commands, nothing of the platform's.
        self.assertEqual(report["other_command"], "error Command plugin:opener|open_url not allowed by ACL")
        # Without the run's key the host answers nothing (the engine's reply is undefined).
        self.assertEqual(report["keyless"], "undefined")
        # A frame of another site: no bridge, no page script, and its call is dropped.
        self.assertEqual(report["frame"], {"bridge": "undefined", "notification": "Notification", "call": "undefined"})
        self.assertEqual(self.desktop.opened(), [])


if __name__ == "__main__":
    unittest.main()
