#!/usr/bin/env bash
# Builds the Debian package from debian/ the way Debian builds it
# (dpkg-buildpackage -us -uc -b, with the test suite unless DEB_BUILD_OPTIONS
# has nocheck), in a clean copy of the source under build/package, and prints
# the .deb's path. Used by ./run.sh --package, the package check and the VM
# suite, so that all three make the same package. A package already built
# from the same source with the same options is reused.
#   scripts/build_package.sh
# Needs the package's Build-Depends (scripts/deps.sh: need_build_depends).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/source_files.sh

version=$(dpkg-parsechangelog --show-field Version)
key=$( (source_files | sort -z | xargs -0 sha256sum; echo "options=${DEB_BUILD_OPTIONS:-}") | sha256sum | cut -c1-16)
out="$PWD/build/package/$key"
deb=$(ls "$out"/swipedrag_"$version"_*.deb 2>/dev/null | head -n1 || true)
if [ -n "$deb" ]; then
  echo "$deb"
  exit 0
fi

rm -rf "$out"
tree="$out/swipedrag-$version"
copy_source "$tree"
log="$out/build.log"
# dpkg-buildpackage puts what it makes beside the tree.
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "build_package: dpkg-buildpackage failed; the whole log is $log" >&2
  exit 1
fi
ls "$out"/swipedrag_"$version"_*.deb
