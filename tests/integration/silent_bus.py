"""A stand-in for a session bus that accepts every connection and never says a word, as a wedged
desktop bus does: a client's first D-Bus handshake waits for ever. Used by the notification rig's
tests and by the latency bench."""
import socket
import threading
from pathlib import Path


class SilentBus:
    def __init__(self, path):
        self.path = str(path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(64)
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    @property
    def address(self):
        """The bus's address, for DBUS_SESSION_BUS_ADDRESS."""
        return f"unix:path={self.path}"

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()
        Path(self.path).unlink(missing_ok=True)
