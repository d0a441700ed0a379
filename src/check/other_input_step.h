#pragma once

#include "claim_owner.h"
#include "path_check.h"

namespace swipedrag {

// Whether swipedrag hears from the X server of the input of devices that
// libinput does not read (another keyboard, another mouse), which ends a
// drag: asked of the X server of `display_name`, as swipedrag asks it.
CheckStep check_other_input(const std::string& display_name, const ClaimOwner& owner);

}  // namespace swipedrag
