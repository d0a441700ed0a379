#!/usr/bin/env bash
# Firefox's drags made often enough to tell a rate: the desktop guest alone,
# each of its browser drags (selected text and a link into a text area, a tab
# past another) made N times with the swipe, default 10, each followed by the
# same drag made with XTest paced like a mouse (its first motion 150 ms after
# the press) as the control. The desktop group's lines say how many swipes
# passed ("... with the swipe: 9 of 10 (at least 9)"); the guest's
# out/desktop/diagnostics.txt has every attempt, with what the X server saw of
# it, and the controls' tallies ("browser text: the swipe 9 of 10, the
# mouse-paced XTest drag 10 of 10").
#   tests/vm/browser_drags.sh [N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export SWIPEDRAG_VM_SUITES=desktop SWIPEDRAG_VM_BROWSER_ATTEMPTS=${1:-10}
exec "$here/run_suite.sh"
