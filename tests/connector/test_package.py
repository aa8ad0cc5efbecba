"""The Remote Script package as Live loads it from the User Library."""

import ast
import os
import subprocess
import sys
import unittest

from .support import PACKAGE, REPO


def package_files():
    files = []
    for folder, folders, names in os.walk(PACKAGE):
        folders[:] = [f for f in folders if f != "__pycache__"]
        files += [os.path.join(folder, n) for n in names]
    return files


class Package(unittest.TestCase):
    def test_sources_parse_as_live_11_python(self):
        # Live 11 embeds Python 3.7; nothing newer may be used.
        for path in package_files():
            self.assertTrue(path.endswith(".py"), path)
            with open(path, encoding="utf-8") as handle:
                ast.parse(handle.read(), path, feature_version=(3, 7))

    def test_marker_file_holds_the_wire_version(self):
        marker = os.path.join(PACKAGE, "kelvara", "version.py")
        namespace = {}
        with open(marker, encoding="utf-8") as handle:
            exec(handle.read(), namespace)
        self.assertEqual(namespace["WIRE_VERSION"], 16)

    def test_live_loads_the_folder_as_a_package_and_calls_create_instance(self):
        # Loaded the way Live loads a control surface: the folder "Kelvara" is the
        # package, imported with only the standard library around it.
        script = (
            "import importlib, inspect, sys\n"
            "sys.path.insert(0, %r)\n"
            "package = importlib.import_module('Kelvara')\n"
            "assert list(inspect.signature(package.create_instance).parameters) == ['c_instance']\n"
            "assert 'Live' not in sys.modules\n"
            "from Kelvara.kelvara import surface\n"
            "for name in ('update_display', 'disconnect', 'refresh_state', 'build_midi_map', 'receive_midi',\n"
            "             'connect_script_instances', 'can_lock_to_devices'):\n"
            "    assert callable(getattr(surface.KelvaraSurface, name)), name\n"
            "assert (surface.LIVE_PORT, surface.KELVARA_PORT) == (11000, 11001)\n"
            "print('loaded')\n" % os.path.dirname(PACKAGE)
        )
        result = subprocess.run([sys.executable, "-I", "-c", script], capture_output=True, timeout=60, cwd=REPO)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"loaded\n", b""))

    def test_the_connector_never_raises_into_live(self):
        from Kelvara.kelvara.surface import KelvaraSurface

        class BrokenInstance(object):
            def song(self):
                raise RuntimeError("no song yet")

            def log_message(self, text):
                self.last = text

        instance = BrokenInstance()
        surface = KelvaraSurface(instance, port=0, reply_port=9)
        try:
            surface.update_display()
            surface.handle_datagram(b"/live/song/get/num_tracks\x00\x00\x00,\x00\x00\x00")
            surface.handle_datagram(b"garbage")
        finally:
            surface.disconnect()
            surface.disconnect()


if __name__ == "__main__":
    unittest.main()
