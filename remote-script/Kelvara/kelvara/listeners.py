"""The song and view values Kelvara subscribes to, pushed on every change.

Kelvara sends "/live/song/start_listen/<name>" or "/live/view/start_listen/<name>"
for twelve properties at start-up and again every 10 s. A subscription
registers one Live listener per property however often it is repeated, sends
the current value at once on the matching get address, and sends it again
whenever it changes. A property that is not renewed for a minute (Kelvara
quit) has its listener removed again.
"""

from .live_api import LISTENED

SONG_PREFIX = "/live/song/start_listen/"
VIEW_PREFIX = "/live/view/start_listen/"
EXPIRY_SECONDS = 60.0


def _addresses():
    subscribe, value = {}, {}
    for name, (owner, _) in LISTENED.items():
        family = "/live/song/" if owner == "song" else "/live/view/"
        subscribe[family + "start_listen/" + name] = name
        value[name] = family + "get/" + name
    return subscribe, value


SUBSCRIBE_ADDRESSES, VALUE_ADDRESSES = _addresses()


def is_subscription(address):
    return address.startswith(SONG_PREFIX) or address.startswith(VIEW_PREFIX)


class Subscriptions(object):
    def __init__(self, live, push, clock, log):
        self._live = live
        self._push = push
        self._clock = clock
        self._log = log
        self._callbacks = {}  # name -> the callable registered with Live
        self._renewed_at = {}  # name -> clock time of the last subscription
        self._last_sent = {}
        self._send_now = set()
        self._changed = set()

    def active(self):
        return sorted(self._callbacks)

    def subscribe(self, address):
        """Handles one start_listen message; an unknown property is ignored."""
        name = SUBSCRIBE_ADDRESSES.get(address)
        if name is None:
            return
        self._renewed_at[name] = self._clock()
        self._send_now.add(name)
        if name in self._callbacks:
            return
        callback = self._make_callback(name)
        try:
            self._live.add_listener(name, callback)
        except Exception as error:
            self._log("kelvara: cannot listen to %s: %r" % (name, error))
            return
        self._callbacks[name] = callback

    def _make_callback(self, name):
        # Live calls listeners in the middle of its own updates: only note the
        # change here and send it from the next tick.
        def changed():
            self._changed.add(name)

        return changed

    def flush(self):
        """Sends the values due: every fresh subscription, and every changed value."""
        due = self._send_now | self._changed
        forced = self._send_now
        self._send_now, self._changed = set(), set()
        for name in sorted(due):
            try:
                value = self._live.listened_value(name)
            except Exception as error:
                self._log("kelvara: cannot read %s: %r" % (name, error))
                continue
            if name not in forced and name in self._last_sent and self._last_sent[name] == value:
                continue
            self._last_sent[name] = value
            self._push(VALUE_ADDRESSES[name], [value])

    def expire(self):
        now = self._clock()
        for name in list(self._callbacks):
            if now - self._renewed_at.get(name, now) > EXPIRY_SECONDS:
                self._remove(name)

    def close(self):
        for name in list(self._callbacks):
            self._remove(name)

    def _remove(self, name):
        callback = self._callbacks.pop(name)
        self._last_sent.pop(name, None)
        try:
            self._live.remove_listener(name, callback)
        except Exception as error:
            self._log("kelvara: cannot stop listening to %s: %r" % (name, error))
