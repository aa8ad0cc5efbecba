"""scripts/run.sh: what it says before it starts anything, and how it tells
which process holds Kelvara's port (scripts/port_holder.py)."""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class RunScriptTest(unittest.TestCase):
    def test_an_unknown_fake_set_lists_the_sets_there_are(self):
        with tempfile.TemporaryDirectory() as build:
            # A stand-in for the program: the script checks the set first.
            binary = os.path.join(build, "src", "kelvara")
            os.makedirs(os.path.dirname(binary))
            with open(binary, "w") as handle:
                handle.write("#!/bin/sh\nexit 0\n")
            os.chmod(binary, 0o755)
            env = {**os.environ, "KELVARA_FAKE_LIVE": "1", "KELVARA_FAKE_SET": "no_such_set"}
            run = subprocess.run(["bash", os.path.join(REPO, "scripts", "run.sh"), build], env=env,
                                 capture_output=True, text=True, timeout=60)
        sets = sorted(name[:-len(".json")] for name in os.listdir(os.path.join(REPO, "tests", "fixtures"))
                      if name.endswith(".json"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("no fake set tests/fixtures/no_such_set.json", run.stderr)
        self.assertTrue(run.stderr.rstrip().endswith("one of: " + " ".join(sets)), run.stderr)


# Binds a UDP socket on a free loopback port, prints the port, takes `name`
# as its process name (as the kernel keeps it) and holds the port until its
# standard input closes.
HOLDER = """
import ctypes, socket, sys
held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
held.bind(("127.0.0.1", 0))
if sys.argv[1]:
    ctypes.CDLL(None).prctl(15, sys.argv[1].encode(), 0, 0, 0)  # PR_SET_NAME
print(held.getsockname()[1], flush=True)
sys.stdin.read()
"""


class PortHolderTest(unittest.TestCase):
    def holder(self, port):
        return subprocess.run([sys.executable, os.path.join(REPO, "scripts", "port_holder.py"), str(port)],
                              capture_output=True, text=True, timeout=60)

    def test_names_the_process_holding_the_port(self):
        for name, expected in (("kelvara", "kelvara"), ("", os.path.basename(sys.executable)[:15])):
            with self.subTest(name=name or "unnamed"):
                process = subprocess.Popen([sys.executable, "-c", HOLDER, name], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, text=True)
                try:
                    port = int(process.stdout.readline())
                    found = self.holder(port)
                finally:
                    process.stdin.close()
                    process.wait(timeout=30)
                self.assertEqual(found.returncode, 0, found.stderr)
                self.assertEqual(found.stdout.split(), [str(process.pid), expected])

    def test_a_free_port_has_no_holder(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        found = self.holder(port)
        self.assertEqual((found.returncode, found.stdout), (1, ""))


if __name__ == "__main__":
    unittest.main()
