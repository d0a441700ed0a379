#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace swipedrag {

// The process of the X server of `x_display`, as the kernel names the peer
// of a connection to the server's local socket. Only for a local display
// (":0", "unix:0"): a remote server's process is not on this machine. No X
// request is made; the connection is closed at once.
std::optional<pid_t> x_server_process(std::string_view x_display);

}  // namespace swipedrag
