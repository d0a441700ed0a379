#pragma once

#include "gesture.h"
#include "tokenizer.h"
#include "tool_devices.h"
#include "unique_fd.h"
#include "x_input_watch.h"
#include "xdo_handler.h"

namespace swipedrag {

// The main loop: reads the tool's lines until its output ends, and while a
// drag is on (other_input_window) also what the X server says of other
// input, waiting on both at once. Outside a drag it waits on the tool's
// output alone, and the X server sends nothing. `watch` may be null: then
// only the tool's lines end a drag. Notes the tool's devices in `devices`.
void read_events(UniqueFd events, GestureState& state, Tokenizer& tokenizer, XDoHandler& handler, XInputWatch* watch,
                 ToolDevices& devices);

}  // namespace swipedrag
