#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace swipedrag::e2e {

// Another client of the same server, as an on-screen keyboard or xdotool
// is: it types through the XTest keyboard and moves the XTest pointer. Each
// call returns once the server has carried it out.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display_name);
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  ~OtherClient();

  // `key` is an X key symbol's name ("Shift_L", "a").
  void key(const char* key, bool down);
  void move(int dx, int dy);

 private:
  Display* display_;
};

}  // namespace swipedrag::e2e
