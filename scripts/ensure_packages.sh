#!/usr/bin/env bash
# Installs the Debian packages that building and testing tervox need, when any is missing
# (Dask for Debian's /usr/bin/python3: the batch command's tests).
set -euo pipefail
"$(dirname "$0")/apt_install.sh" build-essential cmake ninja-build pkg-config libboost-dev libboost-system-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libsleef-dev python3 python3-dask python3-distributed
