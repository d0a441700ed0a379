/*
 * Feeds lines in the format of `libinput debug-events` to handle_line and compares the queued
 * pointer commands with the expected ones. Hand-written lines check single rules: presses,
 * held-back motion, delayed and immediate releases, the tool's own messages and fatal stops.
 * Recorded captures then go through the same path and are compared with a list computed separately
 * from their text. An Interpreter carries the gesture state, tokenizer and recording handler from
 * line to line, so the order of feeding matters, and reading the queue empties it.
 */
#include "gesture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "command_log.h"
#include "fatal.h"
#include "parse_f32.h"

namespace swipedrag {
namespace {

// Lines as `libinput debug-events` prints them (1.22 layout unless noted).
const std::string BEGIN = " event4   GESTURE_SWIPE_BEGIN     +0.113s\t3";
// A plain end sends the remaining motion and leaves the release to a timer, so lists that stop
// here hold no Up.
const std::string END = " event4   GESTURE_SWIPE_END       +1.083s\t3";
// The trailing word is what makes the release immediate instead of delayed.
const std::string END_CANCELLED = " event4   GESTURE_SWIPE_END       +0.562s\t3 cancelled";
const std::string POINTER = " event4   POINTER_MOTION          +3.401s\t  1.36/  0.00 ( +1.00/ +0.00)";
const std::string BUTTON = " event4   POINTER_BUTTON          +3.502s\tBTN_LEFT (272) pressed, seat count: 1";

// The arguments carry their own padding or sign, as in " 0.40" or "-1.20". Counting from 0, the
// finger count is token 3, dx token 4 and dy token 5. The unaccelerated pair is fixed and differs
// from the usual arguments, so reading the wrong columns would show up as a wrong move.
std::string update(const std::string& dx, const std::string& dy) {
  return " event4   GESTURE_SWIPE_UPDATE    +0.126s\t3 " + dx + "/" + dy + " ( 3.42/ 2.10 unaccelerated)";
}
// libinput 1.27 and later: a repeat count stands before the time.
std::string update_with_count(const std::string& dx, const std::string& dy) {
  // The count 2 is token 2 and pushes the rest one place along: time 3, fingers 4, dx 5, dy 6.
  // Read by the older positions, the time would be taken for the finger count.
  return " event4   GESTURE_SWIPE_UPDATE      2  +0.121s\t3 " + dx + "/" + dy + " ( 3.15/ 2.10 unaccelerated)";
}

// One independent run of the program's line handling, with a recording handler in place of a real
// pointer. Tests look straight into its state and handler as well as at its queue.
struct Interpreter : RecordedHandler {
  explicit Interpreter(float acceleration = 1.0f) : state(make_gesture_state(acceleration)) {}
  GestureState state;
  Tokenizer tokenizer = make_tokenizer();

  // Can be called repeatedly: held-back motion, the button and a pending release carry over from
  // one call to the next. A FatalError passes through to the caller, and the lines after the
  // offending one are not fed.
  void feed(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) handle_line(state, tokenizer, handler, line);
  }
};

// One row: lines fed in order to a fresh interpreter, the exact commands they must queue, and the
// motion still held back after the last line.
struct Case {
  const char* name;
  float acceleration;
  std::vector<std::string> lines;
  Commands commands;
  float x_accum;
  float y_accum;
};

// Motion adds up until either axis is past one pixel, then both axes are sent truncated and
// cleared. With 0.40/0.20 and then 0.70/0.10 the sums are 1.1 and 0.3, which gives Move(1, 0) and
// leaves 0 and 0. An end sends the truncated rest without clearing it, so 0.9 and -0.5 remain in
// the state after Move(0, 0); the next begin resets them.
TEST(HandleLine, TurnsLinesIntoPointerActions) {
  const Case cases[] = {
      {"begin presses", 1.0f, {BEGIN}, {Down()}, 0.0f, 0.0f},
      {"small motion waits", 1.0f, {BEGIN, update(" 0.40", " 0.20")}, {Down()}, 0.4f, 0.2f},
      {"above one pixel moves",
       1.0f,
       {BEGIN, update(" 0.40", " 0.20"), update(" 0.70", " 0.10")},
       {Down(), Move(1, 0)},
       0.0f,
       0.0f},
      {"exactly one pixel waits", 1.0f, {BEGIN, update(" 1.00", " 0.00")}, {Down()}, 1.0f, 0.0f},
      {"the fraction is dropped", 1.0f, {BEGIN, update(" 1.50", " 0.00")}, {Down(), Move(1, 0)}, 0.0f, 0.0f},
      {"either axis counts", 1.0f, {BEGIN, update(" 0.30", "-1.20")}, {Down(), Move(0, -1)}, 0.0f, 0.0f},
      {"negative truncates toward zero", 1.0f, {update("-3.50", " 0.00")}, {Move(-3, 0)}, 0.0f, 0.0f},
      {"factor scales", 2.0f, {BEGIN, update(" 0.60", " 0.00")}, {Down(), Move(1, 0)}, 0.0f, 0.0f},
      {"negative factor reverses", -1.0f, {update(" 4.00", " 2.50")}, {Move(-4, -2)}, 0.0f, 0.0f},
      {"begin resets what was held back",
       1.0f,
       {update(" 0.90", " 0.90"), BEGIN, update(" 0.90", " 0.90")},
       {Down()},
       0.9f,
       0.9f},
      {"end sends the rest and releases later",
       1.0f,
       {BEGIN, update(" 0.90", "-0.50"), END},
       {Down(), Move(0, 0)},
       0.9f,
       -0.5f},
      {"a cancelled end releases at once",
       1.0f,
       {BEGIN, update(" 0.40", " 0.00"), END_CANCELLED},
       {Down(), Move(0, 0), Up()},
       0.4f,
       0.0f},
      {"pointer motion releases", 1.0f, {BEGIN, POINTER}, {Down(), Up()}, 0.0f, 0.0f},
      {"a button releases", 1.0f, {BEGIN, BUTTON}, {Down(), Up()}, 0.0f, 0.0f},
      {"an empty line releases", 1.0f, {BEGIN, ""}, {Down(), Up()}, 0.0f, 0.0f},
      {"other input with nothing held sends nothing", 1.0f, {POINTER, "", BUTTON}, {}, 0.0f, 0.0f},
      {"four fingers release",
       1.0f,
       {BEGIN, " event4   GESTURE_SWIPE_UPDATE    +0.126s\t4  9.00/ 9.00 ( 3.42/ 2.10 unaccelerated)"},
       {Down(), Up()},
       0.0f,
       0.0f},
      {"a four-finger begin releases",
       1.0f,
       {BEGIN, " event4   GESTURE_SWIPE_BEGIN     +0.624s\t4"},
       {Down(), Up()},
       0.0f,
       0.0f},
      {"a three-finger pinch releases",
       1.0f,
       {BEGIN, " event4   GESTURE_PINCH_BEGIN     +0.624s\t3"},
       {Down(), Up()},
       0.0f,
       0.0f},
      {"an unknown gesture releases",
       1.0f,
       {BEGIN, " event4   GESTURE_SWIPE_BEGINS    +0.624s\t3"},
       {Down(), Up()},
       0.0f,
       0.0f},
      {"holds of any finger count are let through",
       1.0f,
       {BEGIN, " event4   GESTURE_HOLD_BEGIN      +1.013s\t1",
        " event4   GESTURE_HOLD_END        +1.042s\t4 cancelled"},
       {Down()},
       0.0f,
       0.0f},
      {"a finished hold releases",
       1.0f,
       {BEGIN, " event4   GESTURE_HOLD_END        +1.042s\t1"},
       {Down(), Up()},
       0.0f,
       0.0f},
      {"newer layout: the repeat count is skipped",
       1.0f,
       {BEGIN, update(" 0.40", " 0.00"), update_with_count(" 0.70", " 0.10")},
       {Down(), Move(1, 0)},
       0.0f,
       0.0f},
      {"newer layout: four fingers still release",
       1.0f,
       {BEGIN, " event4   GESTURE_SWIPE_UPDATE      2  +0.121s\t4  9.00/ 9.00 ( 3.15/ 2.10 unaccelerated)"},
       {Down(), Up()},
       0.0f,
       0.0f},
      {"newer layout: a cancelled end",
       1.0f,
       {BEGIN, " event4   GESTURE_SWIPE_END            +0.562s\t3 cancelled"},
       {Down(), Move(0, 0), Up()},
       0.0f,
       0.0f},
      {"a digit column before a non-time is read as it stands",
       1.0f,
       {BEGIN, " event4   GESTURE_SWIPE_UPDATE  2 4\t3  5.00/ 0.00"},
       {Down(), Up()},
       0.0f,
       0.0f},
      {"an update without a begin moves", 1.0f, {update(" 2.00", " 0.00")}, {Move(2, 0)}, 0.0f, 0.0f},
      {"an end without a begin", 1.0f, {END_CANCELLED}, {Move(0, 0)}, 0.0f, 0.0f},
      {"infinite motion saturates",
       1.0f,
       {update(" inf", "-inf")},
       {Move(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min())},
       0.0f,
       0.0f},
      {"huge factor saturates",
       1e30f,
       {update(" 1.00", "-1.00")},
       {Move(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min())},
       0.0f,
       0.0f},
  };
  // A new interpreter for each row keeps a held button or leftover motion from reaching the next
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interpreter interpreter(c.acceleration);
    interpreter.feed(c.lines);
    // Read right after feeding, before a delayed release is due, which is why the row with a plain
    // end expects no Up.
    EXPECT_EQ(interpreter.queued(), c.commands);
    // Exact float comparison works here because the remainders come from one parsed value times a
    // factor of 1, or are zero.
    EXPECT_EQ(interpreter.state.x_accum, c.x_accum);
    EXPECT_EQ(interpreter.state.y_accum, c.y_accum);
  }
}

// Between swipes the handler already counts the button as up, while the guard stands for the
// release still to be sent. A new begin drops that guard, so the queue shows two presses with no
// Up between them.
TEST(HandleLine, AnEndSchedulesTheReleaseAndANewSwipeTakesItBack) {
  Interpreter interpreter;
  interpreter.feed({BEGIN, END});
  EXPECT_TRUE(interpreter.handler.release_guard.has_value());
  EXPECT_FALSE(interpreter.handler.button_down);
  interpreter.feed({BEGIN});
  EXPECT_EQ(interpreter.queued(), (Commands{Down(), Move(0, 0), Down()}));
  EXPECT_FALSE(interpreter.handler.release_guard.has_value());
  EXPECT_TRUE(interpreter.handler.button_down);
}

TEST(HandleLine, TheToolsOwnMessagesAreNotInput) {
  // Each line after some held-back motion in a swipe, and after a swipe's
  // end while its release is pending: a message of the tool leaves both as
  // they are, anything else releases at once.
  const struct {
    const char* name;
    std::string line;
    // True if the line counts as other input and must release the button, false if it must be
    // ignored.
    bool releases;
  } cases[] = {
      {"a device's message",
       "event4  - HRNS0001:00 1234:5678 Touchpad: client bug: event processing lagging behind by 41ms, your system is "
       "too slow",
       false},
      {"a device's message after a space",
       " event4  - HRNS0001:00 1234:5678 Touchpad: kernel bug: Touch jump detected and discarded.", false},
      {"a device's message of a longer node name", "event12 - Pad: libinput bug: a touch was lost", false},
      {"a device's message that names gestures",
       "event4  - Touchpad: libinput bug: invalid gesture event GESTURE_EVENT_RESET in state GESTURE_STATE_NONE",
       false},
      {"a client bug of no device", "client bug: timer event4 debounce: scheduled expiry is in the past (-2ms)", false},
      {"a libinput bug of no device", "libinput bug: a touch was lost", false},
      {"a kernel bug of no device", "kernel bug: Touch jump detected and discarded.", false},
      {"the touch jump message's second line",
       "See https://wayland.freedesktop.org/libinput/doc/1.22.1/touchpad-jumping-cursors.html for details", false},
      {"a key", " event0   KEYBOARD_KEY            +2.310s\t*** (-1) pressed", true},
      {"pointer motion", POINTER, true},
      {"a touch", " event5   TOUCH_DOWN              +2.310s\t0 (0) 49.94/33.03 (99.88/60.00mm)", true},
      {"a device added, named with a dash",
       "-event9   DEVICE_ADDED            Pad - Touchpad                    seat0 default group9  cap:pg", true},
      {"a device removed",
       "-event9   DEVICE_REMOVED          Pad - Touchpad                    seat0 default group9  cap:pg", true},
      {"an empty line", "", true},
      {"a second token that only begins with a dash", "event4  -x Touchpad: client bug: lagging behind", true},
      {"a bug not at the start", "HRNS0001:00 1234:5678 Touchpad: kernel bug: Touch jump detected and discarded.",
       true},
      {"a link that is not https", "See http://example.org for details", true},
      // Read as a gesture line, it would be too short and stop the program.
      {"a device's message that looks like a gesture", "event4  - GESTURE_SWIPE_BEGIN", false},
      // Nor is its device's name read as text.
      {"a message of a device named in bytes that are not UTF-8",
       "event4  - Pad \xff\xfe: libinput bug: invalid gesture event GESTURE_EVENT_RESET", false},
  };
  // Those whose release is still to come, waited for together at the end.
  std::deque<Interpreter> pending;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // First situation: the button is held and 0.4/0.2 of a pixel is waiting.
    Interpreter swiping;
    swiping.feed({BEGIN, update(" 0.40", " 0.20"), c.line});
    EXPECT_EQ(swiping.queued(), c.releases ? (Commands{Down(), Up()}) : Commands{Down()});
    EXPECT_EQ(swiping.handler.button_down, !c.releases);
    // Checked for both kinds of line: even one that releases the button leaves the held-back
    // motion alone.
    EXPECT_EQ(swiping.state.x_accum, 0.4f);
    EXPECT_EQ(swiping.state.y_accum, 0.2f);

    // Second situation: the swipe is over and its release is pending. Adding to the end of a deque
    // does not move the elements already there, so earlier interpreters stay in place while their
    // timers run.
    Interpreter& ending = pending.emplace_back();
    ending.feed({BEGIN, END, c.line});
    EXPECT_EQ(ending.queued(), c.releases ? (Commands{Down(), Move(0, 0), Up()}) : (Commands{Down(), Move(0, 0)}));
    // A releasing line sends the Up at once and must also clear the guard, or a second Up would
    // follow later.
    EXPECT_EQ(ending.handler.release_guard.has_value(), !c.releases);
    // Nothing is left to wait for in this one. It is still the last element, so this removes the
    // right interpreter.
    if (c.releases) pending.pop_back();
  }
  // The delays have been running side by side since the loop above, so waiting here does not add
  // up to a full delay per case. The earlier queue check took out the older commands, so the next
  // one has to be the Up.
  for (Interpreter& ending : pending) {
    EXPECT_EQ(ending.next_within(RELEASE_DELAY * 5), Up()) << "a pending release did not come";
  }
}

// NaN plus 5 is still NaN, and no comparison with NaN is true, so the sum never counts as past a
// pixel. The swipe stays still until its end, where the NaN must be sent as 0.
TEST(HandleLine, NanMotionIsHeldBackAndSentAsZero) {
  Interpreter interpreter;
  interpreter.feed({BEGIN, update(" nan", " 0.00"), update(" 5.00", " 0.00")});
  EXPECT_EQ(interpreter.queued(), Commands{Down()});
  EXPECT_TRUE(std::isnan(interpreter.state.x_accum));
  // The queue was emptied by the check above, so only the commands of the end itself are expected.
  interpreter.feed({END_CANCELLED});
  EXPECT_EQ(interpreter.queued(), (Commands{Move(0, 0), Up()}));
}

// Token numbers in the messages count from 0 while the totals count from 1: a lone
// "GESTURE_SWIPE_BEGIN" is token 0, so token 1 is missing from a line of 1 token. An overlong bad
// token is reported by its length, here 100 nines and a "z" as 101 bytes, instead of its text.
TEST(HandleLine, GestureLinesWithoutTheirTokensAreFatal) {
  const struct {
    std::string line;
    const char* message;
  } cases[] = {
      {"GESTURE_SWIPE_BEGIN", "gesture line has no token 1 (it has 1 tokens)"},
      {" event4   GESTURE_SWIPE_BEGIN     +0.113s", "gesture line has no token 3 (it has 3 tokens)"},
      // The newer layout's repeat count is a column too: messages count the
      // columns as printed.
      {" event4   GESTURE_SWIPE_UPDATE      2  +0.121s", "gesture line has no token 4 (it has 4 tokens)"},
      {" event4   GESTURE_SWIPE_UPDATE      2  +0.121s\t3", "swipe update line has no token 5 (it has 5 tokens)"},
      {" event4   GESTURE_SWIPE_UPDATE      2  +0.121s\t3  1.00", "swipe update line has no token 6 (it has 6 tokens)"},
      {" event4   GESTURE_SWIPE_UPDATE      2  +0.121s\t3 abc/ 1.00",
       "token 5 of a swipe update line is not a number: \"abc\""},
      {" event4   GESTURE_SWIPE_UPDATE    +0.126s\t3", "swipe update line has no token 4 (it has 4 tokens)"},
      {" event4   GESTURE_SWIPE_UPDATE    +0.126s\t3  1.00", "swipe update line has no token 5 (it has 5 tokens)"},
      {update("abc", " 1.00"), "token 4 of a swipe update line is not a number: \"abc\""},
      {update(" 1.00", " 0x10"), "token 5 of a swipe update line is not a number: \"0x10\""},
      {update(" 1,5", "x"), "token 4 of a swipe update line is not a number: \"1,5\""},
      {update(std::string(100, '9') + "z", " 1"),
       "token 4 of a swipe update line is not a number: a token of 101 bytes"},
  };
  for (const auto& c : cases) {
    Interpreter interpreter;
    try {
      interpreter.feed({c.line});
      // Reached only if feed did not throw. It records a failure without leaving the loop, so the
      // remaining lines are still tried.
      ADD_FAILURE() << "no fatal stop for " << c.line;
    } catch (const FatalError& failure) {
      EXPECT_STREQ(failure.what(), c.message) << c.line;
    }
    // The stop has to come before any command is queued, so a malformed line never moves or
    // presses anything.
    EXPECT_EQ(interpreter.queued(), Commands{}) << c.line;
  }
}

// ---------------------------------------------------------------------------
// Whole captures of the real tool.

std::vector<std::string> capture_lines(const std::string& name) {
  // Binary mode keeps the recorded bytes as they are. An empty line stays in the result as an
  // empty string, which matters because it is what releases the button at the end of a capture.
  std::ifstream file(std::string(TEST_DATA_DIR "/libinput-streams/") + name, std::ios::binary);
  // A missing file is recorded as a failure and gives no lines. ASSERT_TRUE can't be used in a
  // function that returns a value.
  EXPECT_TRUE(file) << name;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) lines.push_back(line);
  return lines;
}

// The whole capture runs through one interpreter without the recorded pauses, so a delayed release
// does not come due between two swipes.
Commands replayed(const std::string& name) {
  Interpreter interpreter;
  interpreter.feed(capture_lines(name));
  return interpreter.queued();
}

// In these captures every update moves the pointer by more than a pixel on
// its own, so each one must turn into exactly the move of its truncated
// motion: an oracle that needs none of the interpreter's code.
Commands expected_drag(const std::string& name) {
  // Lists no releases and does not look at finger counts or cancelled ends; each caller adds or
  // removes what its capture needs.
  Commands out;
  for (const std::string& line : capture_lines(name)) {
    if (line.find("GESTURE_SWIPE_BEGIN") != std::string::npos) out.push_back(Down());
    // Zero is right because the last update was past a pixel and left nothing held back.
    if (line.find("GESTURE_SWIPE_END") != std::string::npos) out.push_back(Move(0, 0));
    const auto tab = line.find('\t');
    if (line.find("GESTURE_SWIPE_UPDATE") == std::string::npos || tab == std::string::npos) continue;
    float dx = 0, dy = 0;
    char slash = 0;
    // Skips the tab and the one-digit finger count. From "\t3 12.50/-3.70 (" it reads 12.5, the
    // slash and -3.7, giving Move(12, -3). A repeat count stands before the tab, so both layouts
    // parse alike.
    std::istringstream(line.substr(tab + 2)) >> dx >> slash >> dy;
    // Guards the assumption this list rests on: a smaller motion could be held back and added to
    // the next update, and the moves would no longer match line by line.
    EXPECT_GT(std::abs(dx), 1.0f) << line;
    out.push_back(Move(static_cast<int>(dx), static_cast<int>(dy)));
  }
  return out;
}

TEST(HandleLine, ReplaysAThreeFingerSwipeAsOneDragInBothLayouts) {
  for (const char* name : {"1.22/a_swipe3.txt", "1.28/a_swipe3.txt"}) {
    SCOPED_TRACE(name);
    Commands expected = expected_drag(name);
    // Keeps an empty or cut-off capture from passing with almost nothing compared.
    ASSERT_GT(expected.size(), 80u);
    expected.push_back(Up());  // the empty line the tool prints as it stops
    EXPECT_EQ(replayed(name), expected);
  }
}

TEST(HandleLine, ReplaysHoldsAndSecondSwipesWithoutReleasingInBetween) {
  // The last one has the tool's "lagging behind" message in its second swipe.
  for (const char* name : {"1.22/b_hold_then_swipe3.txt", "1.28/b_hold_then_swipe3.txt", "1.22/c_swipe3_twice.txt",
                           "1.22/c_swipe3_twice_with-lagging-log.txt"}) {
    SCOPED_TRACE(name);
    Commands expected = expected_drag(name);
    // A single Up at the very end, however many swipes there are. Holds add nothing to the
    // expected list, so a release caused by one would show as an extra command.
    expected.push_back(Up());
    EXPECT_EQ(replayed(name), expected);
  }
}

TEST(HandleLine, ReplaysWhatEndsADragEarly) {
  // A fourth finger cancels the swipe: released at once, and the
  // four-finger swipe after it does nothing.
  Commands cancelled = expected_drag("1.22/g_swipe3_then_4th_finger.txt");
  // The search starts after the first press, so it finds the begin of the four-finger swipe, which
  // expected_drag lists like any other. Everything from there on is cut off.
  const auto four_finger = std::find(cancelled.begin() + 1, cancelled.end(), Down());
  cancelled.erase(four_finger, cancelled.end());
  // Directly after the Move(0, 0) of the cancelled end, with no delay.
  cancelled.push_back(Up());
  EXPECT_EQ(replayed("1.22/g_swipe3_then_4th_finger.txt"), cancelled);

  // A tap after the swipe releases at its hold end; the tool's last empty
  // line then finds nothing to release.
  Commands tapped = expected_drag("1.22/h_swipe3_then_tap1.txt");
  tapped.push_back(Up());
  EXPECT_EQ(replayed("1.22/h_swipe3_then_tap1.txt"), tapped);

  // No swipe pressed the button here, so the clicks and motion have nothing to release.
  EXPECT_EQ(replayed("1.22/f_pointer_click.txt"), Commands{});
}

}  // namespace
}  // namespace swipedrag
