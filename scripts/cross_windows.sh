#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL tervox-mt.dll, the tools, the C examples and
# the tests with mingw-w64, installs what a Windows user gets into <build-folder>-install
# and zips it (<build-folder>/package/tervox-<version>-windows-x86.zip); with --test
# also runs the tests under wine (the check of that install among them). --64 does
# the same for 64-bit Windows (x86_64, into build/windows64, tested under wine64):
# ./scripts/cross_windows.sh [--test] [--64] [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=0
bits=32
out=""
for argument in "$@"; do
  case "$argument" in
    --test) run_tests=1 ;;
    --64) bits=64 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    -*) echo "cross_windows.sh: unknown option $argument" >&2; exit 2 ;;
    *) out="$argument" ;;
  esac
done

sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

if [ "$bits" -eq 64 ]; then
  out=${out:-build/windows64}; compiler=g++-mingw-w64-x86-64-posix; toolchain=cmake/toolchain-mingw64.cmake
else
  out=${out:-build/windows}; compiler=g++-mingw-w64-i686-posix; toolchain=cmake/toolchain-mingw32.cmake
fi

scripts/ensure_packages.sh
# The compiler, and GoogleTest's sources, which the cross build compiles itself.
scripts/apt_install.sh "$compiler" googletest
if [ "$run_tests" -eq 1 ] && [ "$bits" -eq 64 ]; then
  scripts/apt_install.sh wine wine64
fi
# wine runs the 32-bit programs; Debian has its 32-bit half only for the i386 architecture.
if [ "$run_tests" -eq 1 ] && [ "$bits" -eq 32 ] && ! { installed wine && installed wine32:i386; }; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  # The lists must be read again for the architecture just added.
  $sudo apt-get -o DPkg::Lock::Timeout=300 update
  $sudo apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends wine wine32
fi

# Google Benchmark has no mingw build; everything else is built.
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DTERVOX_BUILD_BENCHMARKS=OFF -DTERVOX_BUILD_TESTS=ON -DTERVOX_BUILD_TOOLS=ON
cmake --build "$out"
echo "built $out/src/tervox-mt.dll"
rm -rf "$out-install"
cmake --install "$out" --prefix "$out-install" >/dev/null
echo "installed the DLL, its import library and .def, the header, the tools, the CMake package and the licences into $out-install"
(cd "$out" && cpack -G ZIP --config CPackConfig.cmake -B package >/dev/null)
echo "zipped that install: $(ls "$out"/package/*.zip)"

if [ "$run_tests" -eq 1 ]; then
  export WINEDEBUG=-all
  # The first start of wine makes its prefix, which takes a while: done once here,
  # not inside the first test's time limit.
  if [ "$bits" -eq 64 ]; then scripts/wine64.sh wineboot --init >/dev/null 2>&1 || true
  else wineboot --init >/dev/null 2>&1 || true; fi
  ctest --test-dir "$out" -j 8 --timeout 120 --output-on-failure
fi
