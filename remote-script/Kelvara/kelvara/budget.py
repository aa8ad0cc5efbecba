"""Keeping every reply within one datagram Kelvara can read whole.

Kelvara reads at most 9,216 bytes of a datagram. Replies whose shape allows
fewer items (device pages, arrangement pages, rack chain windows, cue points)
are filled item by item while they fit; replies that must carry every item
(bulk track reads, session clip pages) shorten their texts evenly instead.
"""

from . import osc

MAX_DATAGRAM = 9216


def cut_utf8(text, max_bytes):
    """The longest prefix of text whose UTF-8 form takes at most max_bytes."""
    raw = text.encode("utf-8", "replace")
    if len(raw) <= max_bytes:
        return text
    cut = raw[:max(max_bytes, 0)]
    # Back off over a partly cut multi-byte character.
    return cut.decode("utf-8", "ignore")


class Reply(object):
    """Arguments of one reply, with its encoded size kept up to date."""

    def __init__(self, address, args=()):
        self.address = address
        self.args = []
        self._data_size = 0
        self.extend(args)

    def size_with(self, extra):
        count = len(self.args) + len(extra)
        data = self._data_size + sum(osc.arg_size(a) for a in extra)
        return osc.header_size(self.address, count) + data

    def size(self):
        return self.size_with(())

    def fits_with(self, extra):
        return self.size_with(extra) <= MAX_DATAGRAM

    def extend(self, extra):
        self.args.extend(extra)
        self._data_size += sum(osc.arg_size(a) for a in extra)

    def try_extend(self, extra):
        """Appends the group of arguments only when the reply still fits with it."""
        if not self.fits_with(extra):
            return False
        self.extend(extra)
        return True


def shorten_texts_evenly(address, args, text_positions):
    """Cuts the texts at text_positions to one common byte limit so the reply fits.

    Texts already under the limit stay whole; the limit is the largest that lets
    the message fit. Answers the new argument list, or None when even empty
    texts would not fit.
    """
    args = list(args)
    if osc.message_size(address, args) <= MAX_DATAGRAM:
        return args
    positions = [p for p in text_positions if isinstance(args[p], str)]
    originals = dict((p, args[p]) for p in positions)

    def with_limit(limit):
        trial = list(args)
        for p in positions:
            trial[p] = cut_utf8(originals[p], limit)
        return trial

    low, high = 0, max([len(t.encode("utf-8", "replace")) for t in originals.values()] or [0])
    if osc.message_size(address, with_limit(0)) > MAX_DATAGRAM:
        return None
    # Largest limit that fits: low always fits, high + 1 never does.
    while low < high:
        middle = (low + high + 1) // 2
        if osc.message_size(address, with_limit(middle)) <= MAX_DATAGRAM:
            low = middle
        else:
            high = middle - 1
    return with_limit(low)
