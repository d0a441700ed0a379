#pragma once

#include <chrono>
#include <string>

#include "claim_owner.h"
#include "path_check.h"

namespace swipedrag {

// Whether swipedrag hears from the X server of the input of devices that
// libinput does not read (another keyboard, another mouse), which ends a
// drag: asked of the X server of `display_name`, as swipedrag asks it, in a
// child that is given up after `limit`. Not asked when `owner` says the
// server did not answer.
CheckStep check_other_input(const std::string& display_name, const ClaimOwner& owner, std::chrono::milliseconds limit);

}  // namespace swipedrag
