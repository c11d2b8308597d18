#!/usr/bin/env bash
# Installs the Debian packages that building tervox needs, when any is missing.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config libboost-dev libboost-system-dev
          libgtest-dev libgmock-dev libbenchmark-dev python3)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
