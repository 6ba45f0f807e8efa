#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Python package as users get it: `pip install ./python` into a fresh
# virtual environment (Debian's numpy and pybind11 through
# --system-site-packages, no network), then the pytest suite against that
# installed copy, compared with the tool of the release build.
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

venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
"$python" -m venv --system-site-packages "$venv"
# setuptools builds in python/build; start from a clean one.
rm -rf python/build python/nb57.egg-info
"$venv/bin/pip" install --no-build-isolation --no-index --quiet ./python
rm -rf python/build python/nb57.egg-info

# Run from outside the checkout so that only the installed package is found.
here=$(pwd)
cd "$venv"
"$venv/bin/python" -c 'import nb57, sys; print("test-python: installed", nb57.__file__, file=sys.stderr)'
NB57_TOOL="$here/$tool" PYTHONDONTWRITEBYTECODE=1 "$venv/bin/python" -m pytest -q -p no:cacheprovider "$here/python/tests"
