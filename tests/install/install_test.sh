#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The installed tree as a user gets it:
#   tests/install/install_test.sh BUILD_DIR
# installs BUILD_DIR (a configured and built tree with the tool) with
# `cmake --install --strip` into a temporary prefix and checks the layout,
# the sonames, RUNPATHs and stripping; then moves the whole tree elsewhere
# and, from there only:
#   - builds tests/install/consumer (find_package(nb57)) with the README's C
#     example (against libnb57.so and against libnb57.a) and a host program
#     that loads the installed plug-in; runs them;
#   - builds the README's C example with `pkg-config --cflags --libs nb57`
#     and as a static program with `pkg-config --static`; runs both;
#   - runs the moved nb57 to encode and decode a fixture and compares the
#     bytes with what BUILD_DIR's own nb57 writes;
#   - decodes with the installed GStreamer plug-in, when the build has one;
#   - renders the installed manual page with `man -l`.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
tool="$build/tools/nb57"
[ -x "$tool" ] || { echo "install test: no $tool (build with the tool first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset NB57_PLUGIN LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
failures=0
fail() { echo "install test: FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "install test: ok: $*"; }

version=$(sed -n 's/^project(nb57 VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
major=${version%%.*}
[ -n "$version" ] || { echo "install test: no version in project()" >&2; exit 1; }

# ---- install ---------------------------------------------------------------
prefix="$work/first/usr"
cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log"
expected=(
  bin/nb57 libexec/nb57/nb57-plot
  "lib/libnb57.so.$version" "lib/libnb57.so.$major" lib/libnb57.so lib/libnb57.a
  lib/libzeph32.so.0 lib/libzeph32.so
  lib/nb57/libnb57_provider.so
  include/nb57/codec.h include/nb57/probe.h include/nb57/frame.h include/nb57/host.h
  include/nb57/provider_abi.h include/nb57/stream_decoder.h include/nb57/version.h include/nb57/arena.h
  include/nb57/file.h include/nb57/batch.h
  lib/pkgconfig/nb57.pc lib/pkgconfig/nb57-host.pc
  lib/cmake/nb57/nb57Config.cmake lib/cmake/nb57/nb57ConfigVersion.cmake lib/cmake/nb57/nb57Targets.cmake
  share/man/man1/nb57.1.gz
)
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# Nothing of the tests' (the plug-in with test hooks, test programs) is installed.
stray=$(cd "$prefix" && find . -name '*testing*' -o -name 'test_*' -o -name '*.a' ! -name libnb57.a)
[ -z "$stray" ] || fail "installed but only for tests: $stray"
grep -q "NB57_VERSION_STRING \"$version\"" "$prefix/include/nb57/version.h" || fail "version.h does not say $version"

dyn() { readelf -d "$1" | sed -n "s/.*($2) *.*\[\(.*\)\]/\1/p"; }
[ "$(dyn "$prefix/lib/libnb57.so.$version" SONAME)" = "libnb57.so.$major" ] || fail "libnb57's soname is not libnb57.so.$major"
[ "$(dyn "$prefix/lib/libzeph32.so.0" SONAME)" = "libzeph32.so.0" ] || fail "libzeph32's soname is not libzeph32.so.0"
[ "$(dyn "$prefix/bin/nb57" RUNPATH)" = '$ORIGIN/../lib' ] || fail "nb57's RUNPATH is '$(dyn "$prefix/bin/nb57" RUNPATH)'"
[ "$(dyn "$prefix/libexec/nb57/nb57-plot" RUNPATH)" = '$ORIGIN/../../lib' ] ||
  fail "nb57-plot's RUNPATH is '$(dyn "$prefix/libexec/nb57/nb57-plot" RUNPATH)'"
for f in bin/nb57 libexec/nb57/nb57-plot "lib/libnb57.so.$version" lib/libzeph32.so.0 lib/nb57/libnb57_provider.so; do
  sections=$(readelf -S "$prefix/$f")
  if grep -q '\.symtab' <<<"$sections"; then fail "not stripped: $f"; fi
  text=$(strings "$prefix/$f")
  if grep -qF "$build" <<<"$text"; then fail "$f names the build tree"; fi
done
[ "$failures" -eq 0 ] && ok "installed ${#expected[@]} files; sonames, RUNPATH, stripped"

# ---- move the whole tree ---------------------------------------------------
moved="$work/second/place"
mkdir -p "$(dirname "$moved")"
mv "$work/first" "$moved"
prefix="$moved/usr"

# ---- the README's C example, through CMake and through pkg-config --------------
awk '/^## Using the codec library/ { s = 1 } s && /^```c$/ { c = 1; next } c && /^```$/ { exit } c { print }' \
  "$source_dir/README.md" >"$work/example.c"
[ -s "$work/example.c" ] || { echo "install test: no C example in README.md" >&2; exit 1; }

# example_output FILE: the README example's two lines, as they must read.
check_example_output() {
  local what=$1 out=$2 samples
  if ! grep -qxF "libnb57 $version, headers $version" "$out"; then
    fail "$what: the example printed: $(cat "$out")"
    return
  fi
  # 40 frames at warp 1.5: 60 frames of 180 samples, less the decoder's one frame of delay.
  samples=$(sed -n 's/^40 frames of 7 bytes, \([0-9]*\) samples decoded$/\1/p' "$out")
  if [ -z "$samples" ] || [ "$samples" -lt $((58 * 180)) ] || [ "$samples" -gt $((60 * 180)) ]; then
    fail "$what: the example printed: $(cat "$out")"
    return
  fi
  ok "$what: the README example runs ($samples samples)"
}

cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXAMPLE_SOURCE="$work/example.c" >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; exit 1; }
grep -F "nb57 $version: headers in $prefix/include, plug-in in $prefix/lib/nb57" "$work/consumer.log" >/dev/null ||
  fail "find_package(nb57) did not point into the moved tree: $(grep 'nb57 ' "$work/consumer.log")"
cmake --build "$work/consumer" >"$work/consumer-build.log" 2>&1 || { cat "$work/consumer-build.log" >&2; exit 1; }
# nb57ConfigVersion.cmake: the same major version serves, another does not.
for wanted in "$major.0" "$((major + 1)).0"; do
  if cmake -S "$here/consumer" -B "$work/consumer-$wanted" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DNB57_WANTED="$wanted" \
       -DEXAMPLE_SOURCE="$work/example.c" >"$work/consumer-$wanted.log" 2>&1; then
    [ "$wanted" = "$major.0" ] || fail "find_package(nb57 $wanted) accepted nb57 $version"
  else
    [ "$wanted" != "$major.0" ] || fail "find_package(nb57 $wanted) refused nb57 $version: $(cat "$work/consumer-$wanted.log")"
  fi
done
"$work/consumer/example" >"$work/cmake-example.out"
check_example_output "find_package(nb57)" "$work/cmake-example.out"
# needed FILE: the shared libraries FILE names (NEEDED), one a line.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
"$work/consumer/example_static" >"$work/cmake-static-example.out"
check_example_output "find_package(nb57), nb57::static" "$work/cmake-static-example.out"
if needed "$work/consumer/example_static" | grep '^libnb57' >/dev/null; then
  fail "nb57::static: the program needs $(needed "$work/consumer/example_static" | grep '^libnb57')"
fi
"$work/consumer/host_example" >"$work/host-example.out"
if grep -qx "decoder: Quellor Lirasond NB57 speech codec (2400 bps)" "$work/host-example.out" &&
   grep -qx "encoder: Quellor Lirasond NB57 speech codec (2400 bps)" "$work/host-example.out"; then
  ok "find_package(nb57): nb57::host loads nb57::provider"
else
  fail "the host example printed: $(cat "$work/host-example.out")"
fi

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion nb57)" = "$version" ] || fail "pkg-config --modversion nb57 is not $version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$work/example.c" -o "$work/pc-example" $(pkg-config --cflags --libs nb57)
LD_LIBRARY_PATH="$(pkg-config --variable=libdir nb57)" "$work/pc-example" >"$work/pc-example.out"
check_example_output "pkg-config --cflags --libs nb57" "$work/pc-example.out"
# The README's way to run it from a private prefix without LD_LIBRARY_PATH: a RUNPATH.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$work/example.c" -o "$work/pc-rpath-example" \
  -Wl,-rpath,"$(pkg-config --variable=libdir nb57)" $(pkg-config --cflags --libs nb57)
"$work/pc-rpath-example" >"$work/pc-rpath-example.out"
check_example_output "pkg-config nb57 with -Wl,-rpath,libdir" "$work/pc-rpath-example.out"
# A static program: libnb57.a and the C++ runtime it names in Libs.private.
# shellcheck disable=SC2046
cc -static -std=c11 -Wall -Wextra -Wpedantic -Werror "$work/example.c" -o "$work/pc-static-example" \
  $(pkg-config --static --cflags --libs nb57)
"$work/pc-static-example" >"$work/pc-static-example.out"
check_example_output "cc -static ... pkg-config --static --libs nb57" "$work/pc-static-example.out"
[ -z "$(needed "$work/pc-static-example")" ] || fail "the -static program needs: $(needed "$work/pc-static-example")"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$here/consumer/host_example.c" -o "$work/pc-host-example" $(pkg-config --cflags --libs nb57-host) \
  -DNB57_PLUGIN_FILE="\"$(pkg-config --variable=plugindir nb57-host)/libnb57_provider.so\""
if LD_LIBRARY_PATH="$(pkg-config --variable=libdir nb57-host)" "$work/pc-host-example" >"$work/pc-host-example.out" &&
   grep -q "^decoder: " "$work/pc-host-example.out"; then
  ok "pkg-config nb57-host: the host stand-in loads the plug-in from plugindir"
else
  fail "pkg-config nb57-host: the host example failed"
fi
unset PKG_CONFIG_PATH

# ---- the moved tool codes exactly as the build tree's ---------------------------
fixture="$source_dir/tests/data/speech_high.raw"
"$tool" -q encode "$fixture" "$work/built.n57"
"$tool" -q decode "$work/built.n57" "$work/built.wav"
"$tool" -q decode --warp 2.0 "$work/built.n57" "$work/built-slow.raw"
moved_tool="$prefix/bin/nb57"
"$moved_tool" --version >"$work/version.out"
grep -qx "nb57 $version" "$work/version.out" && grep -q "^libnb57 $version (codec " "$work/version.out" ||
  fail "nb57 --version printed: $(cat "$work/version.out")"
"$moved_tool" -q encode "$fixture" "$work/moved.n57"
"$moved_tool" -q decode "$work/moved.n57" "$work/moved.wav"
"$moved_tool" -q decode --warp 2.0 "$work/moved.n57" "$work/moved-slow.raw"
same=1
for f in .n57 .wav -slow.raw; do
  cmp -s "$work/built$f" "$work/moved$f" || { fail "the moved nb57's $f differs from the build tree's"; same=0; }
done
[ -s "$work/moved.n57" ] || fail "the moved nb57 wrote nothing"
[ "$same" = 1 ] && ok "the moved nb57 encodes and decodes $(basename "$fixture") bit for bit as the build tree's ($(stat -c %s "$work/moved.n57") bytes)"
# With its plug-in gone it says where it looked.
mv "$prefix/lib/nb57" "$prefix/lib/nb57.away"
if "$moved_tool" -q encode "$fixture" "$work/none.n57" 2>"$work/none.err"; then
  fail "the moved nb57 encoded without its plug-in"
elif ! grep -qF "$prefix/lib/nb57" "$work/none.err"; then
  fail "without its plug-in the moved nb57 said: $(cat "$work/none.err")"
fi
mv "$prefix/lib/nb57.away" "$prefix/lib/nb57"
# plot runs the plot program from the moved tree's libexec/nb57; without it
# the message says where nb57 looked.
if "$moved_tool" plot "$fixture" -o "$work/moved.png" 2>"$work/plot.err" && [ -s "$work/moved.png" ]; then
  mv "$prefix/libexec/nb57" "$prefix/libexec/nb57.away"
  if "$moved_tool" plot "$fixture" -o "$work/none.png" 2>"$work/none.err"; then
    fail "the moved nb57 plotted without its plot program"
  elif ! grep -qF "$prefix/libexec/nb57" "$work/none.err"; then
    fail "without its plot program the moved nb57 said: $(cat "$work/none.err")"
  else
    ok "the moved nb57 plots through libexec/nb57/nb57-plot, and names the folder when it is gone"
  fi
  mv "$prefix/libexec/nb57.away" "$prefix/libexec/nb57"
else
  fail "the moved nb57 could not plot: $(cat "$work/plot.err")"
fi

# ---- the GStreamer plug-in, when the build has it -----------------------------------
gst_plugin="$prefix/lib/gstreamer-1.0/libgstnb57.so"
if [ -e "$gst_plugin" ]; then
  export GST_PLUGIN_PATH_1_0="$prefix/lib/gstreamer-1.0" GST_REGISTRY_1_0="$work/registry.bin"
  "$tool" -q decode --raw "$work/built.n57" "$work/built.raw"
  gst-inspect-1.0 nb57 >"$work/gst-inspect.out" 2>&1 || true
  if ! grep -qF "$gst_plugin" "$work/gst-inspect.out"; then
    fail "gst-inspect-1.0 nb57 does not load $gst_plugin"
  elif ! grep -qE '^ *License +Apache 2.0$' "$work/gst-inspect.out" || grep -qiE 'warn|licen[cs]e.*(unknown|invalid)' "$work/gst-inspect.out"; then
    # "Apache 2.0" is the spelling in GStreamer's list of known licences.
    fail "gst-inspect-1.0 nb57: $(grep -iE 'license|warn' "$work/gst-inspect.out")"
  elif gst-launch-1.0 -q filesrc location="$work/moved.n57" ! "audio/x-nb57,rate=8000,channels=1" ! nb57dec \
         ! filesink location="$work/gst.raw" && cmp -s "$work/built.raw" "$work/gst.raw"; then
    ok "the moved GStreamer plug-in decodes as the build tree's nb57"
  else
    fail "the moved GStreamer plug-in: filesrc ! nb57dec failed or decoded otherwise"
  fi
  unset GST_PLUGIN_PATH_1_0 GST_REGISTRY_1_0
fi

# ---- the manual page -------------------------------------------------------------
if MANWIDTH=80 man --warnings -E UTF-8 -l "$prefix/share/man/man1/nb57.1.gz" >"$work/man.txt" 2>"$work/man.err" &&
   [ ! -s "$work/man.err" ] && grep -q "^EXIT STATUS" "$work/man.txt" && grep -q "^ *--comfort-noise" "$work/man.txt"; then
  ok "man -l renders the installed page ($(wc -l <"$work/man.txt") lines)"
else
  fail "man -l: $(cat "$work/man.err")"
fi

if [ "$failures" -ne 0 ]; then
  echo "install test: $failures failure(s)" >&2
  exit 1
fi
echo "install test: all passed"
