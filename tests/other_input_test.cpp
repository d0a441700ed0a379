// Other input learnt from the X server, without one: which devices count,
// how keys are told from their autorepeat, and while when the program
// listens at all.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "command_log.h"
#include "gesture.h"
#include "tool_devices.h"
#include "x_input_watch.h"

namespace swipedrag {
namespace {

using namespace std::chrono_literals;

ToolDevices devices_of_capture(const std::string& file) {
  ToolDevices devices;
  std::ifstream in(std::string(TEST_DATA_DIR) + "/libinput-streams/" + file);
  EXPECT_TRUE(in) << file;
  for (std::string line; std::getline(in, line);) devices.note_line(line);
  return devices;
}

TEST(OtherInputDevices, OnlyTheXTestPointerAndTheToolsOwnDevicesAreLeftOut) {
  // The real tool's captures: as root it opened the touchpad (event4), a
  // keyboard (event0), a mouse (event1) and the power button (event2).
  for (const char* capture : {"1.22/a_swipe3.txt", "1.28/a_swipe3.txt"}) {
    SCOPED_TRACE(capture);
    const ToolDevices everything = devices_of_capture(capture);
    // With the touchpad's access alone, the tool has opened only that.
    ToolDevices touchpad_only;
    touchpad_only.note_line(
        "-event4   DEVICE_ADDED            HRNS0001:00 1234:5678 Touchpad    seat0 default group4  cap:pg  size "
        "100x60mm tap(dl off) left scroll-nat scroll-2fg-edge click-buttonareas-clickfinger dwt-on dwtp-on");
    const struct {
      const char* name;
      XInputDevice device;
      bool counts_with_everything;
      bool counts_with_touchpad_only;
    } cases[] = {
        {"the touchpad", {false, "/dev/input/event4"}, false, false},
        {"the keyboard", {false, "/dev/input/event0"}, false, true},
        {"the mouse", {false, "/dev/input/event1"}, false, true},
        {"a keyboard plugged in after the tool started", {false, "/dev/input/event12"}, true, true},
        {"a node named alike elsewhere", {false, "/dev/other/event4"}, true, true},
        {"a node whose name begins alike", {false, "/dev/input/event40"}, true, true},
        {"a device without a node", {false, ""}, true, true},
        {"the XTest pointer", {true, ""}, false, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(counts_as_other_input(c.device, everything), c.counts_with_everything);
      EXPECT_EQ(counts_as_other_input(c.device, touchpad_only), c.counts_with_touchpad_only);
    }
  }
}

TEST(OtherInputDevices, TheToolsDeviceLinesAloneChangeItsDevices) {
  ToolDevices devices = devices_of_capture("1.22/c_swipe3_twice_with-lagging-log.txt");
  ASSERT_EQ(devices.nodes, (std::vector<std::string>{"event2", "event0", "event1", "event4"}));
  const std::string lines[] = {
      // The tool's own message about a device, gesture lines and others.
      "event4  - HRNS0001:00 1234:5678 Touchpad: DEVICE_REMOVED is what comes next",
      " event4   GESTURE_SWIPE_BEGIN     +2.345s\t3",
      " event1   POINTER_MOTION          +3.401s\t  1.36/  0.00 ( +1.00/ +0.00)",
      "",
      // A device added twice is still one.
      "-event1   DEVICE_ADDED            ImExPS/2 Generic Explorer Mouse   seat0 default group3  cap:p",
  };
  for (const std::string& line : lines) devices.note_line(line);
  EXPECT_EQ(devices.nodes, (std::vector<std::string>{"event2", "event0", "event1", "event4"}));

  devices.note_line("-event1   DEVICE_REMOVED          ImExPS/2 Generic Explorer Mouse   seat0 default group3  cap:p");
  devices.note_line(
      " event9   DEVICE_ADDED                 Pad - Touchpad                    seat0 default group9  cap:pg");
  EXPECT_EQ(devices.nodes, (std::vector<std::string>{"event2", "event0", "event4", "event9"}));
  EXPECT_TRUE(counts_as_other_input({false, "/dev/input/event1"}, devices));
  EXPECT_FALSE(counts_as_other_input({false, "/dev/input/event9"}, devices));
}

TEST(OtherInputKeys, AKeysAutorepeatIsNoInputAndAReleaseAlwaysIs) {
  HeldKeys keys;
  const struct {
    int device;
    int keycode;
    bool pressed;
    bool is_input;
  } steps[] = {
      {8, 50, true, true},   // Shift goes down
      {8, 50, true, false},  // its autorepeat
      {8, 50, true, false},  //
      {9, 50, true, true},   // the same key on another keyboard
      {8, 38, true, true},   // another key while Shift is held
      {8, 50, false, true},  // Shift comes up
      {8, 50, true, true},   // and goes down again
      {8, 24, false, true},  // held from before listening began: let go
      {8, 24, false, true},  // a master's copy of that release
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "device " << step.device << " key " << step.keycode
                                    << (step.pressed ? " pressed" : " released"));
    EXPECT_EQ(keys.is_input(step.device, step.keycode, step.pressed), step.is_input);
  }
  // Listening anew knows no key held.
  keys.clear();
  EXPECT_TRUE(keys.is_input(8, 38, true));
}

const std::string BEGIN = " event4   GESTURE_SWIPE_BEGIN     +0.113s\t3";
const std::string UPDATE = " event4   GESTURE_SWIPE_UPDATE    +0.126s\t3  0.40/ 0.20 ( 3.42/ 2.10 unaccelerated)";
const std::string END = " event4   GESTURE_SWIPE_END       +1.083s\t3";
const std::string END_CANCELLED = " event4   GESTURE_SWIPE_END       +0.562s\t3 cancelled";
const std::string POINTER = " event1   POINTER_MOTION          +3.401s\t  1.36/  0.00 ( +1.00/ +0.00)";
const std::string HOLD_BEGIN = " event4   GESTURE_HOLD_BEGIN      +0.113s\t3";
// Stands for input that the X server reported.
const std::string FROM_X_SERVER = "other input from the X server";

struct Interpreter : RecordedHandler {
  GestureState state = make_gesture_state(1.0f);
  Tokenizer tokenizer = make_tokenizer();

  void feed(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (line == FROM_X_SERVER) {
        handle_other_input(handler);
      } else {
        handle_line(state, tokenizer, handler, line);
      }
    }
  }
};

TEST(OtherInputWindow, OpensAtThePressAndClosesWithTheRelease) {
  enum class Window { Closed, OpenWhileHeld, OpenUntilTheReleaseIsDue };
  const struct {
    const char* name;
    std::vector<std::string> lines;
    Window window;
  } cases[] = {
      {"before any swipe", {}, Window::Closed},
      {"a hold that may become a swipe", {HOLD_BEGIN}, Window::Closed},
      {"the press", {BEGIN}, Window::OpenWhileHeld},
      {"the swipe goes on", {BEGIN, UPDATE, UPDATE, UPDATE}, Window::OpenWhileHeld},
      {"the fingers lift", {BEGIN, UPDATE, END}, Window::OpenUntilTheReleaseIsDue},
      {"a new swipe takes the release back", {BEGIN, END, BEGIN}, Window::OpenWhileHeld},
      {"a cancelled swipe", {BEGIN, UPDATE, END_CANCELLED}, Window::Closed},
      {"the tool's other input", {BEGIN, POINTER}, Window::Closed},
      {"the X server's other input while held", {BEGIN, FROM_X_SERVER}, Window::Closed},
      {"the X server's other input after the lift", {BEGIN, END, FROM_X_SERVER}, Window::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Interpreter interpreter;
    const auto before = std::chrono::steady_clock::now();
    interpreter.feed(c.lines);
    const OtherInputWindow window = other_input_window(interpreter.handler);
    switch (c.window) {
      case Window::Closed:
        EXPECT_FALSE(window.open);
        break;
      case Window::OpenWhileHeld:
        EXPECT_TRUE(window.open);
        EXPECT_FALSE(window.closes_at.has_value());
        break;
      case Window::OpenUntilTheReleaseIsDue:
        EXPECT_TRUE(window.open);
        ASSERT_TRUE(window.closes_at.has_value());
        EXPECT_GE(*window.closes_at, before + RELEASE_DELAY);
        EXPECT_LE(*window.closes_at, std::chrono::steady_clock::now() + RELEASE_DELAY);
        break;
    }
  }
}

TEST(OtherInputWindow, ClosesOnceTheDelayedReleaseHasRun) {
  Interpreter interpreter;
  interpreter.feed({BEGIN});
  interpreter.handler.mouse_up_delay(LEFT_BUTTON, 1ms);
  EXPECT_EQ(interpreter.next_within(20s), Down());
  EXPECT_EQ(interpreter.next_within(20s), Up());
  EXPECT_FALSE(other_input_window(interpreter.handler).open);
}

TEST(OtherInput, FromBothSourcesItReleasesOnceAndKeepsTheMotionNotYetSent) {
  // In the `input` group the tool and the X server both tell of a key, in
  // either order.
  for (const auto& order :
       {std::vector<std::string>{POINTER, FROM_X_SERVER}, std::vector<std::string>{FROM_X_SERVER, POINTER}}) {
    Interpreter interpreter;
    interpreter.feed({BEGIN, UPDATE});
    interpreter.feed(order);
    EXPECT_EQ(interpreter.queued(), (Commands{Down(), Up()}));
    EXPECT_FLOAT_EQ(interpreter.state.x_accum, 0.4f);
    EXPECT_FLOAT_EQ(interpreter.state.y_accum, 0.2f);
  }
  // After the lift, the same: at once, and the pending release is gone.
  Interpreter interpreter;
  interpreter.feed({BEGIN, END, FROM_X_SERVER, POINTER, FROM_X_SERVER});
  EXPECT_EQ(interpreter.queued(), (Commands{Down(), Move(0, 0), Up()}));
  EXPECT_FALSE(interpreter.next_within(RELEASE_DELAY + 300ms)) << "the delayed release came too";
}

}  // namespace
}  // namespace swipedrag
