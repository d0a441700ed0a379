#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace swipedrag {

// The event nodes that the libinput tool has opened, as its DEVICE_ADDED
// lines name them ("event4"), less those of its DEVICE_REMOVED lines. Their
// input reaches the program as the tool's lines, so the X server's word on
// the same devices is not needed, and not wanted: the tool's reading of a
// touchpad follows its own settings, not the desktop's.
struct ToolDevices {
  std::vector<std::string> nodes;

  // Takes note of a device line of the tool; any other line changes nothing.
  // Allocates only for a device line.
  void note_line(std::string_view line);
  // Whether `device_path` ("/dev/input/event4") is one of the tool's nodes.
  bool reads(std::string_view device_path) const;
};

}  // namespace swipedrag
