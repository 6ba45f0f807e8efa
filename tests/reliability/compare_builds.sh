#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compares what two builds (normally build/release and build/m32) make of the
# speech fixtures: encoded bytes and decoded samples, frame by frame.
#   tests/reliability/compare_builds.sh BUILD_A BUILD_B
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
a=${1:?first build directory}
b=${2:?second build directory}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$a/tests/reliability/nb57_output_dump" write "$root/tests/data" "$tmp/a.dump" >/dev/null
"$b/tests/reliability/nb57_output_dump" write "$root/tests/data" "$tmp/b.dump" >/dev/null
"$a/tests/reliability/nb57_output_dump" compare "$tmp/a.dump" "$tmp/b.dump"
