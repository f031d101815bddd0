#!/usr/bin/env bash
# Installs everything quorvel needs on a fresh Debian/Ubuntu machine: the system libraries
# (as -dev packages), then a virtual environment in .venv holding quorvel with its test
# extras. Safe to run again: it installs only what is missing and rebuilds incrementally.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ pkg-config libabsl-dev libsimdjson-dev libutf8proc-dev
          libgtest-dev zlib1g-dev libzstd-dev libssl-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  install=(apt-get install -y -q --no-install-recommends "${missing[@]}")
  if [[ $(id -u) == 0 ]]; then
    apt-get update -q >/dev/null || true
    DEBIAN_FRONTEND=noninteractive "${install[@]}"
  elif sudo -n true 2>/dev/null; then
    sudo apt-get update -q >/dev/null || true
    sudo DEBIAN_FRONTEND=noninteractive "${install[@]}"
  else
    echo "Missing system packages. Install them with:" >&2
    echo "  sudo ${install[*]}" >&2
    exit 1
  fi
fi

python=${PYTHON:-python3}
if [[ ! -x .venv/bin/python ]]; then
  # Reuse what the machine already has installed (numpy, build tools) where it fits.
  "$python" -m venv --system-site-packages .venv
fi
.venv/bin/python -m pip install -q --upgrade pip >/dev/null
.venv/bin/python -m pip install -q ".[test]"
