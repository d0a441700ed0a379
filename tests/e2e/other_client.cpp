/*
 * Sends fake input through XTest on a connection of its own, with a sync after each event so that
 * a test can look for its effect next.
 */
#include "other_client.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace swipedrag::e2e {

OtherClient::OtherClient(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("can not open " + display_name);
}

OtherClient::~OtherClient() {
  XCloseDisplay(display_);
}

void OtherClient::key(const char* key, bool down) {
  const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key));
  // Keycode 0 means that the server's keyboard map has no key for this symbol.
  if (code == 0) throw std::runtime_error(std::string("no key ") + key);
  XTestFakeKeyEvent(display_, code, down, CurrentTime);
  XSync(display_, False);
}

void OtherClient::move(int dx, int dy) {
  XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
  XSync(display_, False);
}

}  // namespace swipedrag::e2e
