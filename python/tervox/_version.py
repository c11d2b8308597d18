"""What the library says about itself."""

import ctypes

from ._library import library

__all__ = ["library_version", "library_info"]


def library_version():
    """(major, minor, build) of the loaded library."""
    major, minor, build = ctypes.c_uint16(), ctypes.c_uint16(), ctypes.c_uint16()
    library().tervox_get_library_version(ctypes.byref(major), ctypes.byref(minor), ctypes.byref(build))
    return major.value, minor.value, build.value


def library_info():
    """(build version, build tag) texts of the loaded library."""
    version, tag = ctypes.c_char_p(), ctypes.c_char_p()
    library().tervox_get_library_info(ctypes.byref(version), ctypes.byref(tag))
    return version.value.decode("ascii", errors="replace"), tag.value.decode("ascii", errors="replace")
