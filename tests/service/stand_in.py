#!/usr/bin/env python3
"""A local stand-in of Kelvara's service, for tests and for trying Kelvara.

Listens on 127.0.0.1 on a port the OS chooses and prints its origin
("http://127.0.0.1:<port>") as the first line of standard output. Sign-in codes
are printed to standard error as well, so that a person trying Kelvara can
sign in with any e-mail address:

    python3 tests/service/stand_in.py [--tls CERT KEY] [--demo] [--state FILE]
    KELVARA_SERVICE_ORIGIN=http://127.0.0.1:<port> make run

It keeps accounts, sign-in codes, sessions, consent, terms, received events,
feedback and reports in memory, answers the requests of the service client
with the reply fields that Kelvara reads, and can be scripted per request
through its control paths under /_stand_in/ (see Control below).

With --state, the accounts (with their consent and terms), the sessions and
the reports live on in FILE as well: a stand-in started again with the same
file knows the same people, so Kelvara stays signed in across restarts, as it
would with the real service. `make run` keeps it under the user's cache
folder; tests leave it out and start from nothing every time.

With --demo, a completion that no scripted round answers is answered by the
demo script (demo_script.py): the reads of the mixer and the clips, then a
short answer built from their results. `make run` starts it so.

Control (JSON bodies):
  POST /_stand_in/script   {"method", "path", "reply"}: the next request of
                           that method and path gets the scripted reply
                           instead of the normal one (queued, in order).
  POST /_stand_in/completions {"rounds": [reply, ...]}: the next completions
                           answer these replies in order.
  POST /_stand_in/session  {"email"}: signs an account in without a code;
                           answers {"token", "member_id"}.
  GET  /_stand_in/state    everything received and kept (see state()).
  POST /_stand_in/reset    forgets everything.

A scripted reply: {"status": 200, "json": value | "body": text |
"size": n (a JSON string of exactly n bytes) | "nested": n (n arrays inside one
another, as a hostile service might answer), "headers": {name: value}
(characters up to U+00FF go out as single bytes), "delay_ms": wait before the
head, "stall_after": bytes sent before a pause of "stall_ms", "close_after":
bytes sent before the connection is cut, "drop": true (cut it before any
reply), "chunked": true}.
"""

import argparse
import json
import os
import random
import secrets
import sys
import tempfile
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import demo_script


def error_body(code, message):
    return {"error": {"code": code, "message": message}}


# What a stand-in started with --state keeps for the next one.
KEPT = ("accounts", "sessions", "reports", "report_deletions")


class Service:
    # Every field below is read and changed only with `lock` held (the
    # request threads), except those set once at start-up.
    def __init__(self):
        self.lock = threading.Lock()
        self.demo = False  # set once at start-up (--demo); a reset keeps it
        self.state_file = None  # set once at start-up (--state); a reset keeps it
        self.saved = None  # the text last written to state_file
        self.reset()

    def reset(self):
        self.accounts = {}  # member id -> account
        self.by_email = {}  # e-mail -> member id
        self.codes = {}  # e-mail -> code
        self.sessions = {}  # token -> member id
        self.events = []
        self.feedback = []
        self.reports = []
        self.report_deletions = []
        self.consents = []
        self.completions = []
        self.requests = []
        self.scripts = {}  # (method, path) -> [reply]
        self.rounds = []

    def account_for(self, email):
        member = self.by_email.get(email)
        if member is None:
            member = str(uuid.uuid4())
            self.by_email[email] = member
            self.accounts[member] = {
                "id": member,
                "email": email,
                "access": "active",
                "capture": False,
                "consent_epoch": 0,
                "sharing_chosen": False,
                "terms_accepted": False,
            }
        return member

    def new_session(self, member):
        token = secrets.token_urlsafe(32)
        self.sessions[token] = member
        return token

    def load(self, path):
        """Takes up what an earlier stand-in kept in `path`. A missing file is
        a first start; a damaged one is set aside, with a note on standard
        error, and replaced at the first change."""
        self.state_file = path
        try:
            with open(path, encoding="utf-8") as handle:
                text = handle.read()
        except FileNotFoundError:
            return
        except OSError as error:
            print(f"stand-in: cannot read {path} ({error.strerror}); starting afresh", file=sys.stderr, flush=True)
            return
        try:
            kept = json.loads(text)
            accounts = kept["accounts"]
            valid = (isinstance(accounts, dict)
                     and all(isinstance(a, dict) and isinstance(a.get("email"), str) for a in accounts.values())
                     and isinstance(kept["sessions"], dict)
                     and all(isinstance(m, str) for m in kept["sessions"].values())
                     and isinstance(kept["reports"], list)
                     and all(isinstance(r, dict) and isinstance(r.get("payload"), dict) for r in kept["reports"])
                     and isinstance(kept["report_deletions"], list))
        except (ValueError, KeyError, TypeError, AttributeError):
            valid = False
        if not valid:
            print(f"stand-in: {path} is damaged; starting afresh", file=sys.stderr, flush=True)
            return
        self.accounts = accounts
        self.by_email = {account["email"]: member for member, account in accounts.items()}
        self.sessions = kept["sessions"]
        self.reports = kept["reports"]
        self.report_deletions = kept["report_deletions"]
        self.saved = text

    def save(self):
        """Writes what a restart keeps to the state file when it changed: whole
        (a new file renamed over the old one) and readable by its owner only,
        as it holds session tokens."""
        if self.state_file is None:
            return
        text = json.dumps({name: getattr(self, name) for name in KEPT}, indent=1)
        if text == self.saved:
            return
        folder = os.path.dirname(os.path.abspath(self.state_file))
        temporary = None
        try:
            os.makedirs(folder, mode=0o700, exist_ok=True)
            descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".stand-in-", suffix=".tmp")  # mode 0600
            with os.fdopen(descriptor, "w", encoding="utf-8") as handle:
                handle.write(text)
                handle.flush()
                os.fsync(handle.fileno())
            os.replace(temporary, self.state_file)
        except OSError as error:
            # The request is answered all the same; only the next start forgets it.
            print(f"stand-in: cannot keep the state in {self.state_file} ({error})", file=sys.stderr, flush=True)
            if temporary is not None and os.path.exists(temporary):
                os.unlink(temporary)
            return
        self.saved = text

    def state(self):
        return {
            "accounts": list(self.accounts.values()),
            "codes": self.codes,
            "sessions": self.sessions,
            "events": self.events,
            "feedback": self.feedback,
            "reports": self.reports,
            "report_deletions": self.report_deletions,
            "consents": self.consents,
            "completions": self.completions,
            "requests": self.requests,
        }


SERVICE = Service()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KelvaraStandIn/1"

    def log_message(self, format, *args):  # quiet: tests read the state instead
        pass

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    # --- plumbing -------------------------------------------------------

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send_reply(self, reply):
        if reply.get("delay_ms"):
            time.sleep(reply["delay_ms"] / 1000)
        if reply.get("drop"):
            self.close_connection = True
            return
        if "size" in reply:
            size = int(reply["size"])
            body = b'"' + b"x" * max(size - 2, 0) + b'"' if size >= 2 else b" " * size
        elif "nested" in reply:
            depth = int(reply["nested"])
            body = b"[" * depth + b"]" * depth
        elif "body" in reply:
            body = reply["body"].encode("latin-1", "replace")
        elif "json" in reply:
            body = json.dumps(reply["json"]).encode()
        else:
            body = b""
        status = int(reply.get("status", 200))
        chunked = bool(reply.get("chunked"))
        self.send_response_only(status)
        self.send_header("Content-Type", "application/json")
        for name, value in reply.get("headers", {}).items():
            # Header values go out as latin-1: "\u00e9" is one byte 0xE9.
            self._headers_buffer.append(f"{name}: {value}\r\n".encode("latin-1"))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        stall_after = reply.get("stall_after")
        close_after = reply.get("close_after")
        sent = 0
        step = 65536
        while sent < len(body):
            end = min(len(body), sent + step)
            if stall_after is not None and sent < stall_after < end:
                end = stall_after
            if close_after is not None and sent < close_after < end:
                end = close_after
            piece = body[sent:end]
            if chunked:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
            self.wfile.flush()
            sent = end
            if close_after is not None and sent >= close_after:
                self.close_connection = True
                return
            if stall_after is not None and sent == stall_after:
                time.sleep(reply.get("stall_ms", 3000) / 1000)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def member(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return None
        return SERVICE.sessions.get(auth[len("Bearer "):])

    def handle_any(self, method):
        raw = self.read_body()
        path = self.path
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            body = None
        if path.startswith("/_stand_in/"):
            with SERVICE.lock:
                reply = self.control(method, path, body)
                SERVICE.save()
            return self.send_reply(reply)
        with SERVICE.lock:
            SERVICE.requests.append(
                {
                    "method": method,
                    "path": path,
                    "authorization": self.headers.get("Authorization"),
                    "version": self.headers.get("Kelvara-Version"),
                    "content_type": self.headers.get("Content-Type"),
                    "expect": self.headers.get("Expect"),
                    "body": raw.decode("utf-8", "replace"),
                }
            )
            queued = SERVICE.scripts.get((method, path))
            if queued:
                reply = queued.pop(0)
            else:
                reply = self.serve(method, path, body)
            SERVICE.save()
        self.send_reply(reply)

    # --- control ----------------------------------------------------------

    def control(self, method, path, body):
        if path == "/_stand_in/state":
            return {"json": SERVICE.state()}
        if path == "/_stand_in/reset":
            SERVICE.reset()
            return {"json": {}}
        if path == "/_stand_in/script":
            SERVICE.scripts.setdefault((body["method"], body["path"]), []).append(body["reply"])
            return {"json": {}}
        if path == "/_stand_in/completions":
            SERVICE.rounds.extend(body["rounds"])
            return {"json": {}}
        if path == "/_stand_in/session":
            member = SERVICE.account_for(body["email"])
            return {"json": {"token": SERVICE.new_session(member), "member_id": member}}
        return {"status": 404, "json": error_body("not_found", "No such control path.")}

    # --- the service --------------------------------------------------------

    def serve(self, method, path, body):
        body = body if isinstance(body, dict) else {}
        if method == "POST" and path == "/auth/email-otp/send-verification-otp":
            email = body.get("email", "")
            code = "%06d" % random.randrange(1000000)
            SERVICE.codes[email] = code
            print(f"stand-in: sign-in code for {email}: {code}", file=sys.stderr, flush=True)
            return {"json": {"success": True}}
        if method == "POST" and path == "/auth/sign-in/email-otp":
            email = body.get("email", "")
            if SERVICE.codes.get(email) is None or SERVICE.codes.get(email) != body.get("otp"):
                return {
                    "status": 400,
                    "json": error_body("invalid_otp", "That code is not right. Try again."),
                }
            del SERVICE.codes[email]
            member = SERVICE.account_for(email)
            token = SERVICE.new_session(member)
            return {
                "headers": {"set-auth-token": token},
                "json": {"user": {"id": member, "email": email}},
            }

        member = self.member()
        if member is None or member not in SERVICE.accounts:
            return {
                "status": 401,
                "json": error_body("sign_in_required", "Sign in to Kelvara to continue."),
            }
        account = SERVICE.accounts[member]

        if method == "POST" and path == "/auth/sign-out":
            token = self.headers["Authorization"][len("Bearer "):]
            SERVICE.sessions.pop(token, None)
            return {"json": {"success": True}}
        if method == "GET" and path == "/v1/account":
            return {"json": account}
        if method == "PUT" and path == "/v1/consent":
            SERVICE.consents.append({"member_id": member, **body})
            account["capture"] = bool(body.get("enabled"))
            account["sharing_chosen"] = True
            account["consent_epoch"] += 1
            return {"json": account}
        if method == "POST" and path == "/v1/terms":
            account["terms_accepted"] = True
            return {"json": account}
        if method == "DELETE" and path == "/v1/account":
            del SERVICE.accounts[member]
            del SERVICE.by_email[account["email"]]
            for token in [t for t, m in SERVICE.sessions.items() if m == member]:
                del SERVICE.sessions[token]
            return {"json": {"deleted": True}}
        if method == "DELETE" and path == "/v1/captures":
            SERVICE.events = [e for e in SERVICE.events if e["member_id"] != member]
            return {"json": {"deleted": True}}
        if method == "POST" and path.startswith("/v1/turns/") and path.endswith("/events"):
            turn = path[len("/v1/turns/"):-len("/events")]
            SERVICE.events.append({"member_id": member, "turn_id": turn, "payload": body})
            return {"json": {"ok": True}}
        if method == "POST" and path.startswith("/v1/turns/") and path.endswith("/feedback"):
            turn = path[len("/v1/turns/"):-len("/feedback")]
            SERVICE.feedback.append({"member_id": member, "turn_id": turn, "feedback": body})
            return {"json": {"ok": True}}
        if method == "POST" and path == "/v1/reports":
            SERVICE.reports.append({"member_id": member, "payload": body})
            return {"json": {"id": body.get("id"), "status": "received"}}
        if method == "DELETE" and path.startswith("/v1/reports/"):
            report_id = path[len("/v1/reports/"):]
            known = any(r["member_id"] == member and r["payload"].get("id") == report_id
                        for r in SERVICE.reports)
            if not known:
                return {"status": 404,
                        "json": error_body("report_not_found", "This report was not found.")}
            SERVICE.report_deletions.append(report_id)
            return {"json": {"deletion": "pending"}}
        if method == "POST" and path == "/v1/completions":
            SERVICE.completions.append({"member_id": member, "request": body})
            reply = {
                "text": "The stand-in service has no model; this is its fixed answer.",
                "tool_calls": [],
                "capture": account["capture"],
                "consent_epoch": account["consent_epoch"],
            }
            if SERVICE.rounds:
                reply.update(SERVICE.rounds.pop(0))
            elif SERVICE.demo:
                reply = demo_script.reply(body, account)
            return {"json": reply}
        return {"status": 404, "json": error_body("not_found", "No such request.")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--demo", action="store_true")
    parser.add_argument("--state", metavar="FILE")
    options = parser.parse_args()
    SERVICE.demo = options.demo
    if options.state:
        SERVICE.load(options.state)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    scheme = "http"
    if options.tls:
        # For the client's certificate check: any certificate the test makes.
        import ssl

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*options.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    print(f"{scheme}://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
