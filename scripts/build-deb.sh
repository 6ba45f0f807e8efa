#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages from debian/: copies the checkout's files (tracked and
# new, as they are in the work tree; no build folders) to
# OUT/nb57-VERSION and runs dpkg-buildpackage there, so that the source
# package and the .deb files land in OUT, then lintian on all of them.
#   scripts/build-deb.sh [OUT]      (default build/deb)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/deb}"
version=$(dpkg-parsechangelog -S Version)
project_version=$(sed -n 's/^project(nb57 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$version" != "$project_version" ]; then
  echo "build-deb: debian/changelog is at $version, CMakeLists.txt's project() at $project_version" >&2
  exit 1
fi
src="$out/nb57-$version"
rm -rf "$out"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  [ -e "$f" ] && printf '%s\0' "$f"
done | tar --null -T - -cf - | tar -xf - -C "$src"
# A package is built with the system's tools alone: pybuild runs the python3.X
# it finds first on PATH, which must be Debian's, not one of a user's own.
(cd "$src" && PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg-buildpackage -us -uc -j"$(nproc)") >"$out/build.log" 2>&1 ||
  { tail -30 "$out/build.log" >&2; echo "build-deb: dpkg-buildpackage failed; the whole log is $out/build.log" >&2; exit 1; }
ls "$out"/*.deb
# lintian: every error fails the build; warnings are either fixed or
# overridden in debian/*.lintian-overrides with their reasons.
lintian --fail-on error,warning --tag-display-limit 0 --info "$out"/nb57_"${version}"_*.changes | tee "$out/lintian.log"
echo "build-deb: lintian: $(grep -c '^E:' "$out/lintian.log" || true) errors, $(grep -c '^W:' "$out/lintian.log" || true) warnings"
