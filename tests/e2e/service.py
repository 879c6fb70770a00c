"""A small loopback web service standing in for the real one.

It listens on the host and port of KOVEL_URL and can be up, down (not
listening: connections are refused), erroring (500 on /api/ready), dropping
(connections are accepted and closed without an answer) or holding (requests
for /api/ready get their answer only when released). It serves
/app and a few other pages whose scripts report what they see back to it,
and records every request. A test may hold back the answers for any path
until it lets them go (`hold`).

    python3 tests/e2e/service.py --demo

serves a demo /app with a button for each thing a user of the service does in
the desktop program."""

import argparse
import html
import json
import os
import socket
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

KOVEL_URL = os.environ.get("KOVEL_URL", "http://127.0.0.1:47615").rstrip("/")

# What /app reports about itself as soon as it runs, and then its load event
# (POST /loaded), which the start-up benchmark times.
APP_REPORT = """
addEventListener('load', () => {
  const entry = performance.getEntriesByType('navigation')[0];
  const loaded = { page: 'app', href: location.href, origin: performance.timeOrigin, timing: entry && entry.toJSON() };
  fetch('/loaded', { method: 'POST', body: JSON.stringify(loaded), keepalive: true }).catch(() => {});
});
(async () => {
  const seen = {
    page: 'app', href: location.href, history: history.length,
    kovelUrl: window.__KOVEL_URL__ === undefined ? null : window.__KOVEL_URL__,
    desktop: window.__KOVEL_DESKTOP__ === undefined ? null : window.__KOVEL_DESKTOP__,
    notification: window.Notification ? window.Notification.name : null,
  };
  await fetch('/report', { method: 'POST', body: JSON.stringify(seen) });
})();
"""


def page(title, body, script=""):
    return ("<!doctype html><html lang=en><head><meta charset=utf-8><title>%s</title></head><body>%s"
            "<script>%s</script></body></html>" % (html.escape(title), body, script))


class TestService:
    """The service on `origin` (default KOVEL_URL). `pages` maps a path to an
    HTML text or to a function of (path, query) giving one; `app_script` is
    added to /app."""

    def __init__(self, origin=KOVEL_URL, pages=None, app_script=""):
        address = urllib.parse.urlsplit(origin)
        self.origin = origin.rstrip("/")
        self.host, self.port = address.hostname, address.port or 80
        self.pages = dict(pages or {})
        self.app_script = app_script
        self.state = "down"
        self.requests = []   # every request: method, path, query, headers, body, time
        self.reports = []    # the JSON bodies posted to /report
        self.dropped = []    # times of connections closed unanswered
        self.held = {}       # path -> the event that lets its answers go
        self._lock = threading.Lock()
        self._server = None
        self._thread = None

    # ---- states ---------------------------------------------------------------

    def up(self):
        self._listen("up")

    def erroring(self):
        self._listen("erroring")

    def dropping(self):
        self._listen("dropping")

    def holding(self):
        """Up, but every probe of /api/ready waits for `release`."""
        self._probes = self.hold("/api/ready")
        self._listen("up")

    def release(self):
        """Answers the probes held so far, and later ones at once."""
        self._probes.set()

    def down(self):
        """Stops listening: every connection is refused."""
        with self._lock:
            for gate in self.held.values():
                gate.set()
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = self._thread = None
        self.state = "down"

    stop = down

    def _listen(self, state):
        self.state = state
        if self._server:
            return
        service = self

        class Server(ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def verify_request(self, request, client_address):
                if service.state != "dropping":
                    return True
                with service._lock:
                    service.dropped.append(time.monotonic())
                request.shutdown(socket.SHUT_RDWR)
                return False

        self._server = Server((self.host, self.port), self._handler())
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def hold(self, path):
        """Requests for `path` are recorded at once but answered only when the
        returned event is set (or the service goes down)."""
        gate = threading.Event()
        with self._lock:
            self.held[path] = gate
        return gate

    # ---- records ----------------------------------------------------------------

    def seen(self, path):
        with self._lock:
            return [request for request in self.requests if request["path"] == path]

    def loaded(self):
        """The times at which /app's load event was reported, in order."""
        return [request["time"] for request in self.seen("/loaded") if request["method"] == "POST"]

    def reported(self, page_name=None):
        with self._lock:
            return [report for report in self.reports if page_name is None or report.get("page") == page_name]

    # ---- serving ----------------------------------------------------------------

    def respond(self, method, path, query, body):
        """The status, content type and body for one request."""
        if path == "/api/ready":
            if self.state == "erroring":
                return 500, "text/plain", b"not ready"
            return 200, "application/json", b'{"ready":true}'
        if path == "/report" and method == "POST":
            try:
                report = json.loads(body or b"null")
            except ValueError:
                report = {"unreadable": body.decode("utf-8", "replace")}
            with self._lock:
                self.reports.append(report)
            return 204, "text/plain", b""
        if path == "/loaded" and method == "POST":
            return 204, "text/plain", b""
        if path in self.pages:
            content = self.pages[path]
            if callable(content):
                content = content(path, query)
            return 200, "text/html; charset=utf-8", content.encode()
        if path == "/app":
            return 200, "text/html; charset=utf-8", page("App", "<h1>App</h1>", APP_REPORT + self.app_script).encode()
        return 404, "text/plain", b"not found"

    def _handler(self):
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _serve(self):
                url = urllib.parse.urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with service._lock:
                    service.requests.append({"method": self.command, "path": url.path, "query": url.query,
                                             "headers": dict(self.headers), "body": body, "time": time.monotonic()})
                    gate = service.held.get(url.path)
                if gate:
                    gate.wait(120)
                status, kind, content = service.respond(self.command, url.path,
                                                        urllib.parse.parse_qs(url.query), body)
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(content)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(content)

            def handle(self):
                try:
                    super().handle()
                except ConnectionError:
                    pass  # the client gave up on a held answer

            do_GET = do_POST = do_HEAD = _serve

            def log_message(self, *args):
                pass

        return Handler


# ---- the demo ----------------------------------------------------------------------

DEMO_APP = """
<h1>Kovel demo service</h1>
<p id=state></p>
<p><button id=notify>Send a notification</button></p>
<p><button id=signin>Sign in with the demo provider</button></p>
<p><a href="https://example.org/">Open an outside link</a></p>
<p><button id=popup>Open a new window</button></p>
<p><button id=media>Use microphone and camera</button> <span id=media-state></span></p>
<p><button id=invite>Show an invite</button> <code id=invite-link></code></p>
"""

DEMO_SCRIPT = """
const state = document.getElementById('state');
state.textContent = window.__KOVEL_DESKTOP__ ? 'Running in the desktop program.' : 'Running in a browser.';
document.getElementById('notify').onclick = async () => {
  if (Notification.permission !== 'granted') await Notification.requestPermission();
  new Notification('Hello from the demo', { body: 'Sent at ' + new Date().toLocaleTimeString() });
};
document.getElementById('signin').onclick = () => { location.href = '/desktop-auth?provider=demo'; };
document.getElementById('popup').onclick = () => { window.open('https://example.org/popup'); };
document.getElementById('media').onclick = async () => {
  const out = document.getElementById('media-state');
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
    out.textContent = 'granted: ' + stream.getTracks().map(t => t.kind).join(', ');
    stream.getTracks().forEach(t => t.stop());
  } catch (error) { out.textContent = 'refused: ' + error.name; }
};
document.getElementById('invite').onclick = () => {
  document.getElementById('invite-link').textContent = 'kovel://invite/demo-team';
};
"""


def demo_sign_in(path, query):
    """The provider's page as the browser shows it: back to the program with
    a token and the state it was given; in the program, the signed-in page."""
    if "token" in query:
        token = query["token"][0]
        return page("Signed in", "<h1>Signed in</h1><p>Token: <code>%s</code></p>" % html.escape(token))
    state = query.get("state", [""])[0]
    link = "kovel://auth?" + urllib.parse.urlencode({"token": "demo-token", "state": state})
    return page("Demo provider", '<h1>Demo provider</h1><p><a href="%s">Continue to Kovel</a></p>'
                % html.escape(link, quote=True))


def demo_invite(path, query):
    code = path[len("/invite/"):]
    return page("Invite", "<h1>Invite</h1><p>You were invited with code <code>%s</code>.</p>" % html.escape(code))


class DemoService(TestService):
    def respond(self, method, path, query, body):
        if path == "/app":
            return 200, "text/html; charset=utf-8", page("Kovel demo", DEMO_APP, DEMO_SCRIPT).encode()
        if path == "/desktop-auth":
            return 200, "text/html; charset=utf-8", demo_sign_in(path, query).encode()
        if path.startswith("/invite/"):
            return 200, "text/html; charset=utf-8", demo_invite(path, query).encode()
        return super().respond(method, path, query, body)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--demo", action="store_true", help="serve the demo /app")
    parser.add_argument("--origin", default=KOVEL_URL, help="where to listen (default: KOVEL_URL or %(default)s)")
    options = parser.parse_args()
    service = (DemoService if options.demo else TestService)(options.origin)
    service.up()
    print("serving %s%s; Ctrl-C ends it" % (service.origin, " (demo)" if options.demo else ""), flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        service.down()


if __name__ == "__main__":
    main()
