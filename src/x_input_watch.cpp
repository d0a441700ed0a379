#include "x_input_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <string>

#include "fatal.h"

namespace swipedrag {

namespace {

// Xlib reports a failed request to one handler for the whole process, with
// no room for data of the caller's: so the connection whose failures are
// this file's to judge, and the handler that was there before, are kept
// here. Set before any other thread talks to an X server, read on the main
// thread only afterwards.
Display* quiet_display = nullptr;
XErrorHandler previous_error_handler = nullptr;
int last_error_code = 0;

// A request of the watch's connection that fails (a device that was
// unplugged before its properties were read, a selection the server
// refuses) is noted, not fatal; every other connection's failure goes where
// it went before.
int on_error(Display* display, XErrorEvent* error) {
  if (display == quiet_display) {
    last_error_code = error->error_code;
    return 0;
  }
  return previous_error_handler != nullptr ? previous_error_handler(display, error) : 0;
}

void make_errors_quiet(Display* display) {
  quiet_display = display;
  if (previous_error_handler == nullptr) previous_error_handler = XSetErrorHandler(on_error);
}

using EventMask = std::array<unsigned char, XIMaskLen(XI_LASTEVENT)>;

EventMask event_mask(bool raw_events) {
  EventMask mask{};
  // The devices the server has can change at any time; that is noted at the
  // next read, so a device id that was given again is looked up again.
  XISetMask(mask.data(), XI_HierarchyChanged);
  if (raw_events) {
    for (const int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion}) {
      XISetMask(mask.data(), type);
    }
  }
  return mask;
}

// The devices are the server's, not a screen's, but raw events go to the
// root window of the screen the pointer is on.
void select_on_every_root(Display* display, bool raw_events) {
  EventMask mask = event_mask(raw_events);
  XIEventMask selection{XIAllDevices, static_cast<int>(mask.size()), mask.data()};
  for (int screen = 0; screen < ScreenCount(display); ++screen) {
    XISelectEvents(display, RootWindow(display, screen), &selection, 1);
  }
}

// The opcode of XInput 2 on `display`, or why there is none.
std::string find_xinput2(Display* display, int& opcode) {
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) {
    return "the X server has no XInput extension";
  }
  // 2.1 is where raw events reach the root window whatever grab a client
  // holds; 2.2 is what every server of the last ten years speaks.
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2) {
    return "the X server's XInput is older than 2.0";
  }
  return "";
}

}  // namespace

bool counts_as_other_input(const XInputDevice& device, const ToolDevices& tool) {
  if (device.is_xtest_pointer) return false;
  return device.device_node.empty() || !tool.reads(device.device_node);
}

bool HeldKeys::is_input(int device, int keycode, bool pressed) {
  const std::pair key{device, keycode};
  const auto held = std::find(held_.begin(), held_.end(), key);
  if (pressed) {
    if (held != held_.end()) return false;
    held_.push_back(key);
    return true;
  }
  if (held != held_.end()) held_.erase(held);
  return true;
}

std::string why_other_input_is_unheard(Display* display) {
  make_errors_quiet(display);
  int opcode = 0;
  std::string reason = find_xinput2(display, opcode);
  if (!reason.empty()) return reason;
  last_error_code = 0;
  select_on_every_root(display, true);
  select_on_every_root(display, false);
  // A round trip: the server has judged both selections when it answers.
  XSync(display, False);
  if (last_error_code != 0) {
    return "the X server refused the selection of raw input events (error " + std::to_string(last_error_code) + ")";
  }
  return "";
}

std::unique_ptr<XInputWatch> XInputWatch::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  // Not for the libinput tool, which would keep it beyond this program.
  ::fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  const std::string reason = why_other_input_is_unheard(display);
  if (!reason.empty()) {
    print_failure(reason + ", so only libinput's own lines end a drag: a key, a click or another pointer that it " +
                  "can not read leaves the button down");
    XCloseDisplay(display);
    return nullptr;
  }
  int opcode = 0;
  find_xinput2(display, opcode);
  return std::unique_ptr<XInputWatch>(new XInputWatch(display, opcode));
}

XInputWatch::XInputWatch(Display* display, int opcode)
    : display_(display),
      opcode_(opcode),
      xtest_atom_(XInternAtom(display, "XTEST Device", False)),
      device_node_atom_(XInternAtom(display, "Device Node", False)) {
  select(false);
  // Looked up now rather than at the first drag, which then finds its
  // devices known.
  int count = 0;
  XIDeviceInfo* all = XIQueryDevice(display_, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) devices_.emplace(all[i].deviceid, query_device(all[i].deviceid));
  if (all != nullptr) XIFreeDeviceInfo(all);
}

// The connection is left to the end of the process, as the claim's is: the
// program ends when the watch does. Closing it there, while the worker
// closes its own connection (xdo_free), corrupted the heap in about one end
// of two hundred under load, with XInitThreads or without.
XInputWatch::~XInputWatch() = default;

int XInputWatch::descriptor() const {
  return ConnectionNumber(display_);
}

void XInputWatch::select(bool raw_events) {
  select_on_every_root(display_, raw_events);
  XFlush(display_);
}

void XInputWatch::listen(bool on) {
  if (on == listening_) return;
  listening_ = on;
  if (on) {
    listen_serial_ = NextRequest(display_);
  } else {
    held_keys_.clear();
  }
  select(on);
}

bool XInputWatch::has_queued_events() const {
  return XQLength(display_) > 0;
}

bool XInputWatch::read_other_input(const ToolDevices& tool) {
  bool other_input = false;
  XEventsQueued(display_, QueuedAfterReading);
  while (XQLength(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != opcode_) continue;
    if (cookie.evtype == XI_HierarchyChanged) {
      devices_.clear();
      continue;
    }
    // Raw events still on their way when listening ended, or from before
    // it began.
    if (!listening_ || cookie.serial < listen_serial_) continue;
    if (!XGetEventData(display_, &cookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    // A master device's copy of its slave's event comes with the slave as
    // its source: the device whose input it is.
    if (is_other_input(cookie.evtype, raw->sourceid, raw->detail, tool)) other_input = true;
    XFreeEventData(display_, &cookie);
  }
  return other_input;
}

bool XInputWatch::is_other_input(int event_type, int device_id, int detail, const ToolDevices& tool) {
  if (!counts_as_other_input(device(device_id), tool)) return false;
  switch (event_type) {
    case XI_RawKeyPress:
      return held_keys_.is_input(device_id, detail, true);
    case XI_RawKeyRelease:
      return held_keys_.is_input(device_id, detail, false);
    default:
      return true;
  }
}

const XInputDevice& XInputWatch::device(int id) {
  auto known = devices_.find(id);
  if (known == devices_.end()) known = devices_.emplace(id, query_device(id)).first;
  return known->second;
}

XInputDevice XInputWatch::query_device(int id) {
  XInputDevice device;
  // A device gone before it is looked up is taken for one that counts: it
  // did send input.
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display_, id, &count);
  if (info == nullptr) return device;
  const bool is_slave_pointer = count > 0 && info[0].use == XISlavePointer;
  XIFreeDeviceInfo(info);

  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  if (XIGetProperty(display_, id, xtest_atom_, 0, 1, False, AnyPropertyType, &type, &format, &items, &bytes_after,
                    &data) == Success) {
    device.is_xtest_pointer = is_slave_pointer && type != None;
    XFree(data);
  }
  data = nullptr;
  if (XIGetProperty(display_, id, device_node_atom_, 0, 256, False, XA_STRING, &type, &format, &items, &bytes_after,
                    &data) == Success) {
    if (type == XA_STRING && format == 8 && data != nullptr) {
      device.device_node.assign(reinterpret_cast<const char*>(data), items);
    }
    XFree(data);
  }
  return device;
}

}  // namespace swipedrag
