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

# What the package is built from: the files git knows and those it would
# add, as they are in the work tree; everything but build/ outside git.
source_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
      [ -e "$f" ] && printf '%s\0' "$f"
    done
  else
    find . -path ./build -prune -o \( -type f -o -type l \) -printf '%P\0'
  fi
}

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
mkdir -p "$tree"
source_files | tar --null -T - -cf - | tar -xf - -C "$tree"
log="$out/build.log"
# dpkg-buildpackage puts what it makes beside the tree.
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "build_package: dpkg-buildpackage failed; the whole log is $log" >&2
  exit 1
fi
ls "$out"/swipedrag_"$version"_*.deb
