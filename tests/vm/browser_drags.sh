#!/usr/bin/env bash
# Firefox's drags made often enough to tell a rate: the desktop guest alone,
# each of its browser drags (selected text and a link into a text area, a tab
# past another) made N times with the swipe, default 10. The desktop group's
# lines say how many of each passed ("... with the swipe: 9 of 10"); every
# attempt, with what the X server saw of it, is in the guest's diagnostics.
#   tests/vm/browser_drags.sh [N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export SWIPEDRAG_VM_SUITES=desktop SWIPEDRAG_VM_BROWSER_ATTEMPTS=${1:-10}
exec "$here/run_suite.sh"
