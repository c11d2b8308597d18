#!/usr/bin/env bash
# Builds everything and runs all tests: ./scripts/test.sh [release|debug|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
scripts/ensure_packages.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
