"""The library's failures as Python exceptions."""

import ctypes

__all__ = ["TervoxError", "last_error", "check"]


class TervoxError(Exception):
    """A library function failed; the text is the library's own message."""


def last_error(lib):
    """The message of the most recent failure anywhere in the process."""
    size = 1024
    while True:
        text = ctypes.create_string_buffer(size)
        length = ctypes.c_uint32(0)
        if lib.tervox_get_last_error(text, size, ctypes.byref(length)) != 0:
            return "(the library's error message could not be read)"
        # A length of at least the buffer size means the copy was cut short.
        if length.value < size:
            return text.raw[: length.value].decode("utf-8", errors="replace")
        size = length.value + 1


def check(lib, status):
    """Raises TervoxError with the library's message when a function returned -1."""
    if status == -1:
        raise TervoxError(last_error(lib))
    return status
