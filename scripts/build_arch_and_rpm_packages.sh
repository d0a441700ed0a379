#!/usr/bin/env bash
# Builds the Arch and RPM packages of the checkout as it is, the way those
# distributions build them, and prints their paths (the Arch package first):
#   1. the source tarball, swipedrag-VERSION.tar.gz, with git archive of the
#      work tree's files (those git knows and those it would add), the version
#      being debian/changelog's;
#   2. packaging/arch/: the PKGBUILD with that version and the tarball's
#      checksum, its install script with the shared scripts put in, and the
#      .SRCINFO, as the AUR takes them; makepkg --nodeps (Arch's
#      repositories are not reachable from a Debian system), as an
#      unprivileged user when run as root (makepkg refuses root);
#   3. packaging/rpm/: the spec with that version; rpmbuild -bb --nodeps.
# With the test suite (makepkg's check(), the spec's %check) unless
# SWIPEDRAG_PACKAGE_TESTS=no, which builds no test program for the RPM
# (--without tests) and skips check() (--nocheck). What is built from the
# same source with the same option is reused.
#   scripts/build_arch_and_rpm_packages.sh [arch|rpm]   (both)
# Needs makepkg, pacman, fakeroot, bsdtar, rpmbuild (scripts/deps.sh:
# DIST_PACKAGE_PACKAGES) and the package's build dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/source_files.sh

# The upstream version: debian/changelog's, without a Debian revision (read
# without dpkg, which Arch and Fedora systems need not have).
version=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' debian/changelog)
version=${version%-*}
formats=${1:-arch rpm}
case "$formats" in
  arch | rpm | "arch rpm") ;;
  *) echo "usage: build_arch_and_rpm_packages.sh [arch|rpm]" >&2; exit 64 ;;
esac
tests=${SWIPEDRAG_PACKAGE_TESTS:-yes}
key=$( (source_files | sort -z | xargs -0 sha256sum; echo "tests=$tests formats=$formats") | sha256sum | cut -c1-16)
out="$PWD/build/dist/$key"
if [ -f "$out/done" ]; then
  cat "$out/done"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"

# --- the source tarball ----------------------------------------------------------
tarball=$out/swipedrag-$version.tar.gz
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # The files as they are in the work tree, through an index of its own.
  index=$out/git-index
  GIT_INDEX_FILE=$index git read-tree --empty
  source_files | GIT_INDEX_FILE=$index xargs -0 git update-index --add --
  tree=$(GIT_INDEX_FILE=$index git write-tree)
  rm -f "$index"
  git archive --format=tar --prefix="swipedrag-$version/" "$tree" | gzip -n >"$tarball"
else
  copy_source "$out/swipedrag-$version"
  tar -C "$out" -cf - "swipedrag-$version" | gzip -n >"$tarball"
  rm -rf "${out:?}/swipedrag-$version"
fi

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

built=()

# --- Arch ------------------------------------------------------------------------
build_arch() {
  arch=$out/arch
  mkdir -p "$arch"
  sed -e "s/@VERSION@/$version/" -e "s/@SHA256@/$(sha256sum "$tarball" | cut -d' ' -f1)/" \
    packaging/arch/PKGBUILD.in >"$arch/PKGBUILD"
  packaging/assemble_scriptlet.sh packaging/arch/swipedrag.install.in >"$arch/swipedrag.install"
  cp "$tarball" "$arch/"
  makepkg_options=(--nodeps --noconfirm --cleanbuild)
  [ "$tests" = no ] && makepkg_options+=(--nocheck)
  # makepkg builds in a folder of the unprivileged user's own, outside the work
  # tree, whose parents that user may not be able to enter.
  as_builder=()
  builddir=$(mktemp -d /tmp/swipedrag-makepkg.XXXXXX)
  trap 'rm -rf "$builddir"' EXIT
  cp -a "$arch/." "$builddir/"
  if [ "$(id -u)" -eq 0 ]; then
    builder=swipedrag-build
    id -u "$builder" >/dev/null 2>&1 ||
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$builder"
    chown -R "$builder:" "$builddir"
    as_builder=(runuser -u "$builder" --)
  fi
  chmod 755 "$builddir"
  if ! (cd "$builddir" && "${as_builder[@]}" env HOME="$builddir" MAKEFLAGS="-j$jobs" CTEST_PARALLEL_LEVEL="$jobs" \
    makepkg "${makepkg_options[@]}") >"$arch/makepkg.log" 2>&1; then
    tail -n 60 "$arch/makepkg.log" >&2
    echo "build_arch_and_rpm_packages: makepkg failed; the whole log is $arch/makepkg.log" >&2
    exit 1
  fi
  (cd "$builddir" && "${as_builder[@]}" env HOME="$builddir" makepkg --printsrcinfo) >"$arch/.SRCINFO"
  cp "$builddir"/swipedrag-"$version"-*.pkg.tar.* "$arch/"
  built+=("$(ls "$arch"/swipedrag-"$version"-*.pkg.tar.* | head -n1)")
}

# --- RPM -------------------------------------------------------------------------
build_rpm() {
  rpm=$out/rpm
  mkdir -p "$rpm/SOURCES" "$rpm/SPECS"
  awk -f packaging/rpm/changelog.awk debian/changelog >"$out/changelog.rpm"
  awk -v version="$version" -v changelog="$out/changelog.rpm" '
    $0 == "@CHANGELOG@" { while ((getline line < changelog) > 0) print line; next }
    { gsub(/@VERSION@/, version); print }' packaging/rpm/swipedrag.spec.in | sed -e '${/^$/d}' >"$rpm/SPECS/swipedrag.spec"
  cp "$tarball" "$rpm/SOURCES/"
  # The licence goes into /usr/share/licenses/swipedrag, as in Fedora and
  # openSUSE (Debian's rpm names the folder with the version too).
  rpmbuild_options=(-bb --nodeps --define "_topdir $rpm" --define "_smp_mflags -j$jobs" --define "_docdir_fmt %%{NAME}")
  [ "$tests" = no ] && rpmbuild_options+=(--without tests)
  if ! rpmbuild "${rpmbuild_options[@]}" "$rpm/SPECS/swipedrag.spec" >"$rpm/rpmbuild.log" 2>&1; then
    tail -n 60 "$rpm/rpmbuild.log" >&2
    echo "build_arch_and_rpm_packages: rpmbuild failed; the whole log is $rpm/rpmbuild.log" >&2
    exit 1
  fi
  built+=("$(ls "$rpm"/RPMS/*/swipedrag-"$version"-1*.rpm | grep -v -- '-debug' | head -n1)")
}

for format in $formats; do
  "build_$format"
done
printf '%s\n' "${built[@]}" | tee "$out/done"
