/*
 * Keeps a list of event nodes in step with the tool's output: note_line adds or drops a node as
 * device lines arrive, and reads strips the directory from a path and looks for the rest in that
 * list.
 */
#include "tool_devices.h"

#include <algorithm>

namespace swipedrag {

namespace {

constexpr std::string_view INPUT_DIRECTORY = "/dev/input/";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  return text.substr(i);
}

}  // namespace

void ToolDevices::note_line(std::string_view line) {
  using namespace std::string_view_literals;
  // "-event4   DEVICE_ADDED   NAME ...": the node, marked with a "-" where
  // the tool begins a new device's lines, then the event's name.
  std::string_view rest = skip_blanks(line);
  if (!rest.empty() && rest[0] == '-') rest.remove_prefix(1);
  if (!rest.starts_with("event"sv)) return;
  std::size_t node_end = 0;
  while (node_end < rest.size() && !is_blank(rest[node_end])) ++node_end;
  const std::string_view node = rest.substr(0, node_end);
  const std::string_view name = skip_blanks(rest.substr(node_end));
  // Looked up before either change, so a repeated DEVICE_ADDED adds no duplicate, one erase
  // removes the node fully, and removing an unlisted node does nothing.
  const auto known = std::find(nodes.begin(), nodes.end(), node);
  if (name.starts_with("DEVICE_ADDED"sv)) {
    if (known == nodes.end()) nodes.emplace_back(node);
  } else if (name.starts_with("DEVICE_REMOVED"sv)) {
    if (known != nodes.end()) nodes.erase(known);
  }
}

bool ToolDevices::reads(std::string_view device_path) const {
  if (!device_path.starts_with(INPUT_DIRECTORY)) return false;
  const std::string_view node = device_path.substr(INPUT_DIRECTORY.size());
  // Whole names are compared: with "event4" listed, "/dev/input/event40" does not match.
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

}  // namespace swipedrag
