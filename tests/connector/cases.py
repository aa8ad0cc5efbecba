"""A test case over one connector on the shared fixture set for its whole class."""

import unittest

from . import shapes
from .support import MAX_DATAGRAM, Harness


class FixtureCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.harness = Harness()
        cls.song = cls.harness.song

    @classmethod
    def tearDownClass(cls):
        cls.harness.close()

    def ask(self, address, *args):
        """The reply's arguments, checked: answered, on its address, in one datagram, in its shape."""
        reply = self.harness.ask(address, *args)
        self.assertIsNotNone(reply, "no reply to %s %r" % (address, args))
        self.assertEqual(reply.address, address)
        self.assertLessEqual(reply.size, MAX_DATAGRAM)
        problems = shapes.check(address, args, reply.args)
        self.assertEqual(problems, [], "%s %r -> %r" % (address, args, reply.args[:20]))
        return reply.args
