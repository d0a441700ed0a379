#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

typedef struct _XDisplay Display;
typedef unsigned long XID;

namespace swipedrag {

// What the X server of a display says about swipedrag there.
struct ClaimOwner {
  // The server answered.
  bool answered = false;
  // A swipedrag owns the claim (the selection it takes while it runs).
  bool claimed = false;
  // The owner's process, where the server tells (its X-Resource extension
  // knows the pid of local clients).
  std::optional<pid_t> pid;
};

// The pid of the client that created `window`, as the server knows it (its
// X-Resource extension knows it for local clients); none where it does not
// tell.
std::optional<pid_t> pid_of_window_owner(Display* display, XID window);

// Asks the X server of `display_name` who owns the claim, on a connection of
// its own that takes nothing and closes again.
ClaimOwner ask_claim_owner(const std::string& display_name);

}  // namespace swipedrag
