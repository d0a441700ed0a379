#pragma once

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace swipedrag {

// The fatal stop of the main thread. It is thrown where the failure happens so
// that every holder on the way up releases what it owns, and caught once in
// main(), which prints the message and exits with status 101.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr int FATAL_EXIT_STATUS = 101;

// Every failure message goes to standard error in one write, so that messages
// of different threads do not interleave.
inline void print_failure(std::string_view message) {
  std::fprintf(stderr, "swipedrag: %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace swipedrag
