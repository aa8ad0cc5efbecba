"""Shared helpers: a connector running on real loopback sockets against a fake set."""

import json
import os
import select
import socket
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
FIXTURE = os.path.join(REPO, "tests", "fixtures", "live_set.json")
RUNNER = os.path.join(REPO, "tests", "fake_live", "run.py")
PACKAGE = os.path.join(REPO, "remote-script", "Kelvara")

for path in (os.path.join(REPO, "tests", "fake_live"), os.path.join(REPO, "remote-script")):
    if path not in sys.path:
        sys.path.insert(0, path)

from Kelvara.kelvara import osc  # noqa: E402
from Kelvara.kelvara import budget  # noqa: E402
from Kelvara.kelvara.surface import KelvaraSurface  # noqa: E402
from fake_live import CInstance  # noqa: E402
from set_loader import build_set  # noqa: E402

MAX_DATAGRAM = budget.MAX_DATAGRAM  # the tests check every reply against it

_fixture_description = []


def fixture_description():
    """The shared fixture set as a fresh dict (tests may edit their copy)."""
    if not _fixture_description:
        with open(FIXTURE, encoding="utf-8") as handle:
            _fixture_description.append(handle.read())
    return json.loads(_fixture_description[0])


class ManualClock(object):
    def __init__(self, now=1000.0):
        self.now = now

    def __call__(self):
        return self.now

    def advance(self, seconds):
        self.now += seconds


class Reply(object):
    def __init__(self, data):
        self.size = len(data)
        self.address, self.args = osc.decode_message(data)

    def __repr__(self):
        return "Reply(%s, %r)" % (self.address, self.args[:12])


# A read no test sends: its echo-only reply marks the end of a burst's replies.
SENTINEL = "/live/kelvara/get/track_mixer"
SENTINEL_KEY = -424242


def is_sentinel(reply):
    return reply.address == SENTINEL and reply.args[:1] == [SENTINEL_KEY]


class Harness(object):
    """The real connector on loopback ports, ticked by hand, with a client socket.

    Every datagram the connector sends is kept in self.received (raw size
    included), so tests can check the 9,216-byte bound on all of them.
    """

    def __init__(self, description=None, clock=None, reply_hook=None, tick_budget=30.0):
        self.song, self.world = build_set(fixture_description() if description is None else description)
        self.logs = []
        self.clock = clock
        self.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * 1024 * 1024)
        self.client.bind(("127.0.0.1", 0))
        # One tick answers a whole burst here, however busy the test machine is.
        options = {"port": 0, "reply_port": self.client.getsockname()[1], "reply_hook": reply_hook,
                   "tick_budget": tick_budget}
        if clock is not None:
            options["clock"] = clock
        self.surface = KelvaraSurface(CInstance(self.song, self.logs.append), **options)
        self.server = ("127.0.0.1", self.surface.endpoint.port)
        self.received = []

    def close(self):
        self.surface.disconnect()
        self.client.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, address, *args):
        self.client.sendto(osc.encode_message(address, list(args)), self.server)

    def send_raw(self, data):
        self.client.sendto(data, self.server)

    def receive(self, timeout=2.0):
        ready, _, _ = select.select([self.client], [], [], timeout)
        if not ready:
            return None
        data = self.client.recv(65536)
        reply = Reply(data)
        self.received.append(reply)
        return reply

    def ask(self, address, *args):
        """Sends one read, ticks once, and answers its reply, or None if none came.

        A version read follows as a sentinel: the connector answers in order, so
        the sentinel's reply arriving first means the read got no reply.
        """
        self.send(address, *args)
        self.send(SENTINEL, SENTINEL_KEY)
        self.surface.tick()
        first = self.receive()
        if first is None:
            raise AssertionError("the connector sent nothing at all")
        if is_sentinel(first):
            return None
        sentinel = self.receive()
        assert sentinel is not None and is_sentinel(sentinel), sentinel
        return first

    def ask_many(self, requests):
        """Sends reads in one burst and ticks once; answers the replies in order."""
        for address, args in requests:
            self.send(address, *args)
        self.send(SENTINEL, SENTINEL_KEY)
        self.surface.tick()
        replies = []
        while True:
            reply = self.receive()
            if reply is None:
                raise AssertionError("sentinel never came back")
            if is_sentinel(reply):
                return replies
            replies.append(reply)

    def pushed(self):
        """Ticks and collects what the connector pushes on its own."""
        self.surface.tick()
        self.send(SENTINEL, SENTINEL_KEY)
        self.surface.tick()
        values = []
        while True:
            reply = self.receive()
            if reply is None or is_sentinel(reply):
                return values
            values.append(reply)
