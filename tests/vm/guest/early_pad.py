#!/usr/bin/python3
# Creates a clickpad before the package is installed, writes its event node
# to PATH and keeps it until the guest powers off.
#   early_pad.py PATH
import signal
import sys

import clickpad

pad = clickpad.create("swipedrag-vm early clickpad")
with open(sys.argv[1], "w") as f:
    f.write(pad.device.path)
signal.pause()
