/*
 * Reduces display names to a host and a number, and answers every question from those two, so all
 * callers agree on which names are valid.
 */
#include "x_display_name.h"

#include <charconv>
#include <system_error>

namespace swipedrag {

namespace {

// The parts of an X display name that say which display it is: the host
// ("" for the local one) and the display number.
struct XDisplayName {
  // Views the parsed name's characters, so it must not outlive them.
  std::string_view host;
  int number;
};

std::optional<XDisplayName> parse_x_display(std::string_view name) {
  // The last colon, so a host with colons stays whole: "::1:0" gives "::1" and 0.
  const std::size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = name.substr(0, colon);
  if (host == "unix") host = {};
  const std::string_view rest = name.substr(colon + 1);
  const std::string_view digits = rest.substr(0, rest.find('.'));
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Parsing stops at the first non-digit, so the end check rejects ":1x"; error catches a number
  // too large for int.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return XDisplayName{host, number};
}

}  // namespace

bool same_x_display(std::string_view a, std::string_view b) {
  const std::optional<XDisplayName> first = parse_x_display(a);
  const std::optional<XDisplayName> second = parse_x_display(b);
  // Names that do not parse never match, even when identical.
  return first && second && first->host == second->host && first->number == second->number;
}

bool is_x_display_name(std::string_view name) {
  return parse_x_display(name).has_value();
}

std::optional<int> local_x_display_number(std::string_view x_display) {
  const std::optional<XDisplayName> name = parse_x_display(x_display);
  if (!name || !name->host.empty()) return std::nullopt;
  return name->number;
}

}  // namespace swipedrag
