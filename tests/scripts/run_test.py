"""scripts/run.sh: what it says before it starts anything."""
import os
import subprocess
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


if __name__ == "__main__":
    unittest.main()
