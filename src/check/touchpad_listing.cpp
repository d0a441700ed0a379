/*
 * Turns the two outputs of the libinput tool into one listing and picks the touchpad from it. Both
 * texts are walked as views, and a line of no known form is passed over.
 */
#include "touchpad_listing.h"

namespace swipedrag {

namespace {

// Gives the lines of `text` one at a time.
bool next_line(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const std::size_t end = text.find('\n');
  line = text.substr(0, end);
  // A last line without a newline uses up the rest, so the next call ends the loop.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return true;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Compares whole words between single spaces, so "gesture" does not match "gestures".
bool has_word(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    const std::size_t space = words.find(' ');
    if (words.substr(0, space) == word) return true;
    if (space == std::string_view::npos) break;
    words.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace

DeviceListing parse_device_listing(std::string_view out, std::string_view err) {
  DeviceListing listing;
  std::string_view line;
  // Each device is a block of "Key:   value" lines, "Device:" first.
  while (next_line(out, line)) {
    // Splits at the first colon only: "Device: A:B" keeps "A:B" as its value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string value(trimmed(line.substr(colon + 1)));
    if (key == "Device") {
      listing.devices.push_back({value, {}, {}});
    } else if (listing.devices.empty()) {
      // A line before the first "Device:" has no block to go to, and back() needs one.
      continue;
    } else if (key == "Kernel") {
      listing.devices.back().node = value;
    } else if (key == "Capabilities") {
      listing.devices.back().capabilities = value;
    }
  }
  constexpr std::string_view FAILED = "Failed to open ";
  while (next_line(err, line)) {
    if (!line.starts_with(FAILED)) continue;
    line.remove_prefix(FAILED.size());
    // "Failed to open /dev/input/event3 (Permission denied)" gives "/dev/input/event3"; with no "
    // (" the whole rest is kept.
    listing.unopened_nodes.emplace_back(line.substr(0, line.find(" (")));
  }
  return listing;
}

std::optional<ListedDevice> find_touchpad(const DeviceListing& listing) {
  for (const ListedDevice& device : listing.devices) {
    if (has_word(device.capabilities, "gesture")) return device;
  }
  return std::nullopt;
}

}  // namespace swipedrag
