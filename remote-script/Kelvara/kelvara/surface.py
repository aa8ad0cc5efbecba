"""The control surface object Live drives: Live calls update_display about every
100 ms on its main thread, and the connector does all its work there."""

import time

from . import budget, osc
from .endpoint import Endpoint
from .listeners import Subscriptions, is_subscription
from .live_api import LiveSet
from .replies import Replies

LIVE_PORT = 11000
KELVARA_PORT = 11001
# Share of Live's ~100 ms display tick the connector may spend on requests;
# what is left stays queued in the socket for the next tick.
TICK_BUDGET_SECONDS = 0.05
REBIND_INTERVAL_SECONDS = 5.0
LOG_LINES_PER_MINUTE = 60
# Kelvara's longest request, a sample frames read naming 65 beats, takes at
# most about 1,200 bytes.
MAX_REQUEST_BYTES = 1536


class KelvaraSurface(object):
    """Answers Kelvara's reads; never changes the set and never raises into Live.

    reply_hook, for tests only: called as reply_hook(request, address, args,
    data, send) for every outgoing message instead of sending it; request is the
    (address, args) read it answers, or None for a pushed listener value.
    """

    def __init__(
        self,
        c_instance,
        port=LIVE_PORT,
        reply_port=KELVARA_PORT,
        clock=time.monotonic,
        reply_hook=None,
        tick_budget=TICK_BUDGET_SECONDS,
    ):
        self._c_instance = c_instance
        self._port = port
        self._reply_port = reply_port
        self._clock = clock
        self._reply_hook = reply_hook
        self._tick_budget = tick_budget
        self._log_window = (clock(), 0)
        # Owned by Live's main thread, as all of the connector: a datagram
        # received but held over for the next tick, and what each read address
        # took the last time it was answered.
        self._held = None
        self._last_cost = {}
        self.live = LiveSet(c_instance.song)
        self.replies = Replies(self.live, self.log)
        self.subscriptions = Subscriptions(self.live, self.push, clock, self.log)
        self.endpoint = None
        self._next_bind = clock()
        self._bind()

    # -- Live's control surface interface ------------------------------------

    def update_display(self):
        self.tick()

    def disconnect(self):
        try:
            self.subscriptions.close()
        except Exception as error:
            self.log("kelvara: disconnect: %r" % (error,))
        if self.endpoint is not None:
            self.endpoint.close()
            self.endpoint = None

    def connect_script_instances(self, instanciated_scripts):
        pass

    def refresh_state(self):
        pass

    def build_midi_map(self, midi_map_handle):
        pass

    def receive_midi(self, midi_bytes):
        pass

    def port_settings_changed(self):
        pass

    def can_lock_to_devices(self):
        return False

    def suggest_input_port(self):
        return ""

    def suggest_output_port(self):
        return ""

    # -- work ----------------------------------------------------------------

    def log(self, text):
        # Rate-limited: a flood of bad datagrams must not flood Live's log.
        started, count = self._log_window
        now = self._clock()
        if now - started >= 60.0:
            started, count = now, 0
        self._log_window = (started, count + 1)
        if count < LOG_LINES_PER_MINUTE:
            try:
                self._c_instance.log_message(text)
            except Exception:
                pass

    def _bind(self):
        try:
            self.endpoint = Endpoint(self._port, self._reply_port)
        except OSError as error:
            self.endpoint = None
            self._next_bind = self._clock() + REBIND_INTERVAL_SECONDS
            self.log("kelvara: cannot bind 127.0.0.1:%d: %s" % (self._port, error))

    def tick(self):
        try:
            self._tick()
        except Exception as error:
            self.log("kelvara: tick failed: %r" % (error,))

    def _tick(self):
        if self.endpoint is None:
            if self._clock() < self._next_bind:
                return
            self._bind()
            if self.endpoint is None:
                return
        self.live.begin_tick()
        self.endpoint.flush()
        deadline = self._clock() + self._tick_budget
        answered = 0
        now = self._clock()
        while now < deadline:
            received, self._held = self._held or self.endpoint.receive(), None
            if received is None:
                break
            data, from_kelvara = received
            if not from_kelvara:
                now = self._clock()
                continue
            # A read that took longer than the budget left waits for the next
            # tick, where it goes first: Live's own work shares this thread.
            address = data.split(b"\0", 1)[0]
            if answered and now + self._last_cost.get(address, 0.0) > deadline:
                self._held = received
                break
            self.handle_datagram(data)
            answered += 1
            finished = self._clock()
            if self.replies.answers(address.decode("latin-1")):
                self._last_cost[address] = finished - now
            now = finished
        self.subscriptions.flush()
        self.subscriptions.expire()

    def handle_datagram(self, data):
        if len(data) > MAX_REQUEST_BYTES:
            self.log("kelvara: dropped a request of %d bytes" % len(data))
            return
        try:
            address, args = osc.decode_message(data)
        except osc.OscError as error:
            self.log("kelvara: dropped a datagram: %s" % (error,))
            return
        if is_subscription(address):
            self.subscriptions.subscribe(address)
            return
        if not self.replies.answers(address):
            return  # read-only: any other address is ignored
        reply = self.replies.handle(address, args)
        if reply is not None:
            self._send((address, args), address, reply)

    def push(self, address, args):
        self._send(None, address, args)

    def _send(self, request, address, args):
        try:
            data = osc.encode_message(address, args)
        except osc.OscError as error:
            self.log("kelvara: cannot encode %s: %s" % (address, error))
            return
        if len(data) > budget.MAX_DATAGRAM:
            self.log("kelvara: %s reply of %d bytes dropped" % (address, len(data)))
            return
        if self._reply_hook is not None:
            self._reply_hook(request, address, args, data, self._send_raw)
        else:
            self._send_raw(data)

    def _send_raw(self, data):
        if self.endpoint is not None:
            self.endpoint.send(data)
