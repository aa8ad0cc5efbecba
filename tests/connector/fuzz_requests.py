"""Feeds the connector's datagram handler random and mutated requests.

    python3 -m tests.connector.fuzz_requests [seconds, default 30] [--seed N]

Starts from the reads Kelvara sends for the shared fixture set, mutates them
(bit flips, cuts, splices, changed type tags, hostile argument values, extra
arguments) and mixes in random bytes. After each datagram it checks that
nothing escaped the handler and no handler failed unexpectedly, every reply decodes to the address it answers and
fits one datagram, no datagram took more than MAX_SECONDS_PER_DATAGRAM, and the
set was never changed. The seed is fixed, so a failure repeats; it exits
non-zero on the first failure with the datagram that caused it.
"""

import argparse
import random
import struct
import sys
import time

from . import reads
from .support import MAX_DATAGRAM, Harness, osc

# A bound far above any real read (the slowest fixture read takes a few ms):
# it catches a datagram that stalls Live's thread.
MAX_SECONDS_PER_DATAGRAM = 1.0
MAX_CORPUS = 4096

HOSTILE_INTS = [0, 1, -1, 2, 7, 16, 127, 128, 140, 255, 256, 597, 599, 600, 65535, 2 ** 31 - 1, -(2 ** 31)]
HOSTILE_FLOATS = [0.0, -0.0, 1e-45, 0.25, 4.0, 1e9, -1e9, 3.4e38, float("inf"), float("-inf"), float("nan")]
HOSTILE_TEXTS = ["", "0", "0.0", "1.0.0", "0.0.0.0.0.0.0.0.0.0", "9" * 12, "track.name", "name", "\u00ab\U0001f3b8",
                 "x" * 300, "-1", " 1", "1.", ".1"]


def hostile_value(rng):
    kind = rng.randrange(8)
    if kind == 0:
        return rng.choice(HOSTILE_INTS)
    if kind == 1:
        return osc.Int64(rng.choice(HOSTILE_INTS + [2 ** 63 - 1, -(2 ** 63)]))
    if kind == 2:
        return rng.choice(HOSTILE_FLOATS)
    if kind == 3:
        return osc.Double(rng.choice(HOSTILE_FLOATS))
    if kind == 4:
        return rng.choice(HOSTILE_TEXTS)
    if kind == 5:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(12)))
    return rng.choice([None, True, False])


def seed_requests(harness):
    song = harness.song
    requests = reads.poll_reads(song) + reads.mixer_reads(song, range(12))
    for track in (0, 1, 2, 6, 8, 10, 11, 599):
        requests += reads.track_reads(song, track)
    requests += [("/live/clip/get/notes_window", [1, 0, 0, 0, 128, 0.0, 16.0]),
                 ("/live/arrangement_clip/get/notes_window", [6, 0, 0, 0, 128, 0.0, 8.0]),
                 ("/live/device/get/parameter/value_string", [2, "1", 5]),
                 ("/live/song/start_listen/tempo", []),
                 ("/live/view/start_listen/selected_track", [])]
    requests += [(address, []) for address in sorted(harness.surface.replies.table)]
    return requests


class Mutator(object):
    def __init__(self, rng, requests):
        self.rng = rng
        self.requests = requests
        self.addresses = sorted(set(a for a, _ in requests))

    def request(self):
        rng = self.rng
        address, args = rng.choice(self.requests)
        args = list(args)
        for _ in range(rng.randrange(4)):
            choice = rng.randrange(4)
            if choice == 0 and args:
                args[rng.randrange(len(args))] = hostile_value(rng)
            elif choice == 1:
                args.insert(rng.randrange(len(args) + 1), hostile_value(rng))
            elif choice == 2 and args:
                del args[rng.randrange(len(args))]
            else:
                address = rng.choice(self.addresses)
        try:
            return osc.encode_message(address, args)
        except osc.OscError:
            return osc.encode_message(address, [])

    def bytes_level(self, data):
        rng = self.rng
        data = bytearray(data)
        for _ in range(1 + rng.randrange(4)):
            choice = rng.randrange(6)
            if choice == 0 and data:
                data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
            elif choice == 1 and data:
                data[rng.randrange(len(data))] = rng.choice([0, 0x2C, 0x2F, 0x7F, 0x80, 0xFF, ord("s"), ord("b")])
            elif choice == 2:
                del data[rng.randrange(len(data) + 1):]
            elif choice == 3:
                position = rng.randrange(len(data) + 1)
                data[position:position] = bytes(rng.randrange(256) for _ in range(rng.choice([1, 4, 8])))
            elif choice == 4:
                other = self.request()
                cut = rng.randrange(len(other) + 1)
                data = data[:rng.randrange(len(data) + 1)] + other[cut:]
            else:
                data[-4:] = struct.pack(">i", rng.choice(HOSTILE_INTS))
        return bytes(data)

    def datagram(self):
        rng = self.rng
        roll = rng.random()
        if roll < 0.05:
            return bytes(rng.randrange(256) for _ in range(rng.randrange(80)))
        if roll < 0.5:
            return self.request()
        return self.bytes_level(self.request())


class Failure(Exception):
    pass


def run(seconds, seed):
    rng = random.Random(seed)
    sent = []

    def hook(request, address, args, data, send):
        sent.append((request, address, data))

    with Harness(reply_hook=hook) as harness:
        surface = harness.surface
        # A handler that fails on its input rather than on Live is a fault too.
        unexpected = []
        surface.replies.log = lambda text: unexpected.append(text) if " failed: " in text else None
        mutator = Mutator(rng, seed_requests(harness))
        stop_at = time.monotonic() + seconds
        count, slowest = 0, 0.0
        while time.monotonic() < stop_at:
            data = mutator.datagram()
            if count % 16 == 0:
                surface.live.begin_tick()  # as each of Live's ticks does
            del sent[:]
            started = time.monotonic()
            try:
                surface.handle_datagram(data)
                surface.subscriptions.flush()
            except Exception as error:
                raise Failure("the handler raised %r on %r" % (error, data))
            took = time.monotonic() - started
            slowest = max(slowest, took)
            if took > MAX_SECONDS_PER_DATAGRAM:
                raise Failure("one datagram took %.2f s: %r" % (took, data))
            for request, address, reply in sent:
                if len(reply) > MAX_DATAGRAM:
                    raise Failure("a reply of %d bytes to %r" % (len(reply), data))
                decoded_address, _ = osc.decode_message(reply)
                if request is not None and decoded_address != request[0]:
                    raise Failure("reply on %s to a request on %s: %r" % (decoded_address, request[0], data))
            if unexpected:
                raise Failure("%s, on %r" % (unexpected[0], data))
            if harness.world.mutations:
                raise Failure("the set was changed: %r after %r" % (harness.world.mutations, data))
            count += 1
        print("fuzz_requests: %d datagrams in %.0f s, seed %d, slowest %.1f ms" % (count, seconds, seed,
                                                                                    slowest * 1000))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("seconds", nargs="?", type=float, default=30.0)
    parser.add_argument("--seed", type=int, default=20261216)
    arguments = parser.parse_args(argv)
    try:
        run(arguments.seconds, arguments.seed)
    except Failure as failure:
        print("fuzz_requests: %s" % failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
