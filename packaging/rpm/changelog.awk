# Prints debian/changelog's entries, newest first, as the spec's %changelog
# entries (scripts/build_arch_and_rpm_packages.sh): no dpkg needed.
#   awk -f packaging/rpm/changelog.awk debian/changelog
/^[^ ].*\(.*\)/ { version = $0; sub(/^[^(]*\(/, "", version); sub(/\).*/, "", version); sub(/-[^-]*$/, "", version); n = 0; next }
/^  \* / { lines[++n] = "- " substr($0, 5); next }
/^    / { lines[++n] = "  " substr($0, 5); next }
/^ -- / {
  trailer = substr($0, 5)
  split(trailer, parts, "  ")
  maintainer = parts[1]; date = parts[2]
  cmd = "LC_ALL=C date -u -d \"" date "\" \"+%a %b %d %Y\""
  cmd | getline day; close(cmd)
  printf "* %s %s - %s-1\n", day, maintainer, version
  for (i = 1; i <= n; i++) print lines[i]
  print ""
}
