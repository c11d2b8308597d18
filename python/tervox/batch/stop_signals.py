"""SIGINT and SIGTERM stop a batch alike: the first one raises Stopped, a KeyboardInterrupt,
in the main thread (once note_only was called, it is only noted); later ones are ignored,
so that the stop under way ends.

The handlers are installed whatever the signals' disposition at start: a job that a
script started in the background (a shell's "&") begins with SIGINT ignored, and is
still stopped by it. The tools the batch starts get the default disposition, as a
handled signal has no handler in a new program.
"""

import signal

__all__ = ["Stopped", "StopSignals"]

_SIGNALS = (signal.SIGINT, signal.SIGTERM)


class Stopped(KeyboardInterrupt):
    def __init__(self, signal_number):
        super().__init__(signal.Signals(signal_number).name)
        self.signal_number = signal_number


class StopSignals:
    """Installed for the life of the batch; received is the first signal's number, or None."""

    def __init__(self):
        self.received = None
        self._raising = True
        for number in _SIGNALS:
            signal.signal(number, self._handle)

    def _handle(self, number, frame):
        if self.received is not None:
            return
        self.received = number
        if self._raising:
            raise Stopped(number)

    def note_only(self):
        """From now on a signal is only noted in received."""
        self._raising = False

    @property
    def exit_status(self):
        """The shell's status of a program ended by the signal: 128 + its number."""
        return None if self.received is None else 128 + self.received
