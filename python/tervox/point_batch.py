"""A batch of points as a read returns it, and the buffers that reads fill."""

import ctypes
from array import array

from . import flags as _flags
from ._library import PointAttributes

try:
    import numpy as _numpy
except ImportError:  # the module works without numpy, with array.array and lists
    _numpy = None

__all__ = ["PointBatch", "numpy_available"]


def numpy_available():
    return _numpy is not None


class PointBatch:
    """The points of one read.

    xyz: n x 3 coordinates in metres (numpy float32 array, or a list of (x, y, z) tuples);
    amplitude, reflectance, deviation, flags, temperature, time_ns: one value per point
    (numpy arrays, or array.array). end_of_frame: a frame ended with this batch.
    job: the job number of a job stream's batch, None for a point stream.
    """

    __slots__ = ("xyz", "amplitude", "reflectance", "deviation", "flags", "temperature", "time_ns",
                 "end_of_frame", "job")

    def __init__(self, xyz, amplitude, reflectance, deviation, flags, temperature, time_ns, end_of_frame, job=None):
        self.xyz = xyz
        self.amplitude = amplitude
        self.reflectance = reflectance
        self.deviation = deviation
        self.flags = flags
        self.temperature = temperature
        self.time_ns = time_ns
        self.end_of_frame = end_of_frame
        self.job = job

    def __len__(self):
        return len(self.time_ns)

    @property
    def echo_position(self):
        return _flags.echo_position(self.flags)

    @property
    def facet(self):
        return _flags.facet(self.flags)

    @property
    def pps_locked(self):
        return _flags.pps_locked(self.flags)

    @property
    def pps_time(self):
        return _flags.pps_time(self.flags)

    def __repr__(self):
        job = "" if self.job is None else f", job={self.job}"
        return f"<PointBatch of {len(self)} points{job}, end_of_frame={self.end_of_frame}>"


if _numpy is not None:
    _ATTRIBUTES_DTYPE = _numpy.dtype([("amplitude", "=f4"), ("reflectance", "=f4"), ("deviation", "=i2"),
                                      ("flags", "=u2"), ("temperature", "=f4")])
    assert _ATTRIBUTES_DTYPE.itemsize == ctypes.sizeof(PointAttributes)


class BatchBuffers:
    """The arrays that the library writes into: allocated once, grown only for a larger read.

    A batch gets copies of the points, so the next read may reuse the buffers.
    """

    def __init__(self, use_numpy=None):
        if use_numpy and _numpy is None:
            raise ImportError("tervox: use_numpy=True but numpy cannot be imported")
        self.use_numpy = _numpy is not None if use_numpy is None else bool(use_numpy)
        self.capacity = -1
        self._reserve(0)

    def reserve(self, count):
        if count > self.capacity:
            self._reserve(count)

    def _reserve(self, count):
        # Never zero-length: a zero-length ctypes array has no address to pass.
        self.capacity = count
        size = max(count, 1)
        self.xyz = (ctypes.c_float * (3 * size))()
        self.attributes = (PointAttributes * size)()
        self.times = (ctypes.c_uint64 * size)()

    def batch(self, count, end_of_frame, job=None):
        if self.use_numpy:
            return self._numpy_batch(count, end_of_frame, job)
        return self._python_batch(count, end_of_frame, job)

    def _numpy_batch(self, count, end_of_frame, job):
        np = _numpy
        xyz = np.frombuffer(self.xyz, dtype=np.float32, count=3 * count).reshape(count, 3).copy()
        attributes = np.frombuffer(self.attributes, dtype=_ATTRIBUTES_DTYPE, count=count)
        times = np.frombuffer(self.times, dtype=np.uint64, count=count).copy()
        return PointBatch(xyz, attributes["amplitude"].copy(), attributes["reflectance"].copy(),
                          attributes["deviation"].copy(), attributes["flags"].copy(),
                          attributes["temperature"].copy(), times, end_of_frame, job)

    def _python_batch(self, count, end_of_frame, job):
        coordinates = _typed("f", self.xyz, 12 * count)
        xyz = list(zip(coordinates[0::3], coordinates[1::3], coordinates[2::3]))
        # Each 16-byte record holds 4 floats, or 8 16-bit words: deviation and flags are words 4 and 5.
        floats = _typed("f", self.attributes, 16 * count)
        signed_words = _typed("h", self.attributes, 16 * count)
        words = _typed("H", self.attributes, 16 * count)
        times = _typed("Q", self.times, 8 * count)
        return PointBatch(xyz, floats[0::4], floats[1::4], signed_words[4::8], words[5::8], floats[3::4], times,
                          end_of_frame, job)


def _typed(code, buffer, size):
    values = array(code)
    values.frombytes(memoryview(buffer).cast("B")[:size])
    return values
