#!/usr/bin/env bash
# Installs the Debian packages a build needs, when any is missing.
#   scripts/install-deps.sh [base|tools|fixtures|m32|aarch64|fuzz|bench|wine|gst|all] ...
# ("all" is every group but fixtures and wine).
set -euo pipefail

need_i386=0
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev)
for group in "${@:-base}"; do
  case "$group" in
    base) ;;
    tools) pkgs+=(libsndfile1-dev libsoxr-dev libcli11-dev) ;;
    fixtures) pkgs+=(espeak-ng sox) ;;
    m32) pkgs+=(g++-multilib) ;;
    # clang cross-compiles against the Arm libraries; Debian's g++ cross
    # driver is not used, as it cannot be installed beside g++-multilib.
    aarch64) pkgs+=(clang qemu-user binutils-aarch64-linux-gnu libc6-dev-arm64-cross libgcc-12-dev-arm64-cross
                    libstdc++-12-dev-arm64-cross) ;;
    fuzz) pkgs+=(clang libclang-rt-dev) ;;
    bench) pkgs+=(libbenchmark-dev libcodec2-dev) ;;
    wine) pkgs+=(g++-mingw-w64-i686 wine wine32:i386); need_i386=1 ;;
    gst) pkgs+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
                gstreamer1.0-plugins-good sox) ;;
    all) pkgs+=(libsndfile1-dev libsoxr-dev libcli11-dev g++-multilib clang libclang-rt-dev libbenchmark-dev libcodec2-dev
                qemu-user binutils-aarch64-linux-gnu libc6-dev-arm64-cross libgcc-12-dev-arm64-cross
                libstdc++-12-dev-arm64-cross) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 1 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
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
