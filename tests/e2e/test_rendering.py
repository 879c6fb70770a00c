"""The renderer the program picks for the machine reaches the engine's
processes unless the user made a choice of their own, and stays the
program's: handlers it starts do not inherit it. The service page with a
canvas, WebGL and a video from the engine's mock camera shows on screen (on
the renderer a screen grab needs)."""

import os
import unittest
from pathlib import Path

from harness import SCREENSHOT_ENV, Desktop, program_built, wait_until
from service import TestService

RED, GREEN, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 0)


def sanitizer_options_for_gtk_gl(env):
    """Under AddressSanitizer's slow unwinder (the sanitizer suite), GTK's own
    GL on llvmpipe deadlocks: its JIT registers code frames with the unwinder,
    which allocates under the unwinder's lock, and each allocation unwinds
    again. That run takes the fast unwinder and leaves leaks to the others."""
    if env.get("GDK_GL") == "always" and "fast_unwind_on_malloc=0" in os.environ.get("ASAN_OPTIONS", ""):
        return {"ASAN_OPTIONS": "fast_unwind_on_malloc=1:detect_leaks=0"}
    return {}


# Fixed boxes on a blue page: a 2D canvas in red, a WebGL canvas cleared to
# green, and the mock camera's picture (mostly black) in a video.
RENDER = """
document.body.innerHTML = '';
document.body.style = 'margin: 0; background: rgb(0, 0, 255)';
const box = (element, left, width, height) => {
  element.width = width; element.height = height;
  element.style = 'position: fixed; top: 0; left: ' + left + 'px; width: ' + width + 'px; height: ' + height + 'px';
  document.body.append(element);
  return element;
};
const flat = box(document.createElement('canvas'), 0, 200, 200).getContext('2d');
flat.fillStyle = 'rgb(255, 0, 0)';
flat.fillRect(0, 0, 200, 200);
const gl = box(document.createElement('canvas'), 200, 200, 200).getContext('webgl');
if (gl) { gl.clearColor(0, 1, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT); }
const video = box(document.createElement('video'), 400, 320, 240);
video.muted = true;
(async () => {
  const seen = { page: 'render', webgl: !!gl };
  try {
    video.srcObject = await navigator.mediaDevices.getUserMedia({ video: true });
    await video.play();
    const started = video.currentTime;
    await new Promise(resolve => setTimeout(resolve, 1000));
    seen.video = { width: video.videoWidth, height: video.videoHeight, playing: video.currentTime > started };
  } catch (error) { seen.video = 'error ' + error.name; }
  await fetch('/report', { method: 'POST', body: JSON.stringify(seen) });
})();
"""


# Opens an outside address in the default handler once the page is there.
LINK_AWAY = """
const link = document.createElement('a');
link.href = 'https://example.org/outside';
document.body.append(link);
link.click();
"""


def usable_render_node():
    """Whether this machine has a GPU render node that opens, as the program judges it."""
    folder = Path("/dev/dri")
    for node in folder.glob("renderD*") if folder.is_dir() else []:
        try:
            os.close(os.open(node, os.O_RDWR | os.O_CLOEXEC))
            return True
        except OSError:
            pass
    return False


def descendants(root):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], list(children.get(root, []))
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def web_process_environment(root):
    """The environment of the program's web process, as it was started."""
    for pid in descendants(root):
        try:
            if Path("/proc/%d/comm" % pid).read_text().strip() != "WebKitWebProces":
                continue
            pairs = Path("/proc/%d/environ" % pid).read_bytes().split(b"\0")
        except OSError:
            continue
        return dict(pair.decode(errors="replace").split("=", 1) for pair in pairs if b"=" in pair)
    return None


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class Rendering(unittest.TestCase):
    def setUp(self):
        # The screen is the window's size: no pixel outside the window is counted.
        self.desktop = Desktop(screen="1280x820x24")
        self.addCleanup(self.desktop.close)
        self.service = TestService(app_script=RENDER)
        self.addCleanup(self.service.down)
        self.service.up()

    def test_canvas_webgl_and_the_camera_show_on_screen(self):
        self.desktop.start_program(env=dict(SCREENSHOT_ENV, TRELLIS_MOCK_CAPTURE="1"))
        report = wait_until(lambda: self.service.reported("render"), 40, "the page's report")[0]
        self.assertTrue(report["webgl"])
        self.assertEqual(report["video"], {"width": 640, "height": 480, "playing": True})

        def drawn():
            counts = self.desktop.colour_counts([RED, GREEN, BLACK])
            # Most of each 200 x 200 canvas, and most of the 320 x 240 video.
            return counts[RED] > 36000 and counts[GREEN] > 36000 and counts[BLACK] > 30000 and counts
        wait_until(drawn, 15, "the canvases and the video on screen", interval=0.5)

    def test_the_engine_gets_the_renderer_unless_the_user_chose(self):
        # The harness's display is X11 (GDK_BACKEND=x11).
        picked = (None, None) if usable_render_node() else ("1", "disable")
        cases = [
            ({}, picked),
            ({"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}, ("0", None)),
            ({"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}, (None, None)),
            ({"GDK_GL": "always"}, (picked[0], "always")),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                self.service.reports.clear()
                self.desktop.start_program(env=dict(env, **sanitizer_options_for_gtk_gl(env)))
                try:
                    wait_until(lambda: self.service.reported("render"), 40, "the page's report")
                    seen = wait_until(lambda: web_process_environment(self.desktop.program.pid), 10,
                                      "the web process")
                    self.assertEqual((seen.get("WEBKIT_DISABLE_DMABUF_RENDERER"), seen.get("GDK_GL")), expected)
                finally:
                    ended = self.desktop.stop_program()
                self.assertEqual(ended, 0)

    def test_handlers_the_program_starts_keep_the_users_environment(self):
        # The fake browser also notes the two variables as it got them.
        seen = self.desktop.root / "browser-env.log"
        (self.desktop.root / "fake-browser").write_text(
            '#!/bin/sh\nprintf "%%s|%%s\\n" "${WEBKIT_DISABLE_DMABUF_RENDERER-unset}" "${GDK_GL-unset}" >> "%s"\n'
            'printf "%%s\\n" "$1" >> "%s"\n' % (seen, self.desktop.browser_log))
        self.service.app_script = LINK_AWAY
        for env, expected in (({}, "unset|unset"), ({"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}, "1|unset")):
            with self.subTest(env=env):
                before = len(self.desktop.opened())
                self.desktop.start_program(env=env)
                try:
                    wait_until(lambda: len(self.desktop.opened()) > before, 40, "the outside link opened")
                    self.assertEqual(self.desktop.opened()[-1], "https://example.org/outside")
                    self.assertEqual(seen.read_text().splitlines()[-1], expected)
                finally:
                    ended = self.desktop.stop_program()
                self.assertEqual(ended, 0)


if __name__ == "__main__":
    unittest.main()
