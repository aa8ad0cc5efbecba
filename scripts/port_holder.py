#!/usr/bin/env python3
"""Which process holds a UDP port on the loopback address.

Usage: port_holder.py <port>

Exits with 1 when nothing is bound to 127.0.0.1:<port> (nor to every address
on that port). Otherwise exits with 0 and prints "<pid> <name>" of the process
holding it, or nothing when it cannot be told (another user's process).
"""
import os
import sys


def bound_inodes(port):
    """The inodes of the UDP sockets bound to 127.0.0.1:<port> or *:<port>."""
    wanted = {"0100007F:%04X" % port, "00000000:%04X" % port}
    inodes = set()
    try:
        with open("/proc/net/udp") as table:
            next(table, None)
            for row in table:
                fields = row.split()
                if len(fields) > 9 and fields[1] in wanted:
                    inodes.add(fields[9])
    except OSError:
        pass
    return inodes


def holder_of(inodes):
    """(pid, name) of a process with one of the sockets open, or None."""
    links = {"socket:[%s]" % inode for inode in inodes}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        folder = os.path.join("/proc", entry, "fd")
        try:
            for fd in os.listdir(folder):
                if os.readlink(os.path.join(folder, fd)) in links:
                    with open(os.path.join("/proc", entry, "comm")) as comm:
                        return int(entry), comm.read().strip()
        except OSError:  # another user's process, or one that just ended
            continue
    return None


def main():
    inodes = bound_inodes(int(sys.argv[1]))
    if not inodes:
        return 1
    holder = holder_of(inodes)
    if holder:
        print("%d %s" % holder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
