"""The stand-in's state file: what a restarted stand-in still knows."""
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in.py")


class Running:
    """stand_in.py with the given arguments, until closed."""

    def __init__(self, *arguments, env=None):
        self.process = subprocess.Popen([sys.executable, "-u", SCRIPT, *arguments], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.origin = self.process.stdout.readline().strip()

    def call(self, method, path, body=None, token=None):
        """(status, parsed body) of one request."""
        request = urllib.request.Request(self.origin + path, method=method,
                                         data=None if body is None else json.dumps(body).encode())
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    def close(self):
        """Stops it; answers what it printed on standard error."""
        self.process.terminate()
        _, errors = self.process.communicate(timeout=30)
        return errors


class StateFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.file = os.path.join(self.folder.name, "cache", "stand-in.json")

    def start(self, *arguments, env=None):
        stand_in = Running(*arguments, env=env)
        self.addCleanup(lambda: stand_in.process.poll() is not None or stand_in.close())
        self.assertTrue(stand_in.origin.startswith("http://127.0.0.1:"), stand_in.origin)
        return stand_in

    def sign_in_and_report(self, stand_in):
        session = stand_in.call("POST", "/_stand_in/session", {"email": "a@example.org"})[1]
        self.assertEqual(stand_in.call("PUT", "/v1/consent", {"enabled": True}, session["token"])[0], 200)
        self.assertEqual(stand_in.call("POST", "/v1/reports", {"id": "r1"}, session["token"])[0], 200)
        return session

    def test_a_restart_keeps_the_session_the_account_and_its_reports(self):
        first = self.start("--state", self.file)
        session = self.sign_in_and_report(first)
        first.close()

        again = self.start("--state", self.file)
        status, account = again.call("GET", "/v1/account", token=session["token"])
        self.assertEqual(status, 200)
        self.assertEqual((account["id"], account["capture"], account["consent_epoch"]),
                         (session["member_id"], True, 1))
        self.assertEqual(again.call("DELETE", "/v1/reports/r1", token=session["token"]),
                         (200, {"deletion": "pending"}))
        # The same address signs in to the same account.
        self.assertEqual(again.call("POST", "/_stand_in/session", {"email": "a@example.org"})[1]["member_id"],
                         session["member_id"])
        # A sign-out lasts too.
        again.call("POST", "/auth/sign-out", token=session["token"])
        again.close()
        self.assertEqual(self.start("--state", self.file).call("GET", "/v1/account", token=session["token"])[0], 401)

    def test_the_state_file_is_private_and_the_only_file_written(self):
        self.sign_in_and_report(self.start("--state", self.file))
        self.assertEqual(stat.S_IMODE(os.stat(self.file).st_mode), 0o600)
        self.assertEqual(os.listdir(os.path.dirname(self.file)), ["stand-in.json"])

    def test_without_a_state_file_nothing_is_kept_anywhere(self):
        home = {**os.environ, "HOME": self.folder.name, "XDG_CACHE_HOME": os.path.join(self.folder.name, "cache")}
        first = self.start(env=home)
        session = self.sign_in_and_report(first)
        first.close()
        self.assertEqual(self.start(env=home).call("GET", "/v1/account", token=session["token"])[0], 401)
        self.assertEqual(os.listdir(self.folder.name), [])

    def test_a_damaged_state_file_is_said_and_replaced(self):
        os.makedirs(os.path.dirname(self.file))
        for damaged in ('{"accounts": ', '{"accounts": {}, "sessions": [], "reports": [], "report_deletions": []}',
                        '{"accounts": {}, "sessions": {}, "reports": "", "report_deletions": []}', "[]"):
            with self.subTest(damaged):
                with open(self.file, "w") as handle:
                    handle.write(damaged)
                stand_in = self.start("--state", self.file)
                self.assertEqual(stand_in.call("GET", "/v1/account", token="t")[0], 401)
                session = self.sign_in_and_report(stand_in)
                self.assertIn("is damaged; starting afresh", stand_in.close())
                with open(self.file) as handle:
                    self.assertEqual(list(json.load(handle)["sessions"].values()), [session["member_id"]])


if __name__ == "__main__":
    unittest.main()
