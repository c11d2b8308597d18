#!/usr/bin/env bash
# Builds the library, makes a sample scan with the simulator and reads its points
# through the C interface: ./scripts/demo.sh [points.csv]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure_packages.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tervox-sim read_points library_info
sample=build/release/sample.qvs
build/release/examples/library_info
build/release/tools/tervox-sim "$sample"
build/release/examples/read_points "$sample" ${1:+--csv "$1"}
