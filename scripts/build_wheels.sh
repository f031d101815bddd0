#!/usr/bin/env bash
# Builds the self-contained abi3 wheel of quorvel into dist/ and checks it.
#
#   scripts/build_wheels.sh                  the wheel for this machine (x86-64), then its
#                                            Python tests in a fresh venv with only the wheel
#   scripts/build_wheels.sh --arch aarch64   cross-compiles the aarch64 wheel, then runs the
#                                            engine's C++ tests under qemu-user
# JOBS sets the compile jobs (default 2), PYTHON the interpreter for the venvs.
#
# utf8proc, zstd, zlib and libcrypto are linked into the extension from
# Debian's static archives (QUORVEL_STATIC_DEPS, cmake/static_dependencies.cmake); simdjson
# and Abseil, which Debian ships without archives fit for a shared object, are copied into
# the wheel by `auditwheel repair`, which also gives the wheel its manylinux tag.
#
# System packages it installs when missing (as root, else it says what to install):
#   both:    g++ pkg-config patchelf libabsl-dev libsimdjson-dev libutf8proc-dev libzstd-dev
#            zlib1g-dev libssl-dev libgtest-dev
#   aarch64: g++-aarch64-linux-gnu qemu-user, and the arm64 multiarch packages libabsl-dev
#            libutf8proc-dev libzstd-dev zlib1g-dev libssl-dev libgtest-dev libpython3.11-dev
#            libsimdjson14 (after `dpkg --add-architecture arm64`). libsimdjson-dev:arm64
#            cannot sit beside the build machine's own libsimdjson-dev, so its files are
#            unpacked into build/aarch64-simdjson instead of installed.
# Python tools (scikit-build-core, auditwheel, cmake, ninja) go into build/wheel-tools.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

arch=$(uname -m)
while (($#)); do
  case $1 in
    --arch) arch=$2; shift 2 ;;
    *) echo "usage: $0 [--arch x86_64|aarch64]" >&2; exit 2 ;;
  esac
done
case $arch in
  x86_64 | aarch64) ;;
  *) echo "unsupported architecture: $arch" >&2; exit 2 ;;
esac
native=$([[ $arch == "$(uname -m)" ]] && echo yes || echo no)
jobs=${JOBS:-2}
python=${PYTHON:-python3}

as_root() {
  if [[ $(id -u) == 0 ]]; then "$@"
  elif sudo -n true 2>/dev/null; then sudo "$@"
  else echo "Missing system packages. Install them with:  sudo $*" >&2; exit 1
  fi
}

install_packages() {  # package...
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  as_root apt-get update -q >/dev/null || true
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    --no-install-recommends "${missing[@]}"
}

install_packages g++ pkg-config patchelf libabsl-dev libsimdjson-dev libutf8proc-dev \
  libzstd-dev zlib1g-dev libssl-dev libgtest-dev

tools=build/wheel-tools
if [[ ! -x $tools/bin/python ]]; then
  "$python" -m venv "$tools"
fi
"$tools/bin/python" -m pip install -q --upgrade pip >/dev/null
# auditwheel 6.5 and later want patchelf 0.14.5; Debian 12 has 0.14.3.
"$tools/bin/python" -m pip install -q "scikit-build-core>=0.10" "numpy>=2.0" \
  "auditwheel>=6.4,<6.5" "cmake>=3.26" ninja
export PATH="$root/$tools/bin:$PATH"

raw=build/wheel-raw/$arch
rm -rf "$raw"
mkdir -p "$raw" dist
build_args=(-C cmake.define.QUORVEL_STATIC_DEPS=ON)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

if [[ $native == yes ]]; then
  "$tools/bin/python" -m pip wheel -q --no-deps --no-build-isolation -w "$raw" \
    -C "build-dir=build/wheel-$arch" "${build_args[@]}" .
else
  [[ $arch == aarch64 && $(uname -m) == x86_64 ]] || { echo "cannot cross-build $arch here" >&2; exit 2; }
  as_root dpkg --add-architecture arm64
  install_packages g++-aarch64-linux-gnu qemu-user libabsl-dev:arm64 libutf8proc-dev:arm64 \
    libzstd-dev:arm64 zlib1g-dev:arm64 libssl-dev:arm64 libgtest-dev:arm64 \
    libpython3.11-dev:arm64 libsimdjson14:arm64
  simdjson=$root/build/aarch64-simdjson
  if [[ ! -d $simdjson/usr/lib/aarch64-linux-gnu/cmake/simdjson ]]; then
    mkdir -p "$simdjson"
    (cd "$simdjson" && apt-get download -q libsimdjson-dev:arm64 libsimdjson14:arm64 &&
       for deb in ./*.deb; do dpkg-deb -x "$deb" .; done && rm ./*.deb)
  fi
  # One build serves the wheel and the engine's tests. The extension takes Debian's arm64
  # Python headers (the limited API needs nothing else of the target's Python) and NumPy's
  # headers, which are the same on both 64-bit little-endian targets. The platform tag
  # comes from _PYTHON_HOST_PLATFORM.
  build=build/wheel-$arch
  _PYTHON_HOST_PLATFORM=linux-aarch64 "$tools/bin/python" -m pip wheel -q --no-deps \
    --no-build-isolation -w "$raw" -C "build-dir=$build" "${build_args[@]}" \
    -C cmake.args="--toolchain=$root/cmake/aarch64-linux-gnu.cmake" \
    -C cmake.define.QUORVEL_BUILD_TESTS=ON \
    -C cmake.define.simdjson_DIR="$simdjson/usr/lib/aarch64-linux-gnu/cmake/simdjson" \
    -C cmake.define.Python_INCLUDE_DIR=/usr/include/python3.11 \
    -C cmake.define.Python_SOSABI=abi3 .
fi

wheel=$(ls "$raw"/quorvel-*.whl)
rm -f dist/quorvel-*"$arch".whl
# Without the arm64 loader's library path auditwheel cannot find libsimdjson for aarch64.
LD_LIBRARY_PATH=/usr/lib/$arch-linux-gnu auditwheel repair -w dist "$wheel"
wheel=$(ls dist/quorvel-*manylinux*"$arch".whl)
auditwheel show "$wheel"

# Nothing the extension loads may come from outside the wheel but the system libraries of
# the manylinux policy (the C library, libstdc++, libgcc_s).
unpacked=build/wheel-unpacked/$arch
rm -rf "$unpacked"
"$tools/bin/python" -m zipfile -e "$wheel" "$unpacked"
extension=$(ls "$unpacked"/quorvel/quorvel_rs*.so)
file "$extension"
if [[ $native == yes ]]; then
  ldd "$extension"
  if ldd "$extension" | grep -v "$unpacked" | grep -E "absl|simdjson|utf8proc|zstd|libz\.|crypto"; then
    echo "the extension loads libraries from outside the wheel" >&2
    exit 1
  fi
fi

if [[ $native == yes ]]; then
  # A fresh venv holding the wheel and the test requirements, and no build tools; the tests
  # run from a folder where the source tree's python/ is not importable.
  venv=build/wheel-venv
  rm -rf "$venv"
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip >/dev/null
  "$venv/bin/python" -m pip install -q --only-binary=:all: "$wheel[test]"
  export QUORVEL_SHARED=${QUORVEL_SHARED:-$root/../shared}
  cd "$(mktemp -d)"
  "$root/$venv/bin/python" -c "import quorvel, sys; print('testing', quorvel.__file__, 'Unicode', quorvel.unicode_version); sys.exit('/site-packages/' not in quorvel.__file__)"
  time "$root/$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python"
else
  # The engine's tests, each program under qemu-aarch64 (CMAKE_CROSSCOMPILING_EMULATOR),
  # but for the thread pool's fork tests: qemu-user lists its own threads in /proc/self/task
  # and aborts (cpu_exec assertion) in a child forked while other threads run.
  (cd "build/wheel-$arch" &&
     time ctest --output-on-failure -j "$jobs" -E '^PoolForkTest\.' | grep -v -E '^ *Start|Passed')
fi
echo "built $wheel"
