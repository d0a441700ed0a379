#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace swipedrag {

// A device as `libinput list-devices` lists it.
struct ListedDevice {
  std::string name;
  // The event node, "/dev/input/eventN".
  std::string node;
  std::string capabilities;
};

// What `libinput list-devices` said: the devices it could open (on its
// standard output), and the nodes it could not open (one "Failed to open
// NODE (REASON)" line each on its standard error).
struct DeviceListing {
  std::vector<ListedDevice> devices;
  std::vector<std::string> unopened_nodes;
};

DeviceListing parse_device_listing(std::string_view out, std::string_view err);

// The first device that reports gestures: libinput gives that capability to
// touchpads only, and a swipe is a gesture.
std::optional<ListedDevice> find_touchpad(const DeviceListing& listing);

}  // namespace swipedrag
