#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace swipedrag {

// What an outside party (the X server, logind, libinput's library) said
// when asked under a time limit.
struct TimedAnswer {
  enum class Outcome {
    Answered,
    // No answer within the limit: the party accepted the call and never
    // replied, as a stopped or hung server does.
    TimedOut,
    // The asking process ended without an answer (it could not be started,
    // or it crashed).
    Failed,
  };
  Outcome outcome = Outcome::Failed;
  std::string text;
};

// Runs `ask` in a child process of its own and gives the text it returns.
// A call that blocks for ever (a library that waits on a socket with no
// time limit of its own) can not be cut short within this process, but a
// child can be killed: when no answer has come within `limit`, the child is
// killed and waited for. Standard output is to be flushed before: the child
// ends with _exit, and its copy of what this process buffered is dropped.
TimedAnswer answer_within(std::chrono::milliseconds limit, const std::function<std::string()>& ask);

}  // namespace swipedrag
