// The real program under faults and hostile input: a dying X server, a dying
// event source, huge and malformed lines, extreme motion and factors, and the
// stop signals.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../command_log.h"
#include "e2e_fixture.h"
#include "gesture.h"

namespace swipedrag::e2e {
namespace {

// The bounds that expected_position clamps to: the largest coordinates it can give are 1279 and
// 1023. They have to match the screen of the X server under test, or the predicted end point
// differs from the one seen.
constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 1024;

// Where the pointer ends up when the interpreter's moves for `lines` reach
// the server: XTest carries relative motion as 16-bit values, and the server
// keeps the pointer on the screen after each move.
std::pair<int, int> expected_position(const std::vector<std::string>& lines, float factor) {
  // Runs the lines through the same interpreter the program uses, with one state and one tokenizer
  // for the whole stream, because what a line does depends on the lines before it. The moves are
  // applied after each line, so queued() has to give a command only once.
  RecordedHandler recorded;
  GestureState state = make_gesture_state(factor);
  Tokenizer tokenizer = make_tokenizer();
  int x = START_X, y = START_Y;
  for (const std::string& line : lines) {
    handle_line(state, tokenizer, recorded.handler, line);
    for (const PointerCommand& command : recorded.queued()) {
      if (command.kind != XDoCommand::MoveMouseRelative) continue;
      // The cast wraps: a move of 70000 arrives as 70000 - 65536 = 4464. The clamp belongs inside
      // the loop: from x = 1270, moves of +20 and -5 end at 1274, while a single clamp at the end
      // would give 1279.
      x = std::clamp(x + static_cast<std::int16_t>(command.a), 0, SCREEN_WIDTH - 1);
      y = std::clamp(y + static_cast<std::int16_t>(command.b), 0, SCREEN_HEIGHT - 1);
    }
  }
  return {x, y};
}

using Faults = EndToEnd;

TEST_F(Faults, ExtremeMotionAndFactorsMoveOnlyByWhatTheConversionGives) {
  // Overflow, values near or below the smallest float, infinities and NaN, with one ordinary
  // motion among them. The state has to carry on through the odd ones for the end position to
  // match.
  const std::vector<std::string> cycle{update(" 1e30/-1e30"), update(" 1e-30/ 1e-45"), update(" inf/-inf"),
                                       update(" nan/ nan"),   update("-7.90/ 3.20"),   update(" 3.4e38/ -0.0")};
  const struct {
    std::string factor;
    float value;
    int cycles;
  } cases[] = {
      {"1", 1.0f, 170000},  // a million update lines
      {"0", 0.0f, 2000},   {"-1", -1.0f, 2000}, {"1e30", 1e30f, 2000}, {"inf", INFINITY, 2000}, {"nan", NAN, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("factor " + c.factor);
    Scenario s;
    std::vector<std::string> lines{BEGIN};
    s.line(BEGIN);
    // The scenario holds the cycle once and has it repeated, while `lines` is written out in full
    // below, since expected_position needs the real sequence. Both have to describe the same
    // stream.
    s.line("@repeat " + std::to_string(c.cycles));
    for (const std::string& line : cycle) s.line(line);
    s.line("@end");
    for (int i = 0; i < c.cycles; ++i) lines.insert(lines.end(), cycle.begin(), cycle.end());
    s.line(END_CANCELLED);
    lines.push_back(END_CANCELLED);

    const RunResult result = run(s.content(), {.arguments = {c.factor}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error_output, "");
    // One time per line shows that the source got the whole stream out: 1 + 6 * 170000 + 1 =
    // 1020002 lines for the first case.
    EXPECT_EQ(result.line_written_ns.size(), lines.size());
    const auto [x, y] = expected_position(lines, c.value);
    EXPECT_EQ(seen_.last().x, x);
    EXPECT_EQ(seen_.last().y, y);
    EXPECT_FALSE(seen_.last().left_down);
  }
}

TEST_F(Faults, HugeAndOddLinesAreReadAsAnyOther) {
  const std::string mib(1 << 20, 'x');
  // `released` says whether the button is up at the end: other input and the fatal stop let go of
  // the drag, a swipe update does not. The strings with NUL bytes are built with explicit lengths
  // (33 and 12), because a plain literal would end at the first NUL.
  const struct {
    const char* name;
    std::string line;
    int status;
    const char* message;
    bool released;
  } cases[] = {
      {"a 1 MiB line of other input", " event7   POINTER_MOTION   " + mib, 0, "", true},
      {"a 1 MiB swipe update", update(" 2.00/ 2.00") + std::string(1 << 20, ' ') + mib, 0, "", false},
      {"a swipe update of half a million tokens",
       update(" 2.00/ 2.00") +
           [] {
             std::string many;
             for (int i = 0; i < 500000; ++i) many += "a ";
             return many;
           }(),
       0, "", false},
      {"a line of white space only", " \t \xC2\xA0 \xE3\x80\x80 \r", 0, "", true},
      {"NUL bytes in other input", std::string(" event7   KEYBOARD_KEY \0\0 pressed", 33), 0, "", true},
      // A fatal stop lets go of the drag before the program ends.
      {"a NUL byte in a motion value", update(std::string(" 2.00\0/ 1.00", 12)), 101,
       "swipedrag: token 4 of a swipe update line is not a number: \"2.00", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.line(BEGIN);
    s.line(update(" 3.00/ 0.00"));
    s.line(c.line);
    // Keeps the stream open for a moment after the line, so that what is seen comes from the line
    // and not from the end of the stream.
    s.pause_ms(100);
    const RunResult result = run(s.content());
    EXPECT_EQ(result.exit_status, c.status);
    // Compared as a prefix: the expected text stops right before the NUL byte, which a C string
    // could not hold.
    EXPECT_EQ(result.error_output.substr(0, std::string(c.message).size()), c.message);
    EXPECT_EQ(seen_.last().left_down, !c.released);
    // The first update moves 3. An odd line that still counts as a swipe update adds its 2, which
    // gives 5; after other input or a fatal stop it stays at 3.
    EXPECT_EQ(seen_.moved_x(), c.status == 0 && !c.released ? 5 : 3);
  }
}

TEST_F(Faults, AnEventSourceThatDiesEndsTheProgramQuietly) {
  const struct {
    const char* name;
    bool killed;
  } cases[] = {{"the tool exits in the middle of a swipe", false}, {"the tool is killed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.line(BEGIN);
    s.line(update(" 3.00/ 4.00"));
    // Without this line the scenario just runs out after the update, so the tool exits by itself
    // with the swipe still open.
    if (c.killed) s.line("@kill");
    const RunResult result = run(s.content());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error_output, "");
    // Nothing is sent at the end: the drag stays as it was.
    EXPECT_EQ(seen_.presses().size(), 1u);
    EXPECT_EQ(seen_.releases().size(), 0u);
    EXPECT_EQ(seen_.moved_x(), 3);
    EXPECT_EQ(seen_.moved_y(), 4);
  }
}

TEST_F(Faults, StdbufWithoutLibinputEndsTheProgramQuietly) {
  const RunResult result = run(BEGIN + "\n", {.without_libinput = true});
  EXPECT_EQ(result.exit_status, 0);
  // The complaint is stdbuf's own: it was found and started, but could not run libinput. The next
  // check makes sure that the program adds no message of its own.
  EXPECT_NE(result.error_output.find("stdbuf: failed to run command"), std::string::npos) << result.error_output;
  EXPECT_EQ(result.error_output.find("swipedrag:"), std::string::npos) << result.error_output;
  EXPECT_EQ(seen_.presses().size(), 0u);
}

TEST_F(Faults, FiftyArgumentsTakeTheFirstAsTheFactor) {
  std::vector<std::string> arguments{"2"};
  // With the "2" this makes 50 arguments: a two-byte UTF-8 letter at the odd places, an empty
  // string at the even ones. Only the 2 counts, so a motion of 3/1 becomes 6/2.
  for (int i = 1; i < 50; ++i) arguments.push_back(i % 2 ? "\xC3\xA9" : "");
  const RunResult result =
      run(BEGIN + "\n" + update(" 3.00/ 1.00") + "\n" + END_CANCELLED + "\n", {.arguments = arguments});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(seen_.moved_x(), 6);
  EXPECT_EQ(seen_.moved_y(), 2);
}

// ---------------------------------------------------------------------------

TEST_F(Faults, AStopSignalReleasesWhatTheProgramHoldsAndEndsByTheSignal) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    int signal_number;
    // Whether the program still holds the button when the signal arrives. A pending release counts
    // as held, since the button is not up yet.
    bool held;
  } cases[] = {
      {"SIGTERM during a drag", {BEGIN, update(" 3.00/ 0.00")}, SIGTERM, true},
      {"SIGINT during a drag", {BEGIN, update(" 3.00/ 0.00")}, SIGINT, true},
      {"SIGHUP during a drag", {BEGIN, update(" 3.00/ 0.00")}, SIGHUP, true},
      {"SIGTERM while the release is pending", {BEGIN, update(" 3.00/ 0.00"), END}, SIGTERM, true},
      {"SIGTERM while idle", {POINTER, POINTER}, SIGTERM, false},
      {"SIGTERM after a cancelled swipe", {BEGIN, update(" 3.00/ 0.00"), END_CANCELLED}, SIGTERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    for (const std::string& line : c.lines) s.line(line);
    s.pause_ms(5000);  // the stream stays open
    std::int64_t signalled = 0;
    const RunResult result = run(s.content(), {.while_running = [&](const Running& running) {
                                   const pid_t pid = running.pid;
                                   // Well inside the 600 ms of a pending release.
                                   ::usleep(300'000);
                                   // Taken before the kill, so a release caused by the signal can
                                   // not carry an earlier time. The checks below tell the two
                                   // kinds of release apart by this.
                                   signalled = monotonic_ns();
                                   ::kill(pid, c.signal_number);
                                 }});
    // The run reports a death by signal as 128 plus its number, for example 143 for SIGTERM (15).
    EXPECT_EQ(result.exit_status, 128 + c.signal_number);
    EXPECT_EQ(result.error_output, "");
    EXPECT_FALSE(seen_.last().left_down);
    EXPECT_LT(result.ended_ns - signalled, 2000 * MS) << "did not end soon after the signal";
    if (c.held) {
      ASSERT_EQ(seen_.releases().size(), 1u);
      EXPECT_GE(seen_.releases()[0], signalled);
    } else {
      // Nothing was sent for the signal.
      for (const std::int64_t release : seen_.releases()) EXPECT_LT(release, signalled);
    }
  }
}

// ---------------------------------------------------------------------------

TEST(XServerFault, AServerThatDiesMidDragEndsTheProgramQuietly) {
  // A server of its own, since this test kills it; the fixture of the other tests is left alone.
  Xvfb server;
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  // The kill comes 200 ms after the start, inside this pause: the drag has begun, and the next
  // move finds the server gone. The 40 updates after it keep the stream open for about 4 s, so an
  // end within 2 s can not be the end of the stream.
  s.pause_ms(400);
  for (int i = 0; i < 40; ++i) {
    s.line(update(" 3.00/ 0.00"));
    s.pause_ms(100);
  }
  std::int64_t killed = 0;
  const RunResult result = run_swipedrag(server.name(), s.content(), {.while_running = [&](const Running&) {
                                           ::usleep(200'000);
                                           server.kill();
                                           killed = monotonic_ns();
                                         }});
  // As at a logout: the end of the session, not a failure.
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_output, "");
  // It ended at the first pointer action after the server was gone, not at
  // the end of the stream four seconds later.
  EXPECT_LT(result.ended_ns - killed, 2000 * MS);
}

}  // namespace
}  // namespace swipedrag::e2e
