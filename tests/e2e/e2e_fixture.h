#pragma once

// What the end-to-end tests share: event lines as the real tool prints them,
// and a fixture that runs the program on a private Xvfb and watches the
// pointer there.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "program_run.h"
#include "x_display.h"

namespace swipedrag::e2e {

inline const std::string BEGIN = " event7   GESTURE_SWIPE_BEGIN     +2.345s\t3";
inline const std::string END = " event7   GESTURE_SWIPE_END       +2.501s\t3";
inline const std::string END_CANCELLED = " event7   GESTURE_SWIPE_END       +2.501s\t3 cancelled";
inline const std::string POINTER = " event7   POINTER_MOTION          +3.401s\t  1.36/  0.00 ( +1.00/ +0.00)";

inline std::string update(const std::string& motion) {
  return " event7   GESTURE_SWIPE_UPDATE    +2.357s\t3 " + motion + " ( 9.01/ 2.00 unaccelerated)";
}

// A drag of 2 pixels that the cancelled end lets go at once.
inline std::string short_drag() {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 2.00/ 0.00"));
  s.line(END_CANCELLED);
  return s.content();
}

inline constexpr int START_X = 400;
inline constexpr int START_Y = 300;
inline constexpr std::int64_t MS = 1'000'000;

// What the observer saw during one run.
struct Seen {
  std::vector<PointerSample> samples;
  std::vector<std::pair<std::int64_t, bool>> button_events;

  const PointerSample& last() const { return samples.back(); }
  int moved_x() const { return last().x - START_X; }
  int moved_y() const { return last().y - START_Y; }
  std::vector<std::int64_t> changes_of_button(bool to_down) const {
    std::vector<std::int64_t> at;
    for (const auto& [time, down] : button_events) {
      if (down == to_down) at.push_back(time);
    }
    return at;
  }
  std::vector<std::int64_t> presses() const { return changes_of_button(true); }
  // The button as the polled state showed it: how often it went up.
  int times_let_go() const {
    int count = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) count += samples[i - 1].left_down && !samples[i].left_down;
    return count;
  }
  std::vector<std::int64_t> releases() const { return changes_of_button(false); }
};

class EndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<Xvfb>();
    observer_ = std::make_unique<PointerObserver>(server_->name());
  }
  static void TearDownTestSuite() {
    observer_.reset();
    server_.reset();
  }

  RunResult run(const std::string& scenario, const RunOptions& options = {}) {
    const bool claimed_before = display_is_claimed(server_->name());
    observer_->reset(START_X, START_Y);
    observer_->start();
    RunResult result = run_swipedrag(server_->name(), scenario, options);
    // Whatever the program sent before it ended has reached the server by
    // the time its connection is closed; one more look settles the state.
    seen_.samples = observer_->stop();
    seen_.button_events = observer_->button_events();
    // The kernel closes the ended program's connection at once, but a busy
    // server may read that close only after the next run has asked for the
    // claim, which would find it still taken: the next run starts on a
    // server as this one found it.
    if (!claimed_before) {
      EXPECT_TRUE(wait_until([&] { return !display_is_claimed(server_->name()); }, 20000 * MS))
          << "the server kept the claim of a program that has ended";
    }
    return result;
  }

  static inline std::unique_ptr<Xvfb> server_;
  static inline std::unique_ptr<PointerObserver> observer_;
  Seen seen_;
};

}  // namespace swipedrag::e2e
