// The motion after a press, as the X server takes it: held back after the
// press, then sent, with nothing lost and in order with the buttons. Read
// from the server's own event times.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_fixture.h"

// Last: Xlib's macros (None, Bool) would clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace swipedrag::e2e {
namespace {

// One raw event as the server stamped it.
struct ServerEvent {
  int type;  // XI_RawButtonPress, XI_RawButtonRelease or XI_RawMotion
  long time_ms;
  double dx = 0;
  double dy = 0;
};

// Every raw button and motion event of the server from its creation on,
// queued on a connection of its own and read once the program has ended.
class ServerEventLog {
 public:
  explicit ServerEventLog(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("can not open " + display_name);
    opcode_ = select_raw_events(display_, {XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion});
  }
  ServerEventLog(const ServerEventLog&) = delete;
  ServerEventLog& operator=(const ServerEventLog&) = delete;
  ~ServerEventLog() { XCloseDisplay(display_); }

  std::vector<ServerEvent> take() {
    XSync(display_, False);
    std::vector<ServerEvent> events;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      ServerEvent seen{cookie->evtype, static_cast<long>(raw->time)};
      const double* value = raw->raw_values;
      for (int axis = 0; axis < 2 && axis < raw->valuators.mask_len * 8; ++axis) {
        if (!XIMaskIsSet(raw->valuators.mask, axis)) continue;
        (axis == 0 ? seen.dx : seen.dy) = *value++;
      }
      if (cookie->evtype != XI_RawMotion && raw->detail != 1) seen.type = 0;  // not the left button
      XFreeEventData(display_, cookie);
      if (seen.type != 0) events.push_back(seen);
    }
    return events;
  }

 private:
  Display* display_;
  int opcode_ = 0;
};

struct Summary {
  std::vector<ServerEvent> motions;
  std::vector<long> presses;
  std::vector<long> releases;
  double sum_x = 0;
  double sum_y = 0;
  // The kinds in the server's order: 'P'ress, 'M'otion, 'R'elease.
  std::string order;
};

// From the program's first press on: before it comes the observer's own
// release of the button.
Summary summarize(const std::vector<ServerEvent>& events) {
  Summary s;
  bool pressed = false;
  for (const ServerEvent& e : events) {
    pressed = pressed || e.type == XI_RawButtonPress;
    if (!pressed) continue;
    if (e.type == XI_RawMotion) {
      // A raw motion of nothing, which the server reports with a button
      // event, moves nothing.
      if (e.dx == 0 && e.dy == 0) continue;
      s.motions.push_back(e);
      s.sum_x += e.dx;
      s.sum_y += e.dy;
      if (s.order.empty() || s.order.back() != 'M') s.order += 'M';
    } else {
      (e.type == XI_RawButtonPress ? s.presses : s.releases).push_back(e.time_ms);
      s.order += e.type == XI_RawButtonPress ? 'P' : 'R';
    }
  }
  return s;
}

// How long the program holds motion after a press, as the server's stamps
// show it: they count whole milliseconds, so two of them can differ by up to
// one less than the time between them. Written out rather than taken from
// the program, so that a hold that is gone or shorter shows here.
constexpr long HOLD_MS = 100 - 1;

class PressSettle : public EndToEnd {
 protected:
  // Reads what the server saw of one run.
  Summary run_seen(const std::string& scenario, const RunOptions& options, RunResult* result = nullptr) {
    ServerEventLog log(server_->name());
    RunResult r = run(scenario, options);
    EXPECT_EQ(r.exit_status, 0) << r.error_output;
    if (result != nullptr) *result = r;
    return summarize(log.take());
  }
};

TEST_F(PressSettle, MotionReachesTheServerNoEarlierThanTheHoldAfterThePressThenAsItComes) {
  Scenario s;
  s.line(BEGIN);
  for (int i = 0; i < 3; ++i) s.line(update(" 3.00/ 0.00"));
  // The rest of the swipe only once the held motion has arrived.
  s.wait_for("held");
  s.line(update(" 4.00/ 1.00"));
  s.line(END_CANCELLED);

  const Summary seen =
      run_seen(s.content(), {.while_running = [&](const Running& running) {
                 EXPECT_TRUE(pointer_reaches(server_->name(), START_X + 9, START_Y, true, 20'000 * MS));
                 running.tell_tool("held");
               }});
  EXPECT_EQ(seen.order, "PMR");
  ASSERT_EQ(seen.presses.size(), 1u);
  ASSERT_GE(seen.motions.size(), 2u);
  for (const ServerEvent& motion : seen.motions) {
    EXPECT_GE(motion.time_ms - seen.presses[0], HOLD_MS) << "a motion came during the hold";
  }
  // The motion after the hold is not held: it comes as it was sent.
  EXPECT_EQ(seen.motions.back().dx, 4);
  EXPECT_EQ(seen.motions.back().dy, 1);
  EXPECT_EQ(seen.sum_x, 13);
  EXPECT_EQ(seen.sum_y, 1);
}

TEST_F(PressSettle, ASwipeShorterThanTheHoldStillMovesAndReleasesAfterTheDelay) {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 2.00/ 3.00"));
  const std::size_t end = s.line(END);
  s.wait_for("released");

  RunResult result;
  const Summary seen =
      run_seen(s.content(),
               {.while_running =
                    [&](const Running& running) {
                      EXPECT_TRUE(pointer_reaches(server_->name(), START_X + 2, START_Y + 3, false, 20'000 * MS));
                      running.tell_tool("released");
                    }},
               &result);
  EXPECT_EQ(seen.order, "PMR");
  ASSERT_EQ(seen.presses.size(), 1u);
  ASSERT_EQ(seen.motions.size(), 1u);
  EXPECT_GE(seen.motions[0].time_ms - seen.presses[0], HOLD_MS);
  EXPECT_EQ(seen.sum_x, 2);
  EXPECT_EQ(seen.sum_y, 3);
  ASSERT_EQ(seen_.releases().size(), 1u);
  EXPECT_GE(seen_.releases()[0] - result.line_written_ns.at(end), 600 * MS) << "released before the delay was over";
}

TEST_F(PressSettle, ACancelDuringTheHoldSendsTheHeldMotionBeforeTheRelease) {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 2.00/ 0.00"));
  s.line(update(" 2.00/ 1.00"));
  s.line(END_CANCELLED);
  s.wait_for("released");

  const Summary seen =
      run_seen(s.content(), {.while_running = [&](const Running& running) {
                 EXPECT_TRUE(pointer_reaches(server_->name(), START_X + 4, START_Y + 1, false, 20'000 * MS));
                 running.tell_tool("released");
               }});
  EXPECT_EQ(seen.order, "PMR");
  EXPECT_EQ(seen.sum_x, 4);
  EXPECT_EQ(seen.sum_y, 1);
}

}  // namespace
}  // namespace swipedrag::e2e
