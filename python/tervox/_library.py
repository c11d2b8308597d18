"""Finding and loading the shared library, and the C prototypes of its functions."""

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path

from ._package import installed_library

__all__ = ["LibraryNotFoundError", "PointAttributes", "load_library", "library"]

if sys.platform.startswith("win") or sys.platform == "cygwin":
    LIBRARY_FILE = "tervox-mt.dll"
elif sys.platform == "darwin":
    LIBRARY_FILE = "libtervox-mt.dylib"
else:
    LIBRARY_FILE = "libtervox-mt.so"

ENVIRONMENT_VARIABLE = "TERVOX_LIBRARY"


class LibraryNotFoundError(ImportError):
    """The shared library could not be found or loaded."""


class PointAttributes(ctypes.Structure):
    """One point's attribute record; 16 bytes, no padding."""

    _fields_ = [
        ("amplitude", ctypes.c_float),
        ("reflectance", ctypes.c_float),
        ("deviation", ctypes.c_int16),
        ("flags", ctypes.c_uint16),
        ("temperature", ctypes.c_float),
    ]


assert ctypes.sizeof(PointAttributes) == 16

_u16p = ctypes.POINTER(ctypes.c_uint16)
_u32p = ctypes.POINTER(ctypes.c_uint32)
_i32p = ctypes.POINTER(ctypes.c_int32)
_textp = ctypes.POINTER(ctypes.c_char_p)
_handlep = ctypes.POINTER(ctypes.c_void_p)
_floatp = ctypes.POINTER(ctypes.c_float)
_attrp = ctypes.POINTER(PointAttributes)
_u64p = ctypes.POINTER(ctypes.c_uint64)
_int = ctypes.c_int
_handle = ctypes.c_void_p

# name: argument types; every function returns int (0, or -1 on failure).
_PROTOTYPES = {
    "tervox_get_library_version": [_u16p, _u16p, _u16p],
    "tervox_get_library_info": [_textp, _textp],
    "tervox_get_last_error": [ctypes.c_char_p, ctypes.c_uint32, _u32p],
    "tervox_point3dstream_open": [ctypes.c_char_p, _int, _handlep],
    "tervox_point3dstream_read": [_handle, ctypes.c_uint32, _floatp, _attrp, _u64p, _u32p, _i32p],
    "tervox_point3dstream_cancel": [_handle],
    "tervox_point3dstream_close": [_handle],
    "tervox_point3dstream_add_demultiplexer": [_handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p],
    "tervox_point3dstream_add_wave": [_handle, ctypes.c_char_p, _int],
    "tervox_fullwavestream_open": [ctypes.c_char_p, _handlep],
    "tervox_fullwavestream_read": [_handle, ctypes.c_uint32, _u32p],
    "tervox_fullwavestream_cancel": [_handle],
    "tervox_fullwavestream_close": [_handle],
    "tervox_qvsstream_open": [ctypes.c_char_p, _int, ctypes.c_uint16, _textp, _handlep],
    "tervox_qvsstream_read": [_handle, ctypes.c_uint32, _floatp, _attrp, _u64p, _u32p, _i32p, _u16p],
    "tervox_qvsstream_get_jobname": [_handle, ctypes.c_uint16, _textp],
    "tervox_qvsstream_cancel": [_handle],
    "tervox_qvsstream_close": [_handle],
}


def _package_candidates():
    """Places beside the package and in the source tree's build folders."""
    package = Path(__file__).resolve().parent
    source_tree = package.parent.parent
    yield package / LIBRARY_FILE
    yield package.parent / LIBRARY_FILE
    for build in ("release", "debug", "windows"):
        yield source_tree / "build" / build / "src" / LIBRARY_FILE


def _open(path):
    # The library's functions are cdecl on Windows too, hence CDLL.
    library = ctypes.CDLL(str(path))
    for name, argtypes in _PROTOTYPES.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = ctypes.c_int
    return library


def _load_named(path, source):
    try:
        return _open(path)
    except (OSError, AttributeError) as error:
        raise LibraryNotFoundError(f"tervox: cannot load {LIBRARY_FILE} from {path} ({source}): {error}") from error


def _search():
    tried = []
    installed = installed_library()
    if installed:
        if Path(installed).is_file():
            return _load_named(installed, "the library the package was installed with")
        tried.append(f"{installed} (installed with the package)")
    for candidate in _package_candidates():
        if candidate.is_file():
            return _load_named(candidate, "found beside the package")
        tried.append(str(candidate))
    found = ctypes.util.find_library("tervox-mt")
    for name in ([found] if found else []) + [LIBRARY_FILE]:
        try:
            return _open(name)
        except (OSError, AttributeError):
            tried.append(f"{name} (system loader)")
    raise LibraryNotFoundError(
        f"tervox: cannot find the shared library {LIBRARY_FILE}; set {ENVIRONMENT_VARIABLE} to its path "
        f"or call tervox.load_library(path). Tried: " + ", ".join(tried))


_lock = threading.Lock()
_loaded = None


def load_library(path=None):
    """Loads the shared library and makes it the one the streams use.

    Looked for in this order: `path`, the file named by TERVOX_LIBRARY, the library the
    package was installed with (pip or cmake --install), beside the package and in the
    source tree's build folders, then through the system loader.
    Raises LibraryNotFoundError (an ImportError) when none loads; a failed explicit
    path or TERVOX_LIBRARY is an error of its own, not a reason to look elsewhere.
    """
    global _loaded
    with _lock:
        if path is not None:
            _loaded = _load_named(os.fspath(path), "the path given")
        elif _loaded is None:
            from_environment = os.environ.get(ENVIRONMENT_VARIABLE)
            if from_environment:
                _loaded = _load_named(from_environment, ENVIRONMENT_VARIABLE)
            else:
                _loaded = _search()
        return _loaded


def library():
    """The loaded library, loading it on first use."""
    return _loaded if _loaded is not None else load_library()
