#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Python package as users get it, without a package index:
#   1. python/pyproject.toml's metadata is accepted by the system's setuptools;
#   2. `python3 -m build --sdist` makes the sdist, which holds every file of
#      python/nb57/ and its own copy of the C++ sources, and which, made again
#      from its unpacked self, comes out byte for byte the same;
#   3. the sdist (not the checkout) is installed with pip into a fresh virtual
#      environment of Debian's python3 (numpy and pybind11 through
#      --system-site-packages) and the pytest suite runs against that copy,
#      compared with the tool of the release build;
#   4. with nothing but the venv on PATH, pip install of the sdist fails and
#      names the C++ compiler, CMake and pkg-config; without soxr.pc, libsoxr;
#   5. pip install of the same sdist into a venv whose python3 lacks numpy and
#      pybind11 (a venv without system packages; also the python3 on PATH when
#      it is another one and lacks them) fails, naming both.
#   scripts/test-python.sh [build-dir]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
python="${PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python=python3
tool="$build/tools/nb57"
if [ ! -x "$tool" ]; then
  echo "test-python: $tool is missing; build with: cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi
here=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No package index: nothing may come from outside this machine.
# No wheel cache either: every install below builds from the sdist.
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1
unset PIP_FIND_LINKS

"$python" -c 'from setuptools.config.pyprojecttoml import read_configuration as r; r("python/pyproject.toml")'
echo "test-python: setuptools $("$python" -c 'import setuptools; print(setuptools.__version__)') accepts python/pyproject.toml"

# ---- the sdist ---------------------------------------------------------------------
"$python" -m build --sdist --no-isolation --outdir "$work/dist" python >"$work/sdist.log" 2>&1 ||
  { cat "$work/sdist.log" >&2; exit 1; }
sdist=$(echo "$work"/dist/nb57-*.tar.gz)
tar -tzf "$sdist" | sed 's|^[^/]*/||' | sort >"$work/sdist.files"
missing=$( (cd python && find nb57 -type f ! -name '*.pyc' ! -name '_nb57*' | sort) | comm -23 - "$work/sdist.files")
for f in PKG-INFO pyproject.toml LICENSE build_backend/nb57_build.py cpp/CMakeLists.txt cpp/include/nb57/codec.h; do
  grep -qxF "$f" "$work/sdist.files" || missing+=" $f"
done
[ -z "$missing" ] || { echo "test-python: the sdist lacks: $missing" >&2; exit 1; }
# The sdist made again from the unpacked sdist (its own copy of the sources)
# is the same, byte for byte.
mkdir "$work/unpacked"
tar -xzf "$sdist" -C "$work/unpacked"
"$python" -m build --sdist --no-isolation --outdir "$work/dist2" "$work/unpacked/$(basename "$sdist" .tar.gz)" >"$work/sdist2.log" 2>&1 ||
  { cat "$work/sdist2.log" >&2; exit 1; }
cmp "$sdist" "$work/dist2/$(basename "$sdist")" || { echo "test-python: the sdist made from the sdist differs" >&2; exit 1; }
sources=$(grep -c '^cpp/src/.*\.cpp$' "$work/sdist.files")
echo "test-python: $(basename "$sdist"): $(wc -l <"$work/sdist.files") files, $sources C++ sources of the codec"

# ---- installed from the sdist into a fresh venv ------------------------------------
venv="$work/venv"
"$python" -m venv --system-site-packages "$venv"
(cd "$work" && "$venv/bin/pip" install --no-build-isolation --quiet "$sdist")
# Run from outside the checkout so that only the installed package is found.
cd "$venv"
"$venv/bin/python" -c 'import nb57, sys; print("test-python: installed", nb57.__file__, file=sys.stderr)'
NB57_TOOL="$here/$tool" PYTHONDONTWRITEBYTECODE=1 "$venv/bin/python" -m pytest -q -p no:cacheprovider "$here/python/tests"
cd "$here"

# ---- what the build needs from the system, each missing in turn ------------------------
# expect_missing WHAT ENV_ARGS -- NAMED...: pip install of the sdist with
# `env ENV_ARGS` fails and names each of NAMED, and nothing of what is there.
expect_missing() {
  local what=$1 envs=() name
  shift
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  if (cd "$work" && env "${envs[@]}" "$venv/bin/pip" install --no-build-isolation --force-reinstall --no-deps \
        "$sdist") >"$work/missing.log" 2>&1; then
    echo "test-python: FAIL: pip install built the sdist with $what" >&2
    exit 1
  fi
  for name in "$@"; do
    if ! grep -qF -- "- $name" "$work/missing.log"; then
      echo "test-python: FAIL: with $what, pip did not name $name:" >&2
      cat "$work/missing.log" >&2
      exit 1
    fi
  done
  if grep -qE -- "- (pybind11|numpy|the headers) " "$work/missing.log"; then
    echo "test-python: FAIL: with $what pip named what is there:" >&2
    cat "$work/missing.log" >&2
    exit 1
  fi
  echo "test-python: with $what the error names: $*"
}
expect_missing "only the venv on PATH" -u CXX PATH="$venv/bin" -- \
  "a C++ compiler" "CMake 3.25 or newer" "pkg-config, to find libsoxr"
mkdir "$work/no-pc"
expect_missing "no soxr.pc where pkg-config looks" PKG_CONFIG_LIBDIR="$work/no-pc" PKG_CONFIG_PATH= -- \
  "libsoxr's development files"

# ---- a python3 without numpy and pybind11 -----------------------------------------------
# expect_named PYTHON: pip install of the sdist into a venv of PYTHON fails,
# and says that pybind11 and numpy are missing.
expect_named() {
  local py=$1 bare="$work/bare-$2"
  "$py" -m venv "$bare"
  if "$bare/bin/python" -c 'import numpy' 2>/dev/null || "$bare/bin/python" -c 'import pybind11' 2>/dev/null; then
    echo "test-python: $py has numpy or pybind11 in a bare venv; not the case tried here" >&2
    return
  fi
  # --no-build-isolation: the backend runs in the bare venv itself.
  if (cd "$work" && "$bare/bin/pip" install --no-build-isolation "$sdist") >"$work/bare.log" 2>&1; then
    echo "test-python: FAIL: pip install succeeded in a venv without numpy and pybind11 ($py)" >&2
    exit 1
  fi
  for name in pybind11 numpy; do
    if ! grep -qE "^ *- $name for " "$work/bare.log"; then
      echo "test-python: FAIL: without $name ($py) pip said:" >&2
      cat "$work/bare.log" >&2
      exit 1
    fi
  done
  # With build isolation pip itself looks for the build requirement.
  if (cd "$work" && "$bare/bin/pip" install "$sdist") >"$work/bare-isolated.log" 2>&1 ||
     ! grep -q "requirement pybind11" "$work/bare-isolated.log"; then
    echo "test-python: FAIL: with build isolation, without an index ($py) pip said:" >&2
    cat "$work/bare-isolated.log" >&2
    exit 1
  fi
  echo "test-python: $py without numpy and pybind11: the error names both"
}
expect_named "$python" system
other=$(command -v python3 || true)
if [ -n "$other" ] && [ "$("$other" -c 'import sys; print(sys.base_prefix)')" != "$("$python" -c 'import sys; print(sys.base_prefix)')" ]; then
  expect_named "$other" other
fi
