#pragma once

#include <optional>
#include <string_view>

namespace swipedrag {

// Whether two X display names name the same display, as Xlib reads them:
// ":0", ":0.0" and "unix:0" are one display. The screen is not part of it: a
// login session has the whole server.
bool same_x_display(std::string_view a, std::string_view b);

// Whether Xlib would take `name` as a display name at all (not "", ":x").
bool is_x_display_name(std::string_view name);

// The number of a display of this machine's X server (":0", "unix:0.1"),
// none for a remote one ("host:0", "localhost:10" of ssh) or a name Xlib
// would not take.
std::optional<int> local_x_display_number(std::string_view x_display);

}  // namespace swipedrag
