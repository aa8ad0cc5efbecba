"""A small WebDriver client (W3C protocol over HTTP, standard library only)."""
import json
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    def _call(self, method, path, body=None):
        return call(self.base, method, "/session/%s%s" % (self.id, path), body)

    def url(self):
        return self._call("GET", "/url")

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def screenshot_png(self):
        import base64
        return base64.b64decode(self._call("GET", "/screenshot"))

    def set_script_timeout(self, milliseconds):
        self._call("POST", "/timeouts", {"script": milliseconds})

    def delete(self):
        try:
            self._call("DELETE", "")
        except (WebDriverError, OSError):
            pass


def call(base, method, path, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            reply = json.loads(response.read().decode() or "{}")
    except urllib.error.HTTPError as error:
        text = error.read().decode(errors="replace")
        raise WebDriverError("%s %s: HTTP %d %s" % (method, path, error.code, text)) from None
    return reply.get("value")


def wait_ready(base, deadline_seconds):
    deadline = time.monotonic() + deadline_seconds
    while True:
        try:
            status = call(base, "GET", "/status", timeout=2)
            if status and status.get("ready", True):
                return
        except (OSError, WebDriverError):
            pass
        if time.monotonic() > deadline:
            raise WebDriverError("the driver did not come up")
        time.sleep(0.1)


def new_session(base, capabilities):
    value = call(base, "POST", "/session", {"capabilities": capabilities}, timeout=120)
    return Session(base, value["sessionId"]), value.get("capabilities", {})
