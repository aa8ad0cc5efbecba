"""Writes the update packages that the installer's tests serve.

    python3 make_packages.py OUTDIR VERSION

good.tar.gz        a well-formed installed folder of Kelvara VERSION whose
                   bin/kelvara writes its version into $KELVARA_RESTART_MARKER
tampered.tar.gz    good.tar.gz with one byte changed
dotdot.tar.gz      an entry "../escaped"
absolute.tar.gz    an entry "/tmp/kelvara-absolute"
link-out.tar.gz    a link "share/out" -> "../../.."
"""

import io
import os
import sys
import tarfile


def add_file(tar, name, data, mode=0o644):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    tar.addfile(info, io.BytesIO(data))


def add_link(tar, name, target):
    info = tarfile.TarInfo(name)
    info.type = tarfile.SYMTYPE
    info.linkname = target
    tar.addfile(info)


def package(path, version, extra=None):
    with tarfile.open(path, "w:gz") as tar:
        program = ('#!/bin/sh\necho %s > "$KELVARA_RESTART_MARKER"\n' % version).encode()
        add_file(tar, "./bin/kelvara", program, 0o755)
        add_file(tar, "./kelvara-install.json", ('{"version":"%s"}' % version).encode())
        add_file(tar, "./share/kelvara/readme.txt", b"resources\n")
        add_link(tar, "./share/kelvara/docs", "readme.txt")
        if extra:
            extra(tar)


def main():
    out, version = sys.argv[1:3]
    package(os.path.join(out, "good.tar.gz"), version)
    with open(os.path.join(out, "good.tar.gz"), "rb") as f:
        data = bytearray(f.read())
    data[len(data) // 2] ^= 0x01
    with open(os.path.join(out, "tampered.tar.gz"), "wb") as f:
        f.write(data)
    package(os.path.join(out, "dotdot.tar.gz"), version,
            lambda t: add_file(t, "../escaped", b"x"))
    package(os.path.join(out, "absolute.tar.gz"), version,
            lambda t: add_file(t, "/tmp/kelvara-absolute", b"x"))
    package(os.path.join(out, "link-out.tar.gz"), version,
            lambda t: add_link(t, "share/out", "../../.."))


if __name__ == "__main__":
    main()
