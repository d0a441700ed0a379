#pragma once

#include <string>

namespace swipedrag {

// How this user may read the input device `node`, which libinput opened for
// them: "through the seat's access entry (ACL) for this user", "through the
// input group", ...
std::string how_readable(const std::string& node);

// What is known when libinput could open no touchpad for this user.
struct AccessFacts {
  // logind knows the session that swipedrag follows on this display.
  bool session_found = false;
  bool session_active = false;
  // swipedrag's udev rule is where the installation put it.
  bool rule_installed = false;
};

// Why the touchpad is not readable, and what to do, in one text: the
// seat's access entry goes to the user of the active local session on the
// seat, once the rule has tagged the touchpad. Asked only for a session that
// swipedrag reads in (not a remote or seatless one, nor one that is not this
// display's), where the input group is advice that works.
std::string why_not_readable(const AccessFacts& facts);

}  // namespace swipedrag
