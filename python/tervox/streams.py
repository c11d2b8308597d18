"""The three kinds of stream: points, points by job, full-waveform records."""

import ctypes
import os
import threading
import warnings

from ._errors import TervoxError, check
from ._library import library
from .point_batch import BatchBuffers

__all__ = ["PointStream", "JobStream", "FullwaveStream", "announced_jobs"]

_MAX_COUNT = 0xFFFFFFFF
DEFAULT_BATCH = 10000


def _text(value, what):
    """A path, URI or name as the zero-terminated bytes that the library takes."""
    encoded = os.fsencode(value)
    if b"\0" in encoded:
        raise ValueError(f"tervox: {what} holds a null character")
    return encoded


def _names(value, what):
    """Names separated by spaces, given as one text or as a sequence of names."""
    if isinstance(value, (str, bytes)):
        return _text(value, what)
    return _text(" ".join(os.fsdecode(name) for name in value), what)


def _count(value, what):
    count = int(value)
    if not 0 <= count <= _MAX_COUNT:
        raise ValueError(f"tervox: {what} must be between 0 and {_MAX_COUNT}, not {value}")
    return count


class _Stream:
    """An open handle: closed by close(), by the end of a with block, or when collected."""

    _close_function = None
    _cancel_function = None

    def __init__(self):
        self._lib = library()
        self._handle = ctypes.c_void_p()
        # Reads, adds and close take the first lock, so that close never frees a handle under
        # a read; cancel takes only the second, which close takes while it frees the handle.
        self._lock = threading.Lock()
        self._cancel_lock = threading.Lock()

    @property
    def closed(self):
        return not self._handle.value

    def _open_handle(self):
        if self.closed:
            raise ValueError("tervox: the stream is closed")
        return self._handle

    def cancel(self):
        """Asks a read to stop; may be called from another thread while a read blocks.

        The first call ends the stream at a clean point (a file stream's next read then
        fails with "Operation canceled"), a second one wakes a blocked read at once.
        """
        with self._cancel_lock:
            handle = self._handle.value
            if handle:
                # The cancel functions report -1 whatever happened: nothing to check.
                getattr(self._lib, self._cancel_function)(handle)

    def close(self):
        with self._lock, self._cancel_lock:
            handle, self._handle.value = self._handle.value, None
            if handle:
                getattr(self._lib, self._close_function)(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # at interpreter exit the library may already be gone
            pass


class _PointReader(_Stream):
    """What point and job streams share: the reused buffers and the batch iteration."""

    def __init__(self, use_numpy, batch_size):
        super().__init__()
        self._buffers = BatchBuffers(use_numpy)
        self.batch_size = _count(batch_size, "batch_size")

    def batches(self, size=None):
        """Batches of at most `size` points until the end of the stream.

        The last batch may hold no points when it only brings an end of frame.
        """
        size = self.batch_size if size is None else size
        if _count(size, "batch size") == 0:
            raise ValueError("tervox: a batch size of 0 would never reach the end")
        while True:
            batch = self.read(size)
            if len(batch) > 0 or batch.end_of_frame:
                yield batch
            if len(batch) == 0:
                return

    def __iter__(self):
        return self.batches()


class PointStream(_PointReader):
    """The 3D points of a stream file or of a live instrument, read in batches.

    A multiplexed stream of several jobs gives the points of all its jobs in one
    point cloud, mixed: read such a stream with JobStream, which tags every batch
    with its job. Opening a stream file of several jobs warns (a RuntimeWarning);
    a live stream cannot be looked through beforehand, so it does not.

    uri: a path, "file:PATH", "kelm://host:port/current" or "dovy://address:port".
    sync_to_pps: time stamps referenced to the PPS pulses of the stream.
    use_numpy: None to use numpy when it can be imported, False for array.array and lists.
    """

    _close_function = "tervox_point3dstream_close"
    _cancel_function = "tervox_point3dstream_cancel"

    def __init__(self, uri, sync_to_pps=False, *, use_numpy=None, batch_size=DEFAULT_BATCH):
        super().__init__(use_numpy, batch_size)
        self.uri = os.fsdecode(uri)
        check(self._lib, self._lib.tervox_point3dstream_open(_text(uri, "the URI"), int(bool(sync_to_pps)),
                                                              ctypes.byref(self._handle)))
        if not _is_live(self.uri):
            try:
                jobs = announced_jobs(uri)
            except TervoxError:
                jobs = 0  # a damaged file: its reads report the damage
            if jobs > 1:
                warnings.warn(f"tervox: {self.uri} holds {jobs} jobs, which a PointStream mixes into one point "
                              "cloud: read it with JobStream", RuntimeWarning, stacklevel=2)

    def read(self, n=DEFAULT_BATCH):
        """Up to n points; a batch of none only at the end of the stream (or for n = 0)."""
        n = _count(n, "the number of points")
        got, end_of_frame = ctypes.c_uint32(0), ctypes.c_int32(0)
        with self._lock:
            handle = self._open_handle()
            buffers = self._buffers
            buffers.reserve(n)
            check(self._lib, self._lib.tervox_point3dstream_read(
                handle, n, buffers.xyz, buffers.attributes, buffers.times, ctypes.byref(got),
                ctypes.byref(end_of_frame)))
            return buffers.batch(got.value, end_of_frame.value != 0)

    def add_demultiplexer(self, file, packets="", classes=""):
        """Writes the packets of the named types and classes as text lines to `file`.

        packets, classes: names separated by spaces, or sequences of names. The stream's
        header packets are always written; with no names at all nothing is attached.
        """
        with self._lock:
            check(self._lib, self._lib.tervox_point3dstream_add_demultiplexer(
                self._open_handle(), _text(file, "the file name"), _names(packets, "packets"),
                _names(classes, "classes")))

    def add_wave(self, file, write_index=True):
        """Writes the stream's waveform samples to `file` (and an index to file + ".idx")."""
        with self._lock:
            check(self._lib, self._lib.tervox_point3dstream_add_wave(
                self._open_handle(), _text(file, "the file name"), int(bool(write_index))))


def _is_live(uri):
    return uri.startswith(("kelm:", "dovy:"))


def announced_jobs(uri):
    """The number of jobs that a multiplexed stream file announces (0 for a single stream).

    The stream is read for one job of a name that no announcement can carry (an announced
    name ends at its first comma): the data of every job is skipped and only the
    announcements are taken, which costs little more than reading the file's bytes.
    """
    with JobStream(uri, [","]) as survey:
        while len(survey.read(1)) > 0:
            pass
        jobs = 0
        while True:
            try:
                survey.job_name(jobs + 1)
            except TervoxError:
                return jobs
            jobs += 1


class JobStream(_PointReader):
    """The points of a multiplexed stream job by job: every batch holds the points of one job.

    job_names: the jobs to read, numbered 0, 1, ... in this order; empty for every job of
    the stream, numbered in the order the stream announces them.
    """

    _close_function = "tervox_qvsstream_close"
    _cancel_function = "tervox_qvsstream_cancel"

    def __init__(self, uri, job_names=(), sync_to_pps=False, *, use_numpy=None, batch_size=DEFAULT_BATCH):
        super().__init__(use_numpy, batch_size)
        self.uri = os.fsdecode(uri)
        if isinstance(job_names, (str, bytes)):
            job_names = [job_names]
        names = [_text(name, "a job name") for name in job_names]
        if len(names) > 0xFFFF:
            raise ValueError(f"tervox: at most 65535 job names, not {len(names)}")
        name_array = (ctypes.c_char_p * max(len(names), 1))(*names)
        check(self._lib, self._lib.tervox_qvsstream_open(_text(uri, "the URI"), int(bool(sync_to_pps)), len(names),
                                                          name_array, ctypes.byref(self._handle)))

    def read(self, n=DEFAULT_BATCH):
        """Up to n points of one job, tagged with its number in `.job`."""
        n = _count(n, "the number of points")
        got, end_of_frame, job = ctypes.c_uint32(0), ctypes.c_int32(0), ctypes.c_uint16(0)
        with self._lock:
            handle = self._open_handle()
            buffers = self._buffers
            buffers.reserve(n)
            check(self._lib, self._lib.tervox_qvsstream_read(
                handle, n, buffers.xyz, buffers.attributes, buffers.times, ctypes.byref(got),
                ctypes.byref(end_of_frame), ctypes.byref(job)))
            return buffers.batch(got.value, end_of_frame.value != 0, job.value)

    def job_name(self, job):
        """The name of a job number; TervoxError for a number that has none."""
        if not 0 <= int(job) <= 0xFFFF:
            raise TervoxError("request for unknown job number")
        name = ctypes.c_char_p()
        with self._lock:
            check(self._lib, self._lib.tervox_qvsstream_get_jobname(self._open_handle(), int(job),
                                                                     ctypes.byref(name)))
            return name.value.decode("utf-8", errors="replace")


class FullwaveStream(_Stream):
    """A kxt stream driven through the point cloud and the full-waveform echo extraction."""

    _close_function = "tervox_fullwavestream_close"
    _cancel_function = "tervox_fullwavestream_cancel"

    def __init__(self, uri):
        super().__init__()
        self.uri = os.fsdecode(uri)
        check(self._lib, self._lib.tervox_fullwavestream_open(_text(uri, "the URI"), ctypes.byref(self._handle)))

    def read(self, want=1):
        """Reads on until `want` full-waveform records are complete or the stream ends; their count."""
        want = _count(want, "the number of records")
        got = ctypes.c_uint32(0)
        with self._lock:
            check(self._lib, self._lib.tervox_fullwavestream_read(self._open_handle(), want, ctypes.byref(got)))
            return got.value
