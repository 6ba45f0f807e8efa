#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages:
#   tests/install/deb_test.sh [--install] DEB_DIR REFERENCE_BUILD_DIR
# checks the six packages scripts/build-deb.sh left in DEB_DIR (libnb57-0,
# libzeph32-0, libnb57-dev, nb57, gstreamer1.0-nb57, python3-nb57): each one's
# files (where a Debian system expects them, nothing else), dependencies,
# copyright file (Apache-2.0), that no package carries two sonames, the
# shared libraries' symbols files and ldconfig triggers; then that the tool
# unpacked from them encodes and decodes a fixture bit for bit as
# REFERENCE_BUILD_DIR's own nb57.
# With --install it then installs all of them with dpkg -i and uses them from
# the system: /usr/bin/nb57, `import nb57` from /usr/bin/python3 (the Python
# tests against the installed module and tool), gst-inspect-1.0 nb57dec and a
# pipeline, the README's C example built with pkg-config against libnb57.so
# and as a static program against libnb57.a, the CMake consumer (nb57::nb57,
# nb57::static, nb57::host loading the installed plug-in); and purges them
# again (also on failure), checking that nothing is left. It refuses to touch
# a system that has any of these packages installed already.
set -euo pipefail
install=0
if [ "${1:-}" = "--install" ]; then
  install=1
  shift
fi
usage="usage: deb_test.sh [--install] DEB_DIR REFERENCE_BUILD_DIR"
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
deb_dir=$(cd "${1:?$usage}" && pwd)
reference_tool="${2:?$usage}/tools/nb57"
[ -x "$reference_tool" ] || { echo "deb test: no $reference_tool" >&2; exit 1; }

packages=(libnb57-0 libzeph32-0 libnb57-dev nb57 gstreamer1.0-nb57 python3-nb57)
work=$(mktemp -d)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
installed_here=0
# dpkg ARGS...: dpkg, output in $work/dpkg.log; while another process (an
# apt-get elsewhere on this machine) holds dpkg's lock, tried again, for up
# to 15 minutes, as apt-get's DPkg::Lock::Timeout would wait.
dpkg_run() {
  local tries=0
  until $sudo dpkg "$@" >"$work/dpkg.log" 2>&1; do
    grep -q "dpkg frontend lock\|lock-frontend\|dpkg status database is locked" "$work/dpkg.log" || return 1
    tries=$((tries + 1))
    [ "$tries" -lt 300 ] || return 1
    sleep 3
  done
}
cleanup() {
  if [ "$installed_here" = 1 ]; then
    dpkg_run --purge "${packages[@]}" || echo "deb test: could not remove the nb57 packages: $(cat "$work/dpkg.log")" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
unset NB57_PLUGIN LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH PYTHONPATH
failures=0
fail() { echo "deb test: FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "deb test: ok: $*"; }

version=$(sed -n 's/^project(nb57 VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
major=${version%%.*}
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
lib="usr/lib/$multiarch"
pydir=usr/lib/python3/dist-packages

declare -A deb
for p in "${packages[@]}"; do
  deb[$p]="$deb_dir/${p}_${version}_${arch}.deb"
  [ -f "${deb[$p]}" ] || { echo "deb test: no ${deb[$p]}" >&2; exit 1; }
done

# ---- files -----------------------------------------------------------------------
# The files (not folders) of each package, besides its copyright and changelog.
declare -A expected
expected[libnb57-0]="$lib/libnb57.so.$version $lib/libnb57.so.$major $lib/nb57/libnb57_provider.so"
expected[libzeph32-0]="$lib/libzeph32.so.$version $lib/libzeph32.so.0"
expected[libnb57-dev]="usr/include/nb57/codec.h usr/include/nb57/probe.h usr/include/nb57/frame.h
  usr/include/nb57/host.h usr/include/nb57/provider_abi.h usr/include/nb57/stream_decoder.h usr/include/nb57/version.h
  usr/include/nb57/arena.h usr/include/nb57/file.h usr/include/nb57/batch.h
  $lib/libnb57.so $lib/libnb57.a $lib/libzeph32.so $lib/pkgconfig/nb57.pc $lib/pkgconfig/nb57-host.pc
  $lib/cmake/nb57/nb57Config.cmake $lib/cmake/nb57/nb57ConfigVersion.cmake $lib/cmake/nb57/nb57Targets.cmake
  $lib/cmake/nb57/nb57Targets-none.cmake"
expected[nb57]="usr/bin/nb57 usr/libexec/nb57/nb57-plot usr/share/man/man1/nb57.1.gz"
expected[gstreamer1.0-nb57]="$lib/gstreamer-1.0/libgstnb57.so"
expected[python3-nb57]="$pydir/nb57/__init__.py $pydir/nb57/__init__.pyi $pydir/nb57/py.typed
  $pydir/nb57-$version.dist-info/METADATA $pydir/nb57-$version.dist-info/RECORD $pydir/nb57-$version.dist-info/WHEEL"
# Every file of python/nb57 (every module, stub and data file) is in python3-nb57.
for f in $(cd "$source_dir/python" && find nb57 -type f ! -name '*.pyc' ! -path '*/__pycache__/*' ! -name '_nb57*' | sort); do
  expected[python3-nb57]+=" $pydir/$f"
done
for p in "${packages[@]}"; do
  dpkg-deb -c "${deb[$p]}" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' |
    grep -vx "usr/share/doc/$p/\(copyright\|changelog.gz\)" | sort >"$work/$p.files"
  want=$(tr -s ' \n' '\n' <<<"${expected[$p]}" | sed '/^$/d' | sort -u)
  if [ "$p" = python3-nb57 ]; then
    # The extension module's name carries the interpreter's tag.
    grep -qx "$pydir/nb57/_nb57\.cpython-[0-9]*-$multiarch\.so" "$work/$p.files" || fail "$p has no nb57/_nb57 module"
    sed -i "\|^$pydir/nb57/_nb57\.cpython-|d" "$work/$p.files"
  fi
  missing=$(comm -13 "$work/$p.files" <(echo "$want"))
  extra=$(comm -23 "$work/$p.files" <(echo "$want"))
  [ -z "$missing" ] || fail "$p lacks: $missing"
  [ -z "$extra" ] || fail "$p also holds: $extra"
  dpkg-deb --fsys-tarfile "${deb[$p]}" | tar -xOf - "./usr/share/doc/$p/copyright" >"$work/$p.copyright"
  grep -qx "License: Apache-2.0" "$work/$p.copyright" && grep -q "espeak-ng and sox" "$work/$p.copyright" ||
    fail "$p's copyright file does not give Apache-2.0 or the fixtures' origin"
done
[ "$failures" -eq 0 ] && ok "files: each of the ${#packages[@]} packages holds what it should, with its copyright file"

# ---- control fields -----------------------------------------------------------------
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
names() { field "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }
for p in "${packages[@]}"; do
  [ "$(field "$p" Version)" = "$version" ] || fail "$p's Version is '$(field "$p" Version)', not $version"
  field "$p" Maintainer | grep -E '^[^<>]+ <[^@<> ]+@[^@<> ]+>$' >/dev/null || fail "$p's Maintainer: $(field "$p" Maintainer)"
  if [ "$p" != libnb57-dev ] && names "$p" | grep -- '-dev$' >/dev/null; then fail "$p depends on a -dev package"; fi
done
# depends_on PACKAGE NAME...: PACKAGE's Depends names each NAME.
depends_on() {
  local p=$1 n
  shift
  for n in "$@"; do
    names "$p" | grep -xF "$n" >/dev/null || fail "$p's Depends lacks $n: $(field "$p" Depends)"
  done
}
depends_on libnb57-0 libc6 libstdc++6 libzeph32-0
depends_on libzeph32-0 libc6
depends_on libnb57-dev libnb57-0 libzeph32-0
# libsndfile and libsoxr are opened by soname, not linked: control names them.
depends_on nb57 libnb57-0 libzeph32-0 libsndfile1 libsoxr0 libcairo2
depends_on gstreamer1.0-nb57 libnb57-0 libgstreamer1.0-0 libgstreamer-plugins-base1.0-0
depends_on python3-nb57 python3 python3-numpy libsoxr0
field nb57 Depends | grep -F "libnb57-0 (= $version)" >/dev/null || fail "nb57 needs the plug-in of its own version: $(field nb57 Depends)"
field libnb57-dev Depends | grep -F "libnb57-0 (= $version)" >/dev/null || fail "libnb57-dev: $(field libnb57-dev Depends)"
for p in libnb57-0 nb57 python3-nb57; do
  if names "$p" | grep gstreamer >/dev/null; then fail "$p depends on GStreamer"; fi
done
[ "$failures" -eq 0 ] && ok "control fields: versions, maintainer, dependencies"

# ---- shared libraries: one soname a package, symbols, shlibs, ldconfig -------------------
for p in "${packages[@]}"; do
  root="$work/root-$p"
  dpkg-deb -x "${deb[$p]}" "$root"
  [ -d "$root/$lib" ] || continue
  sonames=$(find "$root/$lib" -maxdepth 1 -type f -name '*.so*' -exec readelf -d {} + 2>/dev/null |
            sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' | sort -u)
  [ "$(grep -c . <<<"$sonames")" -le 1 ] || fail "$p carries more than one soname: $sonames"
done
for pair in libnb57-0:libnb57.so.$major libzeph32-0:libzeph32.so.0; do
  p=${pair%%:*} soname=${pair#*:}
  dpkg-deb -e "${deb[$p]}" "$work/control-$p"
  grep -q "^$soname " "$work/control-$p/symbols" 2>/dev/null || fail "$p has no symbols file for $soname"
  grep -q "^${soname%.so.*} ${soname##*.so.} $p" "$work/control-$p/shlibs" 2>/dev/null || fail "$p's shlibs: $(cat "$work/control-$p/shlibs" 2>/dev/null)"
  grep -qx "activate-noawait ldconfig" "$work/control-$p/triggers" 2>/dev/null || fail "$p has no ldconfig trigger"
done
[ "$failures" -eq 0 ] && ok "shared libraries: one soname a package, symbols, shlibs and ldconfig triggers"

# ---- the unpacked tree -------------------------------------------------------------------
root="$work/root"
for p in libnb57-0 libzeph32-0 nb57; do dpkg-deb -x "${deb[$p]}" "$root"; done
[ "$(readelf -d "$root/usr/bin/nb57" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')" = "\$ORIGIN/../lib/$multiarch" ] ||
  fail "/usr/bin/nb57's RUNPATH: $(readelf -d "$root/usr/bin/nb57" | grep -E 'RUNPATH|RPATH' || echo none)"
[ "$(readelf -d "$root/usr/libexec/nb57/nb57-plot" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')" = "\$ORIGIN/../../lib/$multiarch" ] ||
  fail "/usr/libexec/nb57/nb57-plot's RUNPATH: $(readelf -d "$root/usr/libexec/nb57/nb57-plot" | grep -E 'RUNPATH|RPATH' || echo none)"
# nb57 starts without the drawing and sound-file libraries (the plot program has cairo).
if readelf -d "$root/usr/bin/nb57" | grep -E 'NEEDED.*(cairo|fontconfig|png|sndfile|soxr)' >/dev/null; then
  fail "/usr/bin/nb57 needs: $(readelf -d "$root/usr/bin/nb57" | grep NEEDED)"
fi
for f in usr/bin/nb57 usr/libexec/nb57/nb57-plot "$lib/libnb57.so.$version" "$lib/libzeph32.so.0" "$lib/nb57/libnb57_provider.so"; do
  sections=$(readelf -S "$root/$f")
  if grep -q '\.symtab' <<<"$sections"; then fail "not stripped: /$f"; fi
done
grep -qx 'prefix=/usr' "$work/root-libnb57-dev/$lib/pkgconfig/nb57.pc" || fail "nb57.pc: $(head -3 "$work/root-libnb57-dev/$lib/pkgconfig/nb57.pc")"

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
compare "$root/usr/bin/nb57" unpacked "the unpacked packages' nb57"
# plot_check TOOL WHAT: TOOL draws a PNG of the fixture through its plot program.
plot_check() {
  local tool=$1 what=$2
  rm -f "$work/plot.png"
  if "$tool" plot "$fixture" -o "$work/plot.png" 2>"$work/plot.err" &&
     [ "$(head -c 8 "$work/plot.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ]; then
    ok "$what: plot draws a PNG"
  else
    fail "$what: plot failed: $(cat "$work/plot.err")"
  fi
}
plot_check "$root/usr/bin/nb57" "the unpacked packages' nb57"

# ---- installed on this machine ---------------------------------------------------------
if [ "$install" = 1 ]; then
  for p in "${packages[@]}"; do
    if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" == *"ok installed"* ]]; then
      echo "deb test: a package $p is installed already; not touching it" >&2
      exit 1
    fi
  done
  installed_here=1
  debs=()
  for p in "${packages[@]}"; do debs+=("${deb[$p]}"); done
  dpkg_run -i "${debs[@]}" || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; exit 1; }

  # The tool.
  /usr/bin/nb57 --version >"$work/version.out" || true
  grep -qx "nb57 $version" "$work/version.out" || fail "/usr/bin/nb57 --version: $(cat "$work/version.out")"
  compare /usr/bin/nb57 installed "the installed /usr/bin/nb57"
  plot_check /usr/bin/nb57 "the installed /usr/bin/nb57"
  # The libraries opened on demand: FLAC out and back in, and a rate conversion.
  if /usr/bin/nb57 -q decode "$work/reference.n57" "$work/installed.flac" &&
     /usr/bin/nb57 -q encode "$work/installed.flac" "$work/from-flac.n57" &&
     /usr/bin/nb57 -q decode --rate 16000 "$work/reference.n57" "$work/installed-16k.wav" &&
     [ "$(od -An -tu4 -j24 -N4 "$work/installed-16k.wav" | tr -d ' ')" = 16000 ] && [ -s "$work/from-flac.n57" ]; then
    ok "the installed nb57 writes and reads FLAC (libsndfile) and resamples (libsoxr)"
  else
    fail "the installed nb57: FLAC or --rate 16000 failed"
  fi

  # Debian's python3 finds the module; the Python tests run against it and the installed tool.
  if (cd "$work" && /usr/bin/python3 -c "import nb57; assert nb57.__file__.startswith('/$pydir/nb57/'), nb57.__file__") &&
     (cd "$work" && NB57_TOOL=/usr/bin/nb57 PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
        "$source_dir/python/tests" >"$work/pytest.out" 2>&1); then
    ok "import nb57 from /usr/bin/python3: $(tail -1 "$work/pytest.out")"
  else
    fail "python3-nb57: $(tail -20 "$work/pytest.out" 2>/dev/null)"
  fi

  # GStreamer finds the installed elements in its own plug-in folder, without
  # a warning; the decoder's samples are the tool's.
  export GST_REGISTRY_1_0="$work/registry.bin"
  if gst-inspect-1.0 nb57dec >"$work/inspect.out" 2>"$work/inspect.err" && [ ! -s "$work/inspect.err" ] &&
     grep -qE "^ *Filename +(/usr)?/lib/$multiarch/gstreamer-1.0/libgstnb57.so$" "$work/inspect.out" &&
     grep -qE '^ *License +Apache 2.0$' "$work/inspect.out"; then
    ok "gst-inspect-1.0 nb57dec: the installed plug-in, licence Apache 2.0, no warning"
  else
    fail "gst-inspect-1.0 nb57dec: $(cat "$work/inspect.err") $(grep -E 'Filename|License' "$work/inspect.out")"
  fi
  "$reference_tool" -q decode --raw "$work/reference.n57" "$work/reference.raw"
  if gst-launch-1.0 -q filesrc location="$work/reference.n57" ! "audio/x-nb57,rate=8000,channels=1" ! nb57dec \
       ! filesink location="$work/gst.raw" && cmp -s "$work/reference.raw" "$work/gst.raw"; then
    ok "the installed nb57dec decodes as the build tree's nb57"
  else
    fail "the installed GStreamer elements: gst-launch-1.0 filesrc ! nb57dec failed or decoded otherwise"
  fi
  unset GST_REGISTRY_1_0

  # The README's example against the system's pkg-config file, run without any
  # library path (the ldconfig trigger made libnb57 known), and linked statically.
  awk '/^## Using the codec library/ { s = 1 } s && /^```c$/ { c = 1; next } c && /^```$/ { exit } c { print }' \
    "$source_dir/README.md" >"$work/example.c"
  [ "$(pkg-config --modversion nb57)" = "$version" ] || fail "pkg-config --modversion nb57: $(pkg-config --modversion nb57)"
  line="libnb57 $version, headers $version"
  # shellcheck disable=SC2046
  if cc -std=c11 -Wall -Werror "$work/example.c" -o "$work/example" $(pkg-config --cflags --libs nb57) &&
     "$work/example" >"$work/example.out" && grep -qx "$line" "$work/example.out"; then
    ok "the README example builds with the system's pkg-config nb57 and runs"
  else
    fail "the README example against the installed libnb57.so"
  fi
  # shellcheck disable=SC2046
  if cc -static -std=c11 -Wall -Werror "$work/example.c" -o "$work/example-static" $(pkg-config --static --cflags --libs nb57) &&
     "$work/example-static" >"$work/example-static.out" && grep -qx "$line" "$work/example-static.out" &&
     ! readelf -d "$work/example-static" | grep NEEDED >/dev/null; then
    ok "the README example linked statically against /$lib/libnb57.a (pkg-config --static) runs"
  else
    fail "the README example linked statically against the installed libnb57.a"
  fi
  if cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DEXAMPLE_SOURCE="$work/example.c" >"$work/consumer.log" 2>&1 &&
     cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 &&
     "$work/consumer/example_static" | grep -x "$line" >/dev/null && "$work/consumer/example" | grep -x "$line" >/dev/null &&
     "$work/consumer/host_example" | grep "^decoder: " >/dev/null &&
     ! readelf -d "$work/consumer/example_static" | grep 'NEEDED.*libnb57' >/dev/null; then
    ok "find_package(nb57) from the system: nb57::nb57, nb57::static, nb57::host with the installed plug-in"
  else
    fail "the CMake consumer against the installed packages: $(tail -20 "$work/consumer.log")"
  fi

  dpkg_run --purge "${packages[@]}" || fail "dpkg --purge: $(cat "$work/dpkg.log")"
  installed_here=0
  for p in "${packages[@]}"; do
    [ -z "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" ] || fail "$p is still known to dpkg after --purge"
  done
  left=""
  for p in "${packages[@]}"; do
    while read -r f; do
      [ -e "/$f" ] || [ -L "/$f" ] && left+=" /$f"
    done <"$work/$p.files"
  done
  for d in "/$lib/nb57" "/$pydir/nb57" "/$lib/cmake/nb57" /usr/include/nb57 /usr/libexec/nb57; do [ -e "$d" ] && left+=" $d"; done
  [ -z "$left" ] || fail "dpkg --purge left behind:$left"
  [ "$failures" -eq 0 ] && ok "installed with dpkg -i, used, removed with dpkg --purge, nothing left"
fi

if [ "$failures" -ne 0 ]; then
  echo "deb test: $failures failure(s)" >&2
  exit 1
fi
echo "deb test: all passed"
