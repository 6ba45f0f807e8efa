#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages a build needs, when any is missing.
#   scripts/install-deps.sh [base|tools|python|fixtures|m32|clang|aarch64|cortex-m4|fuzz|bench|wine|gst|network|web|package|all] ...
# ("all" is every group but fixtures, wine, network, web and cortex-m4).
set -euo pipefail

need_i386=0
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev)
for group in "${@:-base}"; do
  case "$group" in
    base) ;;
    tools) pkgs+=(libsndfile1-dev libsoxr-dev libcli11-dev nlohmann-json3-dev libcairo2-dev libpng-dev libfontconfig-dev libxml2-utils poppler-utils man-db) ;;
    # python3-dask and python3-distributed: nb57.batch and its cluster tests.
    python) pkgs+=(python3-dev python3-numpy python3-pybind11 pybind11-dev python3-pytest python3-venv python3-pip
                   python3-setuptools python3-build libsoxr-dev sox python3-dask python3-distributed) ;;
    fixtures) pkgs+=(espeak-ng sox) ;;
    package) pkgs+=(dpkg-dev debhelper dh-python pybuild-plugin-pyproject python3-build python3-installer lintian binutils man-db) ;;
    m32) pkgs+=(g++-multilib) ;;
    clang) pkgs+=(clang) ;;
    # clang cross-compiles against the Arm libraries; Debian's g++ cross
    # driver is not used, as it cannot be installed beside g++-multilib.
    aarch64) pkgs+=(clang qemu-user binutils-aarch64-linux-gnu libc6-dev-arm64-cross libgcc-12-dev-arm64-cross
                    libstdc++-12-dev-arm64-cross) ;;
    # The microcontroller build and the emulator its test images run on.
    cortex-m4) pkgs+=(gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm
                      python3) ;;
    fuzz) pkgs+=(clang libclang-rt-dev) ;;
    bench) pkgs+=(libbenchmark-dev libcodec2-dev codec2 sox python3) ;;
    wine) pkgs+=(g++-mingw-w64-i686 wine wine32:i386); need_i386=1 ;;
    gst) pkgs+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
                gstreamer1.0-plugins-good sox) ;;
    # The RTP test across network namespaces: tap devices through vde
    # switches, wirefilter for delay and jitter, nftables for loss; Opus for
    # the latency comparison.
    network) pkgs+=(iproute2 iputils-ping nftables vde2 gstreamer1.0-plugins-good gstreamer1.0-plugins-base sox) ;;
    # The WebAssembly build (emcc runs its optimiser passes on Node with
    # acorn) and its tests: Node's test runner, npm for playwright-core, and
    # the Chromium it drives.
    web) pkgs+=(emscripten node-acorn nodejs npm chromium) ;;
    all) pkgs+=(libsndfile1-dev libsoxr-dev libcli11-dev nlohmann-json3-dev libcairo2-dev libpng-dev libfontconfig-dev libxml2-utils poppler-utils python3-dev
                python3-numpy python3-pybind11 pybind11-dev python3-pytest python3-venv python3-pip python3-setuptools
                python3-build python3-dask python3-distributed g++-multilib clang libclang-rt-dev libbenchmark-dev libcodec2-dev codec2 sox man-db dpkg-dev binutils
                qemu-user binutils-aarch64-linux-gnu libc6-dev-arm64-cross libgcc-12-dev-arm64-cross
                libstdc++-12-dev-arm64-cross) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 1 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  # A Node installed from elsewhere (with its own npm) serves as well.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ "$need_i386" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
# Wine is installed with its recommended libraries, as it is tested here.
plain=()
with_recommends=()
for p in "${missing[@]}"; do
  case "$p" in
    wine|wine32:i386) with_recommends+=("$p") ;;
    *) plain+=("$p") ;;
  esac
done
[ ${#plain[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${plain[@]}"
[ ${#with_recommends[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${with_recommends[@]}"
