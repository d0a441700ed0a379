#include "session_gate.h"

#include <signal.h>

namespace swipedrag {

void SessionGate::set_active(bool active) {
  std::lock_guard lock(mutex_);
  known_ = true;
  active_ = active;
  if (active) {
    changed_.notify_all();
  } else {
    end_tool();
  }
}

void SessionGate::wait_until_active() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return known_ && active_; });
}

void SessionGate::tool_started(pid_t pid) {
  std::lock_guard lock(mutex_);
  tool_ = pid;
  tool_ended_by_gate_ = false;
  if (!active_) end_tool();
}

bool SessionGate::tool_ended() {
  std::lock_guard lock(mutex_);
  tool_ = 0;
  return tool_ended_by_gate_;
}

void SessionGate::end_tool() {
  if (tool_ == 0 || tool_ended_by_gate_) return;
  // stdbuf has become the tool by exec, so this is the tool itself. Its
  // output then ends, and with it the main thread's reading.
  ::kill(tool_, SIGTERM);
  tool_ended_by_gate_ = true;
}

}  // namespace swipedrag
