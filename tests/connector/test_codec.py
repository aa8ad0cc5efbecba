"""The connector's OSC codec and its datagram budget helpers."""

import struct
import unittest

from .support import osc
from Kelvara.kelvara import budget


class OscCodec(unittest.TestCase):
    def test_every_type_round_trips_with_its_type(self):
        args = [7, -2 ** 31, 1.5, osc.Double(0.1), osc.Int64(2 ** 40), "«Bass» 🎸", "", b"\x01\x02\x03", None, True, False]
        data = osc.encode_message("/live/test", args)
        self.assertEqual(len(data) % 4, 0)
        self.assertEqual(len(data), osc.message_size("/live/test", args))
        address, decoded = osc.decode_message(data)
        self.assertEqual(address, "/live/test")
        self.assertEqual(decoded, args)
        self.assertEqual([type(a) for a in decoded], [type(a) for a in args])

    def test_known_bytes(self):
        self.assertEqual(osc.encode_message("/a", []), b"/a\x00\x00,\x00\x00\x00")
        self.assertEqual(
            osc.encode_message("/ab", [1, "xyz", True]),
            b"/ab\x00,isT\x00\x00\x00\x00" + struct.pack(">i", 1) + b"xyz\x00",
        )
        self.assertEqual(osc.encode_message("/a", [b"ab"]), b"/a\x00\x00,b\x00\x00" + struct.pack(">i", 2) + b"ab\x00\x00")

    def test_float32_beyond_range_becomes_infinity(self):
        _, args = osc.decode_message(osc.encode_message("/f", [1e39, -1e39]))
        self.assertEqual(args, [float("inf"), float("-inf")])

    def test_values_osc_cannot_carry_are_refused(self):
        for args in ([2 ** 31], [osc.Int64(2 ** 63)], ["a\x00b"], [object()]):
            with self.assertRaises(osc.OscError):
                osc.encode_message("/x", args)

    def test_bundles_and_malformed_datagrams_are_refused(self):
        bundle = b"#bundle\x00" + b"\x00" * 8 + struct.pack(">i", 8) + osc.encode_message("/a", [])
        with self.assertRaises(osc.BundleRefused) as caught:
            osc.decode_message(bundle)
        self.assertEqual(str(caught.exception), "bundles are not used by the Remote Script")
        good = osc.encode_message("/live/x", [1, "text", 2.0])
        malformed = [
            b"",
            b"no slash\x00\x00\x00\x00",
            good[:-2],  # truncated argument
            good + b"\x00\x00\x00\x00",  # bytes after the arguments
            b"/a\x00\x00,q\x00\x00",  # unknown type tag
            b"/a\x00\x00,s\x00\x00\xff\xfe\x00\x00",  # string that is not UTF-8
            b"/a\x00\x00,b\x00\x00\x7f\xff\xff\xff",  # blob longer than the datagram
            b"/a\x00\x00xi\x00\x00\x00\x00\x00\x01",  # tag string without its comma
        ]
        for data in malformed:
            with self.assertRaises(osc.OscError, msg=repr(data)):
                osc.decode_message(data)

    def test_a_message_without_type_tags_has_no_arguments(self):
        self.assertEqual(osc.decode_message(b"/live/song/get/tempo\x00\x00\x00\x00"), ("/live/song/get/tempo", []))


class DatagramBudget(unittest.TestCase):
    def test_cut_utf8_keeps_whole_characters(self):
        text = "a🎸b"  # 1 + 4 + 1 bytes
        self.assertEqual([budget.cut_utf8(text, n) for n in range(7)], ["", "a", "a", "a", "a", "a🎸", "a🎸b"])

    def test_reply_adds_groups_only_while_they_fit(self):
        reply = budget.Reply("/live/kelvara/get/device_chain", [1, 0, 1000])
        added = 0
        while reply.try_extend(["x" * 60, 0, 1, 2, "y" * 60]):
            added += 1
        self.assertLessEqual(len(osc.encode_message(reply.address, reply.args)), budget.MAX_DATAGRAM)
        self.assertEqual(reply.size(), len(osc.encode_message(reply.address, reply.args)))
        self.assertFalse(reply.fits_with(["x" * 60, 0, 1, 2, "y" * 60]))
        self.assertGreater(added, 50)

    def test_texts_are_shortened_to_one_limit_that_fits(self):
        address = "/live/song/get/track_data"
        args = []
        for i in range(450):
            args += ["n%d" % i if i % 2 else "long name number %d with padding padding padding" % i, False, True]
        texts = list(range(0, len(args), 3))
        fitted = budget.shorten_texts_evenly(address, args, texts)
        self.assertLessEqual(osc.message_size(address, fitted), budget.MAX_DATAGRAM)
        limit = max(len(fitted[p].encode()) for p in texts)
        for p in texts:
            self.assertTrue(args[p].startswith(fitted[p]))
            if len(args[p]) <= limit:
                self.assertEqual(args[p], fitted[p])
        # One more byte for the long names would no longer fit.
        longer = [budget.cut_utf8(args[p], limit + 1) if p in texts else args[p] for p in range(len(args))]
        self.assertGreater(osc.message_size(address, longer), budget.MAX_DATAGRAM)
        self.assertEqual(budget.shorten_texts_evenly(address, ["a", 1], [0]), ["a", 1])
        self.assertIsNone(budget.shorten_texts_evenly(address, [""] + [0] * 3000, [0]))


if __name__ == "__main__":
    unittest.main()
