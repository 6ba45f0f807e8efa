#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian package:
#   tests/install/deb_test.sh [--install] PACKAGE_BUILD_DIR REFERENCE_BUILD_DIR
# checks the one nb57_*.deb that `cpack --preset package` left in
# PACKAGE_BUILD_DIR: its control fields (dependencies on libsndfile and
# libsoxr found from the binaries), its contents (tool, libraries, plug-in,
# headers, package files, manual page where a Debian system expects them,
# nothing else), and that the tool unpacked from it encodes and decodes a
# fixture bit for bit as REFERENCE_BUILD_DIR's own nb57.
# When the build made the GStreamer plug-in's package, gstreamer1.0-nb57_*.deb,
# its dependencies (nb57, GStreamer) and contents are checked too.
# With --install it then installs the package(s) with dpkg -i, runs
# /usr/bin/nb57, the README's C example built against the system's
# pkg-config file and a gst-launch-1.0 pipeline with nb57dec, and purges the
# packages again (also on failure). It refuses to touch a system that has a
# package named nb57 or gstreamer1.0-nb57 installed already.
set -euo pipefail
install=0
if [ "${1:-}" = "--install" ]; then
  install=1
  shift
fi
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
package_build=${1:?usage: deb_test.sh [--install] PACKAGE_BUILD_DIR REFERENCE_BUILD_DIR}
reference_tool="${2:?usage: deb_test.sh [--install] PACKAGE_BUILD_DIR REFERENCE_BUILD_DIR}/tools/nb57"
[ -x "$reference_tool" ] || { echo "deb test: no $reference_tool" >&2; exit 1; }

shopt -s nullglob
debs=("$package_build"/nb57_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "deb test: expected one nb57_*.deb in $package_build, found ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}

work=$(mktemp -d)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
installed_here=0
cleanup() {
  if [ "$installed_here" = 1 ]; then
    $sudo dpkg --purge gstreamer1.0-nb57 nb57 >/dev/null || echo "deb test: could not remove the nb57 packages" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
unset NB57_PLUGIN LD_LIBRARY_PATH PKG_CONFIG_PATH
failures=0
fail() { echo "deb test: FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "deb test: ok: $*"; }

version=$(sed -n 's/^project(nb57 VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
lib="usr/lib/$multiarch"

# ---- control fields --------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = nb57 ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
depends=$(field Depends)
for dep in libsndfile1 libsoxr0 libc6 libstdc++6; do
  names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
  grep -qxF "$dep" <<<"$names" || fail "Depends lacks $dep: $depends"
done
if grep -q -- '-dev' <<<"$depends"; then fail "Depends names a -dev package: $depends"; fi
[ "$failures" -eq 0 ] && ok "control: nb57 $version $arch, Depends: $depends"

# ---- contents --------------------------------------------------------------------
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||; s|/$||' | sort >"$work/contents"
expected=(
  usr/bin/nb57
  "$lib/libnb57.so.$version" "$lib/libnb57.so.${version%%.*}" "$lib/libnb57.so"
  "$lib/libzeph32.so.$version" "$lib/libzeph32.so.0" "$lib/libzeph32.so"
  "$lib/nb57/libnb57_provider.so"
  usr/include/nb57/codec.h usr/include/nb57/probe.h usr/include/nb57/frame.h usr/include/nb57/host.h
  usr/include/nb57/provider_abi.h usr/include/nb57/stream_decoder.h usr/include/nb57/version.h
  "$lib/pkgconfig/nb57.pc" "$lib/pkgconfig/nb57-host.pc"
  "$lib/cmake/nb57/nb57Config.cmake" "$lib/cmake/nb57/nb57ConfigVersion.cmake" "$lib/cmake/nb57/nb57Targets.cmake"
  usr/share/man/man1/nb57.1.gz
)
for f in "${expected[@]}"; do
  grep -qxF "$f" "$work/contents" || fail "the package lacks /$f"
done
# Every file is one of those, the build-type part of the CMake targets, or a folder.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort >"$work/files"
extra=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") "$work/files" | grep -vx "$lib/cmake/nb57/nb57Targets-[a-z]*\.cmake" || true)
[ -z "$extra" ] || fail "the package also holds: $extra"
[ "$failures" -eq 0 ] && ok "contents: $(wc -l <"$work/files") files, each where expected"

# ---- the unpacked tree -------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
[ "$(readelf -d "$root/usr/bin/nb57" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')" = "\$ORIGIN/../lib/$multiarch" ] ||
  fail "/usr/bin/nb57's RUNPATH: $(readelf -d "$root/usr/bin/nb57" | grep -E 'RUNPATH|RPATH' || echo none)"
for f in usr/bin/nb57 "$lib/libnb57.so.$version" "$lib/libzeph32.so.0" "$lib/nb57/libnb57_provider.so"; do
  sections=$(readelf -S "$root/$f")
  if grep -q '\.symtab' <<<"$sections"; then fail "not stripped: /$f"; fi
done
grep -qx 'prefix=/usr' "$root/$lib/pkgconfig/nb57.pc" || fail "nb57.pc: $(head -1 "$root/$lib/pkgconfig/nb57.pc")"

fixture="$source_dir/tests/data/speech_low.raw"
"$reference_tool" -q encode "$fixture" "$work/reference.n57"
"$reference_tool" -q decode "$work/reference.n57" "$work/reference.wav"
# compare TOOL NAME WHAT: encodes and decodes the fixture with TOOL into
# NAME.n57 and NAME.wav, and compares them with the reference's.
compare() {
  local tool=$1 name=$2 what=$3
  "$tool" -q encode "$fixture" "$work/$name.n57" && "$tool" -q decode "$work/$name.n57" "$work/$name.wav" ||
    { fail "$what: nb57 encode/decode failed"; return; }
  if cmp -s "$work/reference.n57" "$work/$name.n57" && cmp -s "$work/reference.wav" "$work/$name.wav"; then
    ok "$what: encodes and decodes $(basename "$fixture") bit for bit as the build tree's nb57"
  else
    fail "$what: the outputs differ from the build tree's nb57"
  fi
}
compare "$root/usr/bin/nb57" unpacked "the unpacked package's nb57"

# ---- the GStreamer plug-in's package, when the build made one --------------------------
gst_debs=("$package_build"/gstreamer1.0-nb57_*.deb)
gst_deb=""
if [ ${#gst_debs[@]} -gt 1 ]; then
  fail "more than one gstreamer1.0-nb57_*.deb in $package_build"
elif [ ${#gst_debs[@]} -eq 1 ]; then
  gst_deb=${gst_debs[0]}
  [ "$(dpkg-deb -f "$gst_deb" Version)" = "$version" ] || fail "gstreamer1.0-nb57's Version: $(dpkg-deb -f "$gst_deb" Version)"
  gst_depends=$(dpkg-deb -f "$gst_deb" Depends)
  for dep in "nb57 (= $version)" "libgstreamer1.0-0" "libgstreamer-plugins-base1.0-0"; do
    grep -qF "$dep" <<<"$gst_depends" || fail "gstreamer1.0-nb57's Depends lacks $dep: $gst_depends"
  done
  gst_files=$(dpkg-deb -c "$gst_deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||')
  [ "$gst_files" = "$lib/gstreamer-1.0/libgstnb57.so" ] || fail "gstreamer1.0-nb57 holds: $gst_files"
  # The codec's package must not need GStreamer.
  if grep -q gstreamer <<<"$depends"; then fail "nb57 depends on GStreamer: $depends"; fi
  [ "$failures" -eq 0 ] && ok "gstreamer1.0-nb57: /$gst_files, Depends: $gst_depends"
fi

# ---- installed on this machine ---------------------------------------------------------
if [ "$install" = 1 ]; then
  for p in nb57 gstreamer1.0-nb57; do
    if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" == *"ok installed"* ]]; then
      echo "deb test: a package $p is installed already; not touching it" >&2
      exit 1
    fi
  done
  installed_here=1
  $sudo dpkg -i "$deb" $gst_deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; exit 1; }
  [ "$(command -v nb57)" = /usr/bin/nb57 ] || fail "nb57 on PATH is '$(command -v nb57)'"
  /usr/bin/nb57 --version >"$work/version.out" || true
  grep -qx "nb57 $version" "$work/version.out" || fail "/usr/bin/nb57 --version: $(cat "$work/version.out")"
  compare /usr/bin/nb57 installed "the installed /usr/bin/nb57"

  # The README's example against the system's pkg-config file, run without
  # any library path: the package's ldconfig trigger made libnb57 known.
  awk '/^## Using the codec library/ { s = 1 } s && /^```c$/ { c = 1; next } c && /^```$/ { exit } c { print }' \
    "$source_dir/README.md" >"$work/example.c"
  [ "$(pkg-config --modversion nb57)" = "$version" ] || fail "pkg-config --modversion nb57: $(pkg-config --modversion nb57)"
  # shellcheck disable=SC2046
  if cc -std=c11 -Wall -Werror "$work/example.c" -o "$work/example" $(pkg-config --cflags --libs nb57) &&
     "$work/example" >"$work/example.out" && grep -qx "libnb57 $version, headers $version" "$work/example.out"; then
    ok "the README example builds with the system's pkg-config nb57 and runs"
  else
    fail "the README example against the installed package"
  fi

  if [ -n "$gst_deb" ]; then
    # GStreamer finds the installed elements in its own plug-in folder; the
    # decoder's samples are the tool's.
    "$reference_tool" -q decode --raw "$work/reference.n57" "$work/reference.raw"
    if GST_REGISTRY_1_0="$work/registry.bin" gst-launch-1.0 -q filesrc location="$work/reference.n57" \
         ! "audio/x-nb57,rate=8000,channels=1" ! nb57dec ! filesink location="$work/gst.raw" &&
       cmp -s "$work/reference.raw" "$work/gst.raw"; then
      ok "the installed nb57dec decodes as the build tree's nb57"
    else
      fail "the installed GStreamer elements: gst-launch-1.0 filesrc ! nb57dec failed or decoded otherwise"
    fi
  fi

  $sudo dpkg --purge $([ -n "$gst_deb" ] && echo gstreamer1.0-nb57) nb57 >"$work/dpkg.log" 2>&1 ||
    fail "dpkg --purge: $(cat "$work/dpkg.log")"
  installed_here=0
  [ ! -e /usr/bin/nb57 ] && [ ! -e "/$lib/libnb57.so.$version" ] || fail "dpkg --purge left files behind"
  [ "$failures" -eq 0 ] && ok "installed with dpkg -i, used, removed with dpkg --purge"
fi

if [ "$failures" -ne 0 ]; then
  echo "deb test: $failures failure(s)" >&2
  exit 1
fi
echo "deb test: all passed"
