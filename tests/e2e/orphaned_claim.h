#pragma once

// A claim of the display whose owner has ended while the X server has not
// let go of it yet, for the tests of the one-instance rule.

#include <string>

namespace swipedrag::e2e {

// The claim held by a connection whose process has ended: the connection
// was made by a process that is gone, and lives on in a child of it, which
// closes it when told. To the X server this is an owner that has ended and
// whose close it has not read yet, as when a swipedrag ends on a busy
// server.
class OrphanedClaim {
 public:
  explicit OrphanedClaim(const std::string& display_name);
  OrphanedClaim(const OrphanedClaim&) = delete;
  OrphanedClaim& operator=(const OrphanedClaim&) = delete;
  ~OrphanedClaim() { release(); }
  // The holder ends, and the connection with it.
  void release();

 private:
  int hold_ = -1;
};

// Whether some client of `display_name` waits for the claim's owner window
// to be destroyed (selects its StructureNotify events).
bool someone_waits_for_the_owner(const std::string& display_name);

}  // namespace swipedrag::e2e
