#pragma once

#include <optional>
#include <string>

namespace swipedrag {

// Whether logind counts the login session `session_id` active now; nothing
// when it can not be asked.
std::optional<bool> session_is_active(const std::string& session_id);

}  // namespace swipedrag
