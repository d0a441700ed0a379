# Sourced by the scripts that debootstrap a Debian tree (the VM images, the
# fresh root): the mirror this machine's apt uses, the first URIs: line of the
# main archive's stanza (not the security archive's).
mirror_of_this_machine() {
  awk '/^URIs:/ { uri = $2 } /^Suites:/ { if ($0 !~ /-security/ && uri != "") { print uri; exit } }' \
    /etc/apt/sources.list.d/debian.sources
}
