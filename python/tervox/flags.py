"""The bits of a point's `flags` field.

Every helper takes one flags value (an int), a numpy array of them (and then
returns an array), or any other sequence of them (and then returns a list).

    bits 0-1 and 4  echo position: 0 single, 1 first, 2 interior, 3 last, bit 4 alone none
    bit 2           echo flag 0
    bit 3           echo flag 2
    bit 5           software echo
    bit 6           PPS locked (only in PPS-synchronised streams)
    bit 7           time stamp referenced to the PPS pulses
    bits 8-9        mirror facet, modulo 4
"""

__all__ = [
    "SINGLE", "FIRST", "INTERIOR", "LAST", "NONE",
    "echo_position", "facet", "echo_flag0", "echo_flag2", "software_echo", "pps_locked", "pps_time",
]

# Echo positions as echo_position() returns them.
SINGLE, FIRST, INTERIOR, LAST, NONE = 0, 1, 2, 3, 4

# The bits as the C header's TERVOX_FLAG_ macros name them (a test compares the two).
ECHO_POSITION_MASK = 0x0003
ECHO_FLAG0_BIT = 0x0004
ECHO_FLAG2_BIT = 0x0008
NONE_BIT = 0x0010
SOFTWARE_ECHO_BIT = 0x0020
PPS_LOCKED_BIT = 0x0040
PPS_TIME_BIT = 0x0080
FACET_MASK = 0x0300
FACET_SHIFT = 8


def _elementwise(function):
    def apply(flags):
        if isinstance(flags, int) or hasattr(flags, "__array_ufunc__"):
            return function(flags)
        return [function(f) for f in flags]

    apply.__name__ = function.__name__
    apply.__doc__ = function.__doc__
    return apply


@_elementwise
def echo_position(flags):
    """SINGLE, FIRST, INTERIOR, LAST or NONE (bit 4 becomes 4)."""
    return (flags & ECHO_POSITION_MASK) | ((flags & NONE_BIT) >> 2)


@_elementwise
def facet(flags):
    """The mirror facet modulo 4."""
    return (flags & FACET_MASK) >> FACET_SHIFT


def _bit(mask, doc):
    def test(flags):
        return (flags & mask) != 0

    test.__doc__ = doc
    return test


echo_flag0 = _elementwise(_bit(ECHO_FLAG0_BIT, "True where the echo's flag 0 is set."))
echo_flag2 = _elementwise(_bit(ECHO_FLAG2_BIT, "True where the echo's flag 2 is set."))
software_echo = _elementwise(_bit(SOFTWARE_ECHO_BIT, "True where the echo was found by software."))
pps_locked = _elementwise(_bit(PPS_LOCKED_BIT, "True where the time was locked to the PPS pulses."))
pps_time = _elementwise(_bit(PPS_TIME_BIT, "True where the time stamp is referenced to the PPS pulses."))
for _name in ("echo_flag0", "echo_flag2", "software_echo", "pps_locked", "pps_time"):
    globals()[_name].__name__ = _name
del _name
