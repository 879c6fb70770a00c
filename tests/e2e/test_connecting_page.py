"""The connecting page: it hands the window over to the service as soon as
the service answers, and keeps trying every 5 seconds while it cannot."""

import time
import unittest

from harness import KOVEL_URL, Desktop, program_built, wait_until
from service import TestService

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

    def test_while_the_service_is_down_it_keeps_trying_and_takes_over_when_it_comes_up(self):
        # Down: connections refused. Nothing reaches the service, and the
        # page stays on its offline notice.
        self.desktop.start_program()
        time.sleep(3)
        self.assertEqual(self.service.requests, [])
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
