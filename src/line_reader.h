#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace swipedrag {

// Reads "\n"-terminated lines from a descriptor through an 8192-byte buffer.
// A line that lies wholly in the buffer is handed out as a view into it; only
// a line that straddles a refill is gathered in `pending`, which keeps its
// capacity, so reading allocates nothing once the longest line has been seen.
class LineReader {
 public:
  static constexpr std::size_t BUFFER_SIZE = 8192;

  explicit LineReader(UniqueFd fd);

  // The next line without its "\n" and one "\r" before it; a last line
  // without "\n" is still a line. Nothing at the end of the stream. Throws
  // FatalError when reading fails. The view is valid until the next call.
  std::optional<std::string_view> next_line();

  // For waiting on the stream together with something else: the descriptor,
  // and whether bytes already read wait in the buffer, which waiting on the
  // descriptor would not show.
  int descriptor() const { return fd_.get(); }
  bool has_buffered_bytes() const { return begin_ != end_; }

 private:
  bool refill();

  UniqueFd fd_;
  std::array<char, BUFFER_SIZE> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string pending_;
};

}  // namespace swipedrag
