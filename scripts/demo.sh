#!/usr/bin/env bash
# Builds the library, makes a sample scan with the simulator and reads its points
# through the C interface: ./scripts/demo.sh [points.csv]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure_packages.sh
cmake --preset release >/dev/null
cmake --build --preset release
sample=build/release/sample.qvs
if [ -x build/release/tools/tervox-sim ]; then
  build/release/tools/tervox-sim "$sample"
fi
if [ -x build/release/examples/read_points ] && [ -f "$sample" ]; then
  build/release/examples/read_points "$sample" ${1:+--csv "$1"}
else
  build/release/examples/library_info
fi
