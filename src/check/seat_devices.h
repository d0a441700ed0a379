#pragma once

#include <optional>
#include <string>

#include "touchpad_listing.h"

namespace swipedrag {

// The input devices of `seat` as libinput's library sees them for this user,
// which is what `libinput debug-events --udev SEAT` reads: the devices it
// could open, with their capabilities, and the nodes it could not open for
// lack of access. Each device is opened read-only and without blocking, and
// closed again; nothing is read from it. Nothing when the library can not
// be set up for the seat (no udev, a seat name it refuses).
std::optional<DeviceListing> list_seat_devices(const std::string& seat);

// The same listing as a text of lines and back, to cross a pipe.
std::string to_text(const DeviceListing& listing);
DeviceListing from_text(const std::string& text);

}  // namespace swipedrag
