#include "seat_devices.h"

#include <fcntl.h>
#include <libinput.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <sstream>

namespace swipedrag {

namespace {

// Read-only is all the listing needs, and all that a user given the seat's
// read access can get. A node this user can not open is noted: it is the
// answer to why no touchpad is readable.
int open_restricted(const char* path, int, void* user_data) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int error = errno;
  if (error == EACCES || error == EPERM) static_cast<DeviceListing*>(user_data)->unopened_nodes.emplace_back(path);
  return -error;
}

void close_restricted(int fd, void*) {
  ::close(fd);
}

const libinput_interface INTERFACE = {open_restricted, close_restricted};

// libinput logs each node it can not open on standard error; the listing
// says it in its own words.
void ignore_log(libinput*, libinput_log_priority, const char*, va_list) {}

std::string capabilities_of(libinput_device* device) {
  const struct {
    libinput_device_capability capability;
    const char* word;
  } words[] = {
      {LIBINPUT_DEVICE_CAP_KEYBOARD, "keyboard"}, {LIBINPUT_DEVICE_CAP_POINTER, "pointer"},
      {LIBINPUT_DEVICE_CAP_TOUCH, "touch"},       {LIBINPUT_DEVICE_CAP_TABLET_TOOL, "tablet"},
      {LIBINPUT_DEVICE_CAP_TABLET_PAD, "pad"},    {LIBINPUT_DEVICE_CAP_GESTURE, "gesture"},
      {LIBINPUT_DEVICE_CAP_SWITCH, "switch"},
  };
  std::string text;
  for (const auto& [capability, word] : words) {
    if (libinput_device_has_capability(device, capability) != 0) text += (text.empty() ? "" : " ") + std::string(word);
  }
  return text;
}

}  // namespace

std::optional<DeviceListing> list_seat_devices(const std::string& seat) {
  DeviceListing listing;
  udev* devices = udev_new();
  if (devices == nullptr) return std::nullopt;
  libinput* context = libinput_udev_create_context(&INTERFACE, &listing, devices);
  if (context == nullptr) {
    udev_unref(devices);
    return std::nullopt;
  }
  libinput_log_set_handler(context, ignore_log);
  // The seat's devices are added, and opened, within this call.
  const bool assigned = libinput_udev_assign_seat(context, seat.c_str()) == 0;
  if (assigned) {
    libinput_dispatch(context);
    while (libinput_event* event = libinput_get_event(context)) {
      if (libinput_event_get_type(event) == LIBINPUT_EVENT_DEVICE_ADDED) {
        libinput_device* device = libinput_event_get_device(event);
        ListedDevice listed{libinput_device_get_name(device), {}, capabilities_of(device)};
        if (udev_device* node = libinput_device_get_udev_device(device)) {
          if (const char* path = udev_device_get_devnode(node)) listed.node = path;
          udev_device_unref(node);
        }
        listing.devices.push_back(std::move(listed));
      }
      libinput_event_destroy(event);
    }
  }
  libinput_unref(context);
  udev_unref(devices);
  if (!assigned) return std::nullopt;
  return listing;
}

// One line per device, "D\tNAME\tNODE\tCAPABILITIES", and per node that
// could not be opened, "U\tNODE". A tab in a device's name becomes a space.
std::string to_text(const DeviceListing& listing) {
  const auto field = [](std::string text) {
    for (char& c : text) {
      if (c == '\t' || c == '\n') c = ' ';
    }
    return text;
  };
  std::string text;
  for (const ListedDevice& device : listing.devices) {
    text += "D\t" + field(device.name) + "\t" + field(device.node) + "\t" + field(device.capabilities) + "\n";
  }
  for (const std::string& node : listing.unopened_nodes) text += "U\t" + field(node) + "\n";
  return text;
}

DeviceListing from_text(const std::string& text) {
  DeviceListing listing;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, first, second, third;
    std::getline(fields, kind, '\t');
    std::getline(fields, first, '\t');
    if (kind == "U") {
      listing.unopened_nodes.push_back(first);
    } else if (kind == "D") {
      std::getline(fields, second, '\t');
      std::getline(fields, third, '\t');
      listing.devices.push_back({first, second, third});
    }
  }
  return listing;
}

}  // namespace swipedrag
