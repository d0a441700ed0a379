// Telling whether a login session's X display is the program's own, and
// whether it is one of this machine's server.

#include "x_display_name.h"

#include <gtest/gtest.h>

namespace swipedrag {
namespace {

TEST(SameXDisplay, NamesOfOneDisplayAreOneAndOthersAreNot) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {":0", ":0", true},
      {":0", ":0.0", true},
      {":0", ":0.1", true},  // another screen of the same server
      {":0", "unix:0", true},
      {"unix:0.0", ":0", true},
      {":0", ":00", true},
      {":0", ":1", false},
      {":1", ":10", false},
      {":4", ":47", false},
      {":0", "localhost:0", false},
      {"localhost:10.0", "localhost:10", true},
      {"localhost:10", "otherhost:10", false},
      {"", ":0", false},
      {":", ":0", false},
      {":x", ":0", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_x_display(c.a, c.b), c.same) << '"' << c.a << "\" and \"" << c.b << '"';
    EXPECT_EQ(same_x_display(c.b, c.a), c.same) << '"' << c.b << "\" and \"" << c.a << '"';
  }
}

// Only a display of this machine's own server has a socket here whose peer
// is that server: ssh's "localhost:10" is a port that sshd forwards, and
// this machine's ":10", if there is one, is another server.
TEST(LocalXDisplayNumber, OnlyLocalDisplaysHaveOne) {
  const struct {
    const char* name;
    std::optional<int> number;
  } cases[] = {
      {":0", 0},           {":0.1", 0}, {"unix:12", 12}, {"unix:3.0", 3}, {"localhost:10", {}},
      {"otherhost:0", {}}, {"", {}},    {":x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(local_x_display_number(c.name), c.number) << '"' << c.name << '"';
}

TEST(IsXDisplayName, OnlyNamesXlibWouldTake) {
  const struct {
    const char* name;
    bool taken;
  } cases[] = {
      {":0", true},  {"unix:0.1", true}, {"localhost:10.0", true}, {"", false}, {":", false},
      {":x", false}, {"0", false},       {":0x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_x_display_name(c.name), c.taken) << '"' << c.name << '"';
}

}  // namespace
}  // namespace swipedrag
