#include "touchpad_listing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace swipedrag {
namespace {

std::string read_listing(const std::string& name) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/libinput-list-devices/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TouchpadListing, FindsTheTouchpadAmongALaptopsDevices) {
  // A mouse is a pointer too, and is listed before the touchpad here, as is
  // a trackpoint after it: only the gesture capability tells the touchpad.
  const DeviceListing listing = parse_device_listing(read_listing("laptop.txt"), "");
  ASSERT_EQ(listing.devices.size(), 5u);
  EXPECT_EQ(listing.devices[2].name, "Logitech USB Optical Mouse");
  EXPECT_EQ(listing.devices[2].node, "/dev/input/event4");
  const std::optional<ListedDevice> touchpad = find_touchpad(listing);
  ASSERT_TRUE(touchpad);
  EXPECT_EQ(touchpad->name, "SynPS/2 Synaptics TouchPad");
  EXPECT_EQ(touchpad->node, "/dev/input/event6");
  EXPECT_TRUE(listing.unopened_nodes.empty());
}

TEST(TouchpadListing, ReadsTheRealToolsListingAsAUserWithTheTouchpadsACL) {
  const DeviceListing listing =
      parse_device_listing(read_listing("vm-desktop-user.txt"), read_listing("vm-desktop-user.err"));
  const std::optional<ListedDevice> touchpad = find_touchpad(listing);
  ASSERT_TRUE(touchpad);
  EXPECT_EQ(touchpad->name, "swipedrag-vm early clickpad");
  EXPECT_EQ(touchpad->node, "/dev/input/event4");
  EXPECT_EQ(listing.devices.size(), 2u);
  EXPECT_EQ(listing.unopened_nodes, (std::vector<std::string>{"/dev/input/event2", "/dev/input/event0",
                                                              "/dev/input/event1", "/dev/input/event3"}));
}

TEST(TouchpadListing, TheDevicesLibinputCouldNotOpenAreNoTouchpad) {
  // As a user without access sees it: the keyboard it could open (an input
  // group's node, say) is listed, the touchpad only named on stderr.
  const std::string out =
      "Device:           AT Translated Set 2 keyboard\n"
      "Kernel:           /dev/input/event3\n"
      "Capabilities:     keyboard \n\n";
  const std::string err =
      "Failed to open /dev/input/event6 (Permission denied)\n"
      "Failed to open /dev/input/event7 (Permission denied)\n";
  const DeviceListing listing = parse_device_listing(out, err);
  EXPECT_FALSE(find_touchpad(listing));
  EXPECT_EQ(listing.unopened_nodes, (std::vector<std::string>{"/dev/input/event6", "/dev/input/event7"}));
}

// Lines before the first device (a warning of the tool's, a quirks note)
// belong to no device: they are passed over, not taken for the keys of a
// device that is not there.
TEST(TouchpadListing, KeyLinesBeforeTheFirstDeviceBelongToNone) {
  const DeviceListing none = parse_device_listing(
      "Warning: the kernel is too old\nKernel:           /dev/input/event9\nCapabilities:     gesture\n", "");
  EXPECT_TRUE(none.devices.empty());
  EXPECT_FALSE(find_touchpad(none));
  const DeviceListing one =
      parse_device_listing("Note: quirks\nCapabilities:     gesture\n\n" + read_listing("laptop.txt"), "");
  ASSERT_EQ(one.devices.size(), 5u);
  EXPECT_EQ(find_touchpad(one)->node, "/dev/input/event6");
}

}  // namespace
}  // namespace swipedrag
