#!/bin/sh
# wine for the 64-bit Windows build, in a 64-bit prefix of its own: a prefix that a
# wine without its 64-bit half made runs no 64-bit program. TERVOX_WINE64_PREFIX
# names another. The 64-bit toolchain file runs the tests through this script.
export WINEPREFIX="${TERVOX_WINE64_PREFIX:-$HOME/.wine-tervox64}"
export WINEARCH=win64
exec wine "$@"
