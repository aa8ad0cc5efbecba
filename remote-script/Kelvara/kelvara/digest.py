"""Fingerprint hashes: 64 hex digits over a canonical text of what a reader relies on.

Readers read a fingerprint before and after a paged read and compare; any
change to the values they list must therefore change the hash. The canonical
text is compact JSON: lists keep their order, floats are written exactly
(repr), texts as UTF-8.
"""

import hashlib
import json


def digest(value):
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"), allow_nan=True)
    return hashlib.sha256(text.encode("utf-8", "replace")).hexdigest()
