#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>

namespace swipedrag {

// Whether the program may read the touchpad: only while its login session is
// the active one on its seat. When another user's session becomes the active
// one, logind moves the touchpad's access to that user, but a descriptor
// that is already open goes on reading; so the gate ends the libinput tool
// itself, and the main thread starts a new one once the session is active
// again. Shared by the thread that follows the session and the main thread.
class SessionGate {
 public:
  // From the thread that follows the session: its first word also opens the
  // gate for the first time, closed or not. Closing it ends the tool that
  // runs.
  void set_active(bool active);

  // Main thread: waits until the session is active.
  void wait_until_active();
  // Main thread: the tool now runs as `pid`. If the session has stopped
  // being the active one in the meantime, the tool is ended at once.
  void tool_started(pid_t pid);
  // Main thread, once the tool's output has ended: whether the gate ended
  // it, so that reading goes on with a new tool later. From here on the gate
  // signals that process no more, so it may be reaped.
  bool tool_ended();

 private:
  void end_tool();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool known_ = false;
  bool active_ = false;
  pid_t tool_ = 0;
  bool tool_ended_by_gate_ = false;
};

}  // namespace swipedrag
