#!/usr/bin/env bash
# Installs the Debian packages that building tervox needs, when any is missing.
set -euo pipefail
"$(dirname "$0")/apt_install.sh" build-essential cmake ninja-build pkg-config libboost-dev libboost-system-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libsleef-dev python3
