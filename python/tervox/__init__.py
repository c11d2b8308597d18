"""tervox: laser scanner measurement streams as 3D points, from Python.

A thin layer over the shared library libtervox-mt.so (tervox-mt.dll on Windows),
loaded on first use: see load_library for where it is looked for.

    import tervox
    with tervox.PointStream("scan.qvs") as stream:
        for batch in stream:
            print(len(batch), batch.xyz[:1], batch.end_of_frame)

Reads return numpy arrays when numpy can be imported, array.array and lists otherwise.
"""

from . import flags
from ._errors import TervoxError
from ._library import LibraryNotFoundError, load_library
from ._package import package_version
from ._version import library_info, library_version
from .point_batch import PointBatch, numpy_available
from .streams import FullwaveStream, JobStream, PointStream, announced_jobs

__version__ = package_version()

__all__ = [
    "TervoxError", "LibraryNotFoundError", "load_library", "library_version", "library_info",
    "PointStream", "JobStream", "FullwaveStream", "announced_jobs", "PointBatch", "numpy_available", "flags",
]
