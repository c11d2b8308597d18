#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL tervox-mt.dll and the C examples with mingw-w64:
# ./scripts/cross_windows.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/windows}"
scripts/ensure_packages.sh
if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y --no-install-recommends g++-mingw-w64-i686-posix
fi
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTERVOX_BUILD_TESTS=OFF -DTERVOX_BUILD_BENCHMARKS=OFF -DTERVOX_BUILD_TOOLS=OFF
cmake --build "$out" --target tervox-mt
echo "built $out/src/tervox-mt.dll"
