"""OSC 1.0 messages: encoding, decoding and sizing.

Python values map to OSC types as follows:
  int -> 'i' (int32)        Int64 -> 'h'       float -> 'f' (float32)
  Double -> 'd'             str -> 's'         bytes -> 'b' (blob)
  None -> 'N'               True/False -> 'T'/'F'
Decoding gives the same Python types back, so arguments taken from a request
and sent again keep their OSC type (an int stays an int, a 'd' stays a 'd').
Bundles are refused: Kelvara sends one message per datagram.
"""

import struct

_INT32_MIN = -(2 ** 31)
_INT32_MAX = 2 ** 31 - 1
_INT64_MIN = -(2 ** 63)
_INT64_MAX = 2 ** 63 - 1
_FLOAT32_MAX = 3.4028234663852886e38

_BUNDLE_TAG = b"#bundle\x00"


class OscError(ValueError):
    """A datagram that is not a well-formed OSC message, or a value OSC cannot carry."""


class BundleRefused(OscError):
    """A datagram holding an OSC bundle."""

    def __init__(self):
        OscError.__init__(self, "bundles are not used by the Remote Script")


class Int64(int):
    """An int sent as OSC 'h'."""

    __slots__ = ()

    def __repr__(self):
        return "Int64(%d)" % int(self)


class Double(float):
    """A float sent as OSC 'd'."""

    __slots__ = ()

    def __repr__(self):
        return "Double(%r)" % float(self)


def _padded(length):
    return (length + 4) & ~3


def _string_bytes(text):
    data = text.encode("utf-8", "replace")
    if b"\x00" in data:
        raise OscError("OSC strings cannot hold NUL characters")
    return data


def type_tag(value):
    """The OSC type tag character of one Python value."""
    if value is None:
        return "N"
    if value is True:
        return "T"
    if value is False:
        return "F"
    if isinstance(value, Int64):
        return "h"
    if isinstance(value, int):
        return "i"
    if isinstance(value, Double):
        return "d"
    if isinstance(value, float):
        return "f"
    if isinstance(value, str):
        return "s"
    if isinstance(value, (bytes, bytearray)):
        return "b"
    raise OscError("no OSC type for %s" % type(value).__name__)


def arg_size(value):
    """Bytes that one argument takes in the data section (its tag not counted)."""
    tag = type_tag(value)
    if tag in "NTF":
        return 0
    if tag in "if":
        return 4
    if tag in "hd":
        return 8
    if tag == "s":
        return _padded(len(value.encode("utf-8", "replace")))
    return 4 + ((len(value) + 3) & ~3)


def header_size(address, arg_count):
    """Bytes of the address and the type tag string of a message."""
    return _padded(len(address.encode("utf-8"))) + _padded(1 + arg_count)


def message_size(address, args):
    return header_size(address, len(args)) + sum(arg_size(a) for a in args)


def _encode_float32(value):
    # Values beyond float32's range become infinities rather than failing the reply.
    if value != value or -_FLOAT32_MAX <= value <= _FLOAT32_MAX:
        return struct.pack(">f", value)
    return struct.pack(">f", float("inf") if value > 0 else float("-inf"))


def encode_message(address, args=()):
    if not isinstance(address, str) or not address.startswith("/"):
        raise OscError("an OSC address starts with '/'")
    tags = [","]
    data = []
    for value in args:
        tag = type_tag(value)
        tags.append(tag)
        if tag == "i":
            if not _INT32_MIN <= value <= _INT32_MAX:
                raise OscError("int %d does not fit int32" % value)
            data.append(struct.pack(">i", value))
        elif tag == "h":
            if not _INT64_MIN <= value <= _INT64_MAX:
                raise OscError("int %d does not fit int64" % value)
            data.append(struct.pack(">q", value))
        elif tag == "f":
            data.append(_encode_float32(value))
        elif tag == "d":
            data.append(struct.pack(">d", value))
        elif tag == "s":
            raw = _string_bytes(value)
            data.append(raw + b"\x00" * (_padded(len(raw)) - len(raw)))
        elif tag == "b":
            raw = bytes(value)
            data.append(struct.pack(">i", len(raw)) + raw + b"\x00" * (((len(raw) + 3) & ~3) - len(raw)))
    head = _string_bytes(address)
    tag_text = "".join(tags).encode("ascii")
    return b"".join(
        [
            head,
            b"\x00" * (_padded(len(head)) - len(head)),
            tag_text,
            b"\x00" * (_padded(len(tag_text)) - len(tag_text)),
        ]
        + data
    )


def _read_string(data, offset):
    end = data.find(b"\x00", offset)
    if end < 0:
        raise OscError("unterminated OSC string")
    next_offset = offset + _padded(end - offset)
    if next_offset > len(data):
        raise OscError("OSC string padding runs past the datagram")
    try:
        text = data[offset:end].decode("utf-8")
    except UnicodeDecodeError:
        raise OscError("OSC string is not UTF-8")
    return text, next_offset


def _take(data, offset, count):
    if offset + count > len(data):
        raise OscError("OSC argument runs past the datagram")
    return data[offset:offset + count], offset + count


def decode_message(data):
    """Decodes one datagram into (address, [arguments]); raises OscError or BundleRefused."""
    data = bytes(data)
    if data.startswith(_BUNDLE_TAG):
        raise BundleRefused()
    if not data.startswith(b"/"):
        raise OscError("an OSC message starts with '/'")
    address, offset = _read_string(data, 0)
    if offset >= len(data):
        # OSC 1.0 allows a message without a type tag string: no arguments.
        return address, []
    tags, offset = _read_string(data, offset)
    if not tags.startswith(","):
        raise OscError("OSC type tag string starts with ','")
    args = []
    for tag in tags[1:]:
        if tag == "i":
            raw, offset = _take(data, offset, 4)
            args.append(struct.unpack(">i", raw)[0])
        elif tag == "f":
            raw, offset = _take(data, offset, 4)
            args.append(struct.unpack(">f", raw)[0])
        elif tag == "h":
            raw, offset = _take(data, offset, 8)
            args.append(Int64(struct.unpack(">q", raw)[0]))
        elif tag == "d":
            raw, offset = _take(data, offset, 8)
            args.append(Double(struct.unpack(">d", raw)[0]))
        elif tag == "s":
            text, offset = _read_string(data, offset)
            args.append(text)
        elif tag == "b":
            raw, offset = _take(data, offset, 4)
            length = struct.unpack(">i", raw)[0]
            if length < 0:
                raise OscError("negative OSC blob length")
            blob, offset = _take(data, offset, length)
            _, offset = _take(data, offset, ((length + 3) & ~3) - length)
            args.append(blob)
        elif tag == "N":
            args.append(None)
        elif tag == "T":
            args.append(True)
        elif tag == "F":
            args.append(False)
        else:
            raise OscError("unsupported OSC type tag %r" % tag)
    if offset != len(data):
        raise OscError("bytes left over after the OSC arguments")
    return address, args
