"""The connector's one UDP socket: bound to loopback, never blocking Live's thread."""

import errno
import socket

LOOPBACK = "127.0.0.1"
RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024
MAX_QUEUED_SENDS = 4096


class Endpoint(object):
    def __init__(self, port, reply_port, host=LOOPBACK):
        self.reply_address = (LOOPBACK, reply_port)
        self._queued = []
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            # An all-tracks read arrives as hundreds of datagrams at once.
            self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER_BYTES)
        except OSError:
            pass
        try:
            self._socket.bind((host, port))
        except OSError:
            self._socket.close()
            raise
        self._socket.setblocking(False)

    @property
    def port(self):
        return self._socket.getsockname()[1]

    def receive(self):
        """(datagram, whether Kelvara sent it), or None when none is waiting.

        Only Kelvara's own socket, the one replies go to, is served: a reply to
        anyone else's request would still land in Kelvara's reads.
        """
        while True:
            try:
                data, sender = self._socket.recvfrom(65536)
                return data, sender == self.reply_address
            except (BlockingIOError, InterruptedError):
                return None
            except ConnectionResetError:
                # Windows reports an earlier reply to a closed port here; skip it.
                continue

    def send(self, data):
        if self._queued:
            self._queue(data)
            self.flush()
            return
        if not self._send_once(data):
            self._queue(data)

    def flush(self):
        """Sends what an earlier full socket buffer held back."""
        while self._queued:
            if not self._send_once(self._queued[0]):
                return
            self._queued.pop(0)

    def _queue(self, data):
        if len(self._queued) < MAX_QUEUED_SENDS:
            self._queued.append(data)

    def _send_once(self, data):
        try:
            self._socket.sendto(data, self.reply_address)
            return True
        except (BlockingIOError, InterruptedError):
            return False
        except OSError as error:
            if error.errno == errno.ENOBUFS:
                return False  # macOS answers a burst with ENOBUFS: retry next tick
            # Nobody listening on the reply port (Kelvara not running): drop it.
            return True

    def close(self):
        self._socket.close()
