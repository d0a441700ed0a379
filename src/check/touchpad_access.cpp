/*
 * Puts into words how this user can read an input node or, when no touchpad is readable, why not
 * and what to do. how_readable tries the access list, the input group and root in that order, and
 * the first that fits gives the answer. why_not_readable looks nothing up: it chooses by the facts
 * it is handed.
 */
#include "touchpad_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace swipedrag {

namespace {

// Whether the node's access list holds an entry for this very user that
// lets them read, as logind's uaccess handling writes it. The list is read
// from the file's attribute in the kernel's own layout (a version, then
// entries of tag, permissions and id), which reads the inode, not the
// device.
bool has_user_entry(const std::string& node, uid_t uid) {
  constexpr std::uint32_t VERSION = 2;
  constexpr std::uint16_t USER_TAG = 0x02;
  constexpr std::uint16_t READ = 0x04;
  std::vector<unsigned char> bytes(1024);
  const ssize_t size = ::getxattr(node.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
  // Also ends a failed call, whose size is -1: no such attribute, or a list longer than the
  // buffer.
  if (size < 4) return false;
  std::uint32_t version = 0;
  std::memcpy(&version, bytes.data(), 4);
  if (version != VERSION) return false;
  // Entries are 8 bytes each after the 4-byte version: a list of 44 bytes has them at 4, 12, 20,
  // 28 and 36, and a cut-off last one is not read.
  for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(size); at += 8) {
    std::uint16_t tag = 0, permissions = 0;
    std::uint32_t id = 0;
    std::memcpy(&tag, &bytes[at], 2);
    std::memcpy(&permissions, &bytes[at + 2], 2);
    std::memcpy(&id, &bytes[at + 4], 4);
    // Tests the read bit alone, so permissions of 6 (read and write) count as well.
    if (tag == USER_TAG && id == uid && (permissions & READ) != 0) return true;
  }
  return false;
}

bool in_group(gid_t gid) {
  // Asked separately, as getgroups need not list the effective group.
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && ::getgroups(count, groups.data()) == count) {
    for (const gid_t group : groups) {
      if (group == gid) return true;
    }
  }
  return false;
}

}  // namespace

std::string how_readable(const std::string& node) {
  if (has_user_entry(node, ::getuid())) return "through the seat's access entry (ACL) for this user";
  struct stat status {};
  const group* input = ::getgrnam("input");
  // Membership counts only when the node itself belongs to the input group; a system without that
  // group falls through.
  if (input != nullptr && ::stat(node.c_str(), &status) == 0 && status.st_gid == input->gr_gid &&
      in_group(input->gr_gid)) {
    return "through the input group";
  }
  if (::geteuid() == 0) return "as root";
  return "by the node's own permissions";
}

std::string why_not_readable(const AccessFacts& facts) {
  const std::string group_advice = "join the input group (sudo adduser \"$USER\" input), then log out and in";
  // Comes before the rule check, because the rule gives access to the active session only.
  // `session_active` means something only once a session was found.
  if (facts.session_found && !facts.session_active) {
    return "another session is the active one on the seat, and the touchpad's access is that session's user's; "
           "to do: switch to this session";
  }
  if (!facts.rule_installed) {
    return "swipedrag's udev rule is not installed, so nothing gives this user access; "
           "to do: install the swipedrag package and log out and in, or " +
           group_advice;
  }
  if (!facts.session_found) {
    return "logind knows no session of this display, and it is logind that gives the seat's access; to do: " +
           group_advice;
  }
  // Left for a session that is known and active, with the rule installed.
  return "the rule has not given this session access yet (it came before the rule was applied to the touchpad); "
         "to do: log out and in, or apply the rule: "
         "sudo udevadm trigger --subsystem-match=input --action=change";
}

}  // namespace swipedrag
