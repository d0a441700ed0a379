#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tool_devices.h"

typedef struct _XDisplay Display;

namespace swipedrag {

// What the program knows of one of the X server's input devices, as much as
// it takes to tell whether its input ends a drag.
struct XInputDevice {
  // The pointer that XTest clients drive: the program's own presses and
  // moves come through it.
  bool is_xtest_pointer = false;
  // Its "Device Node" property ("/dev/input/event4"), which the libinput
  // and evdev drivers set; empty without one.
  std::string device_node;
};

// Whether input of `device` is other input: that of every device but the
// XTest pointer and those the tool reads (their input comes as the tool's
// lines already). A device without a node can not be one the tool reads, so
// it counts; so does the XTest keyboard, through which on-screen keyboards
// type.
bool counts_as_other_input(const XInputDevice& device, const ToolDevices& tool);

// The keys seen going down since listening began. Raw key events carry no
// repeat flag, so a press of a key already down is its autorepeat, which is
// no input. A key held since before listening began is seen only when it is
// let go; that release is input.
class HeldKeys {
 public:
  // Whether this key event is input, taking note of it.
  bool is_input(int device, int keycode, bool pressed);
  void clear() { held_.clear(); }

 private:
  std::vector<std::pair<int, int>> held_;
};

// Why other input can not be learnt from the X server of `display`, in
// words for the user; empty when it can. Asks the server for XInput 2 and
// tries the selection of raw input events on the root windows, which it
// takes back.
std::string why_other_input_is_unheard(Display* display);

// Other input as the X server sees it: its raw input events (keys, buttons
// and motion of every device), which need no access to any device and come
// whatever grab an application holds. They are selected on the root windows
// only while listening, so that input outside a drag sends the program
// nothing. A connection of its own, used by the main thread only, and open
// until the program ends.
class XInputWatch {
 public:
  // Opens the watch's connection to DISPLAY. Null where the display can not
  // be opened (the worker says so), and where the server can not tell of
  // other input, which it says in one line. Call while no other thread of
  // the program talks to an X server: it installs the error handler that
  // keeps a failed request of this connection from ending the program.
  static std::unique_ptr<XInputWatch> open();

  XInputWatch(const XInputWatch&) = delete;
  XInputWatch& operator=(const XInputWatch&) = delete;
  ~XInputWatch();

  // The connection, for waiting on it.
  int descriptor() const;
  bool listening() const { return listening_; }
  // Selects the raw events, or drops them. Events of before a selection are
  // never taken for input of after it.
  void listen(bool on);
  // Whether events were read from the connection and are not handled yet,
  // so that waiting on the descriptor would miss them.
  bool has_queued_events() const;
  // Handles what the server has sent, without waiting: whether any of it is
  // other input while listening.
  bool read_other_input(const ToolDevices& tool);

 private:
  XInputWatch(Display* display, int opcode);
  void select(bool raw_events);
  bool is_other_input(int event_type, int device, int detail, const ToolDevices& tool);
  const XInputDevice& device(int id);
  XInputDevice query_device(int id);

  Display* display_;
  int opcode_;
  bool listening_ = false;
  // The serial of the request that began listening: events carry the serial
  // of the last request the server had handled when it sent them.
  unsigned long listen_serial_ = 0;
  HeldKeys held_keys_;
  // Looked up at the first event of each device, and again after the
  // server's devices changed.
  std::map<int, XInputDevice> devices_;
  unsigned long xtest_atom_;
  unsigned long device_node_atom_;
};

}  // namespace swipedrag
