"""Kelvara's address declarations against the connector's own table.

The native tests write every address Kelvara sends or receives values on,
with the number of key arguments its replies echo, to native_addresses.json
(tools/dispatch's ConnectorAddresses test). Each of them must be one the
connector answers, with the same key, or Kelvara would wait for replies that
never come or match them to the wrong request.
"""

import copy
import json
import os
import unittest

from .support import HERE, Harness
from Kelvara.kelvara import listeners

NATIVE = os.path.join(HERE, "native_addresses.json")


def load_native():
    with open(NATIVE, encoding="utf-8") as handle:
        return json.load(handle)


def mismatches(native, table, pushed):
    """Texts naming every native declaration the connector disagrees with.

    table: the connector's address -> (key count, handler, nil after a bare key);
    pushed: the addresses the connector sends values on after a subscription.
    """
    problems = []
    for entry in native:
        address, keys = entry["address"], entry["keys"]
        if entry["kind"] in ("addr_only", "bulk") and keys != 0:
            problems.append("%s: a %s address with %d keys" % (address, entry["kind"], keys))
        if entry["replies"] not in ("mirrored", "query_only"):
            problems.append("%s: replies %r" % (address, entry["replies"]))
        if address not in table:
            problems.append("%s: the connector does not answer it" % address)
            continue
        if table[address][0] != keys:
            problems.append("%s: Kelvara keys on %d arguments, the connector echoes %d"
                            % (address, keys, table[address][0]))
    for address in sorted(pushed):
        declared = [entry for entry in native if entry["address"] == address]
        if not declared or declared[0]["replies"] != "mirrored":
            problems.append("%s: pushed by the connector, not a mirrored value in Kelvara" % address)
    return problems


class NativeAddresses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.native = load_native()
        harness = Harness()
        cls.table = dict(harness.surface.replies.table)
        harness.close()
        cls.pushed = set(listeners.VALUE_ADDRESSES.values())

    def test_the_connector_answers_every_declared_address_with_its_key(self):
        self.assertEqual(mismatches(self.native, self.table, self.pushed), [])

    def test_a_wrong_table_is_caught(self):
        native = copy.deepcopy(self.native)
        by_address = {entry["address"]: entry for entry in native}
        by_address["/live/kelvara/get/track_mixer"]["keys"] = 2
        native.append({"address": "/live/kelvara/get/nothing", "kind": "addr_only", "keys": 0,
                       "replies": "query_only"})
        native.remove(by_address["/live/song/get/tempo"])
        connector = dict(self.table)
        connector["/live/kelvara/get/rack/chains_range"] = (3,) + connector["/live/kelvara/get/rack/chains_range"][1:]
        self.assertEqual(mismatches(native, connector, self.pushed), [
            "/live/kelvara/get/rack/chains_range: Kelvara keys on 4 arguments, the connector echoes 3",
            "/live/kelvara/get/track_mixer: Kelvara keys on 2 arguments, the connector echoes 1",
            "/live/kelvara/get/nothing: the connector does not answer it",
            "/live/song/get/tempo: pushed by the connector, not a mirrored value in Kelvara",
        ])

    def test_the_file_lists_each_address_once_in_order(self):
        addresses = [entry["address"] for entry in self.native]
        self.assertEqual(addresses, sorted(set(addresses)))


if __name__ == "__main__":
    unittest.main()
