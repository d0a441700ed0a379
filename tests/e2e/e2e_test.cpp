// The real program, end to end: a private Xvfb, the real stdbuf, a stand-in
// libinput that plays event lines, and the pointer observed on the server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../command_log.h"
#include "../task_stats.h"
#include "e2e_fixture.h"
#include "gesture.h"

namespace swipedrag::e2e {
namespace {

// Each update asks for 3.00/1.50, which the factor 2 turns into 6 and 3 pixels, so five of them
// move the pointer by 30 and 15.
TEST_F(EndToEnd, DragsWithTheFactorAndReleasesAfterTheDelay) {
  Scenario s;
  s.line(BEGIN);
  for (int i = 0; i < 5; ++i) {
    s.pause_ms(20);
    s.line(update(" 3.00/ 1.50"));
  }
  // The index of the line in the scenario, kept because line_written_ns is looked up by the same
  // index once the run is over.
  const std::size_t end = s.line(END);
  // The stream stays open until the release has come.
  s.wait_for("released");

  const RunResult result =
      run(s.content(), {.arguments = {"2"}, .while_running = [&](const Running& running) {
                          // The tool is told to go on only when the pointer is at its target with
                          // the button up. The 20 seconds are just an upper limit for a slow
                          // machine, and the delay itself is measured below.
                          EXPECT_TRUE(pointer_reaches(server_->name(), START_X + 30, START_Y + 15, false, 20'000 * MS));
                          running.tell_tool("released");
                        }});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_output, "");
  // Only the start of the note is compared, because the pid that follows differs from run to run.
  EXPECT_TRUE(result.libinput_started.starts_with("args=debug-events\nstdbuf_o=0\npid=")) << result.libinput_started;
  EXPECT_EQ(seen_.moved_x(), 30);
  EXPECT_EQ(seen_.moved_y(), 15);
  ASSERT_EQ(seen_.presses().size(), 1u);
  ASSERT_EQ(seen_.releases().size(), 1u);
  // Has to be fatal: the next check indexes the vector with end, which would be out of range if
  // the tool had stopped before writing that line.
  ASSERT_GT(result.line_written_ns.size(), end);
  EXPECT_GE(seen_.releases()[0] - result.line_written_ns[end], 600 * MS) << "released before the delay was over";
  EXPECT_FALSE(seen_.last().left_down);
}

// Each swipe moves along one axis only, 5 in x and then 7 in y, so the final position shows that
// both of them counted.
TEST_F(EndToEnd, ASecondSwipeWithinTheDelayContinuesTheDrag) {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 5.00/ 0.00"));
  s.line(END);
  s.pause_ms(100);  // well within the delay, for a reader that lags behind
  s.line(BEGIN);
  s.line(update(" 0.00/ 7.00"));
  const std::size_t second_end = s.line(END);
  s.wait_for("released");

  const RunResult result =
      run(s.content(), {.while_running = [&](const Running& running) {
            EXPECT_TRUE(pointer_reaches(server_->name(), START_X + 5, START_Y + 7, false, 20'000 * MS));
            running.tell_tool("released");
          }});
  EXPECT_EQ(result.exit_status, 0);
  // The second begin presses once more, on a button that is still down.
  EXPECT_EQ(seen_.presses().size(), 2u);
  // A single release, measured from the second end, means that the first end's delay was given up
  // when the second swipe began.
  ASSERT_EQ(seen_.releases().size(), 1u);
  // The number of presses can't tell whether the button went up in between, so the polled state is
  // asked as well: just one change from down to up.
  EXPECT_EQ(seen_.times_let_go(), 1);
  EXPECT_GE(seen_.releases()[0] - result.line_written_ns.at(second_end), 600 * MS);
  EXPECT_EQ(seen_.moved_x(), 5);
  EXPECT_EQ(seen_.moved_y(), 7);
}

TEST_F(EndToEnd, ReleasesAtOnceForACancelledSwipeOrOtherInput) {
  // The stream ends right after the line in question: a release that waited
  // for the delay would be dropped with the program and never be seen.
  const struct {
    const char* name;
    // The lines that follow the begin and one update. The last of them has to bring the release,
    // since nothing comes after it.
    std::vector<std::string> tail;
  } cases[] = {
      {"cancelled", {END_CANCELLED}},
      {"pointer motion after the end", {END, POINTER}},
      {"pointer motion during the swipe", {POINTER}},
      {"a four-finger swipe", {" event7   GESTURE_SWIPE_BEGIN     +2.624s\t4"}},
      {"a one-finger hold ends", {END, " event7   GESTURE_HOLD_END        +2.642s\t1"}},
      // Device names can hold any bytes; such a line is other input.
      {"a device line that is not UTF-8",
       {"-event9   DEVICE_ADDED            Pad \xff\xfe\xc3   seat0 default group9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.line(BEGIN);
    s.line(update(" 2.00/ 3.00"));
    for (const std::string& line : c.tail) s.line(line);
    const RunResult result = run(s.content());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(seen_.presses().size(), 1u);
    EXPECT_EQ(seen_.releases().size(), 1u);
    EXPECT_FALSE(seen_.last().left_down);
    // Still exactly the 2.00/3.00 of the one update: in the cases with a POINTER line, that line's
    // own 1.36 must end the drag without being added to the motion.
    EXPECT_EQ(seen_.moved_x(), 2);
    EXPECT_EQ(seen_.moved_y(), 3);
  }
}

TEST_F(EndToEnd, TheToolsOwnMessagesLeaveADragAsItIs) {
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"lagging behind", "event4  - Touchpad: client bug: event processing lagging behind by 41ms"},
      // A device's name can hold any bytes; the message is still no input.
      {"of a device named in bytes that are not UTF-8",
       "event4  - Pad \xff\xfe: libinput bug: invalid gesture event GESTURE_EVENT_RESET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.line(BEGIN);
    s.line(update(" 2.00/ 0.00"));
    s.line(c.line);
    // Puts a gap between the message and the swipe's end. If the message did let the button go,
    // the release would be stamped well before the end line was written, and the comparison below
    // would catch it.
    s.pause_ms(300);
    s.line(update(" 3.00/ 0.00"));
    // The cancelled end releases at once, so this scenario can finish here without waiting for the
    // delay.
    const std::size_t end = s.line(END_CANCELLED);
    const RunResult result = run(s.content());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error_output, "");
    ASSERT_EQ(seen_.releases().size(), 1u);
    ASSERT_GT(result.line_written_ns.size(), end);
    EXPECT_GE(seen_.releases()[0], result.line_written_ns[end]) << "let go before the swipe's end";
    // 2 from before the message and 3 from after it: the update that follows the message still
    // moves the pointer.
    EXPECT_EQ(seen_.moved_x(), 5);
  }
}

// The plain end only starts the delay. The stream is over before that has passed, so the program
// exits normally with the release still pending, and it is never sent.
TEST_F(EndToEnd, TheStreamEndingBeforeTheDelayLeavesTheButtonPressed) {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 2.00/ 0.00"));
  s.line(END);
  const RunResult result = run(s.content());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(seen_.releases().size(), 0u);
  EXPECT_TRUE(seen_.last().left_down);
}

TEST_F(EndToEnd, ReadsCrLfLinesAndALastLineWithoutNewline) {
  Scenario s;
  s.raw(BEGIN + "\r\n");
  // With a negative second value there is no space after the slash, so the two numbers touch and
  // only the slash separates them.
  s.raw(update(" 4.00/-2.00") + "\r\n");
  // The release hangs on this line alone. Without it the button would stay down to the end, as no
  // other line here ends the swipe.
  s.raw(END_CANCELLED);
  const RunResult result = run(s.content());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(seen_.presses().size(), 1u);
  EXPECT_FALSE(seen_.last().left_down) << "the last line, without newline, was not read";
  EXPECT_EQ(seen_.moved_x(), 4);
  EXPECT_EQ(seen_.moved_y(), -2);
}

TEST_F(EndToEnd, TheFirstArgumentIsTheFactor) {
  const struct {
    std::vector<std::string> arguments;
    // The expected motion for an update of 4.00/2.00. "2.5" gives 10 and 5, and "1e1" is read as
    // 10 and gives 40 and 20. "abc" and " 2" with its leading space are not taken as numbers and
    // leave the factor at 1, while arguments after the first change nothing.
    int x, y;
  } cases[] = {
      {{}, 4, 2},      {{"2.5"}, 10, 5}, {{"-1"}, -4, -2}, {{"1e1"}, 40, 20},
      {{"abc"}, 4, 2}, {{""}, 4, 2},     {{" 2"}, 4, 2},   {{"2", "3", "ignored"}, 8, 4},
  };
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 4.00/ 2.00"));
  s.line(END_CANCELLED);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const RunResult result = run(s.content(), {.arguments = c.arguments});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(seen_.moved_x(), c.x);
    EXPECT_EQ(seen_.moved_y(), c.y);
  }
}

TEST_F(EndToEnd, AToolThatEndsAtOnceEndsTheProgramQuietly) {
  const RunResult result = run("");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_output, "");
  // Two samples are the mark of a run in which nothing changed; any motion or button change would
  // show up as more.
  EXPECT_EQ(seen_.samples.size(), 2u) << "something happened on the display";
}

TEST_F(EndToEnd, FatalStopsExitWith101AndSayWhy) {
  Scenario drag;
  drag.line(BEGIN);
  drag.line(update(" 3.00/ 0.00"));
  drag.line(END_CANCELLED);
  Scenario late_drag;  // once the worker has found that there is no display
  late_drag.wait_for("worker-gone");
  late_drag.line(BEGIN);
  late_drag.line(update(" 3.00/ 0.00"));
  late_drag.line(END_CANCELLED);

  const struct {
    const char* name;
    std::string scenario;
    RunOptions options;
    std::vector<std::string> messages;
    bool libinput_started;
  } cases[] = {
      {"stdbuf not on PATH",
       drag.content(),
       {.path = "/nonexistent"},
       {"swipedrag: can not exec libinput: No such file or directory (ENOENT, os error 2)\n"},
       false},
      {"a gesture line of three tokens",
       BEGIN + "\n event7   GESTURE_SWIPE_UPDATE    +2.357s\n",
       {},
       {"swipedrag: gesture line has no token 3 (it has 3 tokens)\n"},
       true},
      {"motion that is not a number",
       update(" 1.00/ 2.00") + "\n" + update(" abc/ 2.00") + "\n",
       {},
       {"swipedrag: token 4 of a swipe update line is not a number: \"abc\"\n"},
       true},
      {"a gesture line that is not UTF-8",
       BEGIN + "\n event7   GESTURE_SWIPE_UPDATE    +3.401s\t3  1.00/ 2.00 \xff\xfe\n",
       {},
       {"swipedrag: libinput printed a gesture line that is not valid UTF-8\n"},
       true},
      {"an argument that is not UTF-8",
       drag.content(),
       {.arguments = {"2", "ok", "\xc3("}},
       {"swipedrag: command-line argument 3 is not valid UTF-8\n"},
       false},
      {"no X display",
       late_drag.content(),
       {.without_display = true,
        .while_running =
            [](const Running& running) {
              EXPECT_TRUE(wait_until(
                  [&] {
                    return read_file(running.dir + "/stderr").find("can not initialize libxdo") != std::string::npos;
                  },
                  20'000 * MS));
              // The worker says so before it ends, and on a busy machine it may
              // end a good while later: it has ended once every thread waits.
              EXPECT_TRUE(switches_once_all_wait(running.pid, std::chrono::seconds(20)))
                  << "the program's threads never all waited at once";
              running.tell_tool("worker-gone");
            }},
       {"swipedrag: can not initialize libxdo: DISPLAY is not set\n",
        "swipedrag: the pointer worker has stopped, can not send xdo_mouse_down\n"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.scenario, c.options);
    EXPECT_EQ(result.exit_status, 101);
    for (const std::string& message : c.messages) {
      EXPECT_NE(result.error_output.find(message), std::string::npos) << result.error_output;
    }
    EXPECT_EQ(!result.libinput_started.empty(), c.libinput_started);
    // A failure in the middle of a drag does not leave the button pressed.
    EXPECT_FALSE(seen_.last().left_down);
  }
}

// ---------------------------------------------------------------------------
// Captures of the real tool, played with their own timing.

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  // Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b". The
  // indexes must match those of line_written_ns, so no line may be dropped here.
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // A last line without newline reaches to the end of the text; begin then lands past the size
    // and the loop ends.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// The pointer motion that the interpreter asks for on these lines.
std::pair<int, int> motion_asked_for(const std::vector<std::string>& lines) {
  RecordedHandler recorded;
  // The factor 1 matches a run without arguments, which is how the captures are played.
  GestureState state = make_gesture_state(1.0f);
  Tokenizer tokenizer = make_tokenizer();
  // One state takes all lines in order, since what a line means depends on the swipe that earlier
  // lines have begun or ended.
  for (const std::string& line : lines) handle_line(state, tokenizer, recorded.handler, line);
  int x = 0, y = 0;
  for (const PointerCommand& command : recorded.queued()) {
    // Only relative moves are summed; button commands are passed over.
    if (command.kind == XDoCommand::MoveMouseRelative) x += command.a, y += command.b;
  }
  return {x, y};
}

std::size_t index_of(const std::vector<std::string>& lines, const std::string& what, std::size_t nth = 0) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // nth counts from 0 and goes down only on lines that match, because && skips the decrement on
    // the others. With nth 1 the first match lowers it to 0 and the second is returned.
    if (lines[i].find(what) != std::string::npos && nth-- == 0) return i;
  }
  // Marks the test as failed without stopping it, so the caller goes on with index 0.
  ADD_FAILURE() << "no " << what;
  return 0;
}

// Both members share one numbering: lines[i] was written at result.line_written_ns[i].
struct Capture {
  std::vector<std::string> lines;
  RunResult result;
};

class Captures : public EndToEnd {
 protected:
  // Plays a capture through the real program and feeds the same lines to the interpreter in this
  // process, then expects the pointer to have moved by the sum the interpreter asked for. The
  // button checks are left to each test, which finds the run in seen_.
  Capture play(const std::string& name) {
    Capture capture;
    const std::string text = read_file(std::string(TEST_DATA_DIR "/libinput-streams/") + name);
    capture.lines = lines_of(text);
    capture.result = run(text, {.paced = true});
    EXPECT_EQ(capture.result.exit_status, 0);
    EXPECT_EQ(capture.result.error_output, "");
    EXPECT_EQ(capture.result.line_written_ns.size(), capture.lines.size());
    const auto [x, y] = motion_asked_for(capture.lines);
    // Guards the two comparisons below: if the interpreter asked for no motion, a pointer that
    // never moved would pass them.
    EXPECT_GT(x, 100);
    EXPECT_EQ(seen_.moved_x(), x);
    EXPECT_EQ(seen_.moved_y(), y);
    return capture;
  }
};

TEST_F(Captures, ASwipeOfTheNewerToolIsOneDrag) {
  const Capture c = play("1.28/a_swipe3.txt");
  EXPECT_EQ(seen_.presses().size(), 1u);
  ASSERT_EQ(seen_.releases().size(), 1u);
  // Released by the empty line the tool prints as it stops, not before.
  EXPECT_GE(seen_.releases()[0], c.result.line_written_ns.at(index_of(c.lines, "GESTURE_SWIPE_END")));
}

TEST_F(Captures, TwoSwipesInARowAreOneDrag) {
  // In the second capture the tool reports, in the middle of the second
  // swipe, that it lags behind: that is no input and must not end the drag.
  for (const char* name : {"1.22/c_swipe3_twice.txt", "1.22/c_swipe3_twice_with-lagging-log.txt"}) {
    SCOPED_TRACE(name);
    const Capture c = play(name);
    // Each of the two begins sends a press, the second one while the button is still down.
    EXPECT_EQ(seen_.presses().size(), 2u);
    ASSERT_EQ(seen_.releases().size(), 1u);
    EXPECT_EQ(seen_.times_let_go(), 1);
    // The 1 picks the second swipe's end, so a release after the first swipe would fail here.
    EXPECT_GE(seen_.releases()[0], c.result.line_written_ns.at(index_of(c.lines, "GESTURE_SWIPE_END", 1)));
  }
}

TEST_F(Captures, AFourthFingerEndsTheDrag) {
  const Capture c = play("1.22/g_swipe3_then_4th_finger.txt");
  EXPECT_EQ(seen_.presses().size(), 1u);
  ASSERT_EQ(seen_.releases().size(), 1u);
  // The line with "cancelled" is the swipe's end as the fourth finger comes down; the button may
  // not go up before it.
  EXPECT_GE(seen_.releases()[0], c.result.line_written_ns.at(index_of(c.lines, "cancelled")));
}

TEST_F(Captures, ATapAfterTheSwipeReleasesBeforeTheDelayIsOver) {
  const Capture c = play("1.22/h_swipe3_then_tap1.txt");
  EXPECT_EQ(seen_.presses().size(), 1u);
  ASSERT_EQ(seen_.releases().size(), 1u);
  // The capture ends right after the tap, long before the delay is over: a
  // release that waited for it would be dropped with the program.
  const std::int64_t hold_end = c.result.line_written_ns.at(index_of(c.lines, "GESTURE_HOLD_END"));
  EXPECT_GE(seen_.releases()[0], hold_end);
}

}  // namespace
}  // namespace swipedrag::e2e
