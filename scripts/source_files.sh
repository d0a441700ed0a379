# Sourced by scripts/build_package.sh, scripts/build_arch_and_rpm_packages.sh
# and tests/package/check_debian.sh: what the packages are built from. That
# is the files git knows and those it would add, as they are in the work
# tree; outside git, everything but build/.
# Run from the top of the source.
source_files() {  # NUL-separated paths
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
      [ -e "$f" ] && printf '%s\0' "$f"
    done
  else
    find . -path ./build -prune -o \( -type f -o -type l \) -printf '%P\0'
  fi
}

copy_source() {  # copy_source DIR
  mkdir -p "$1"
  source_files | tar --null -T - -cf - | tar -xf - -C "$1"
}
