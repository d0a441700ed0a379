/*
 * Splits a descriptor's byte stream into lines: next_line() scans the unread bytes from begin_ up
 * to end_ and calls refill() only when none are left, so a refill never overwrites unread input.
 */
#include "line_reader.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "fatal.h"

namespace swipedrag {

namespace {

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

LineReader::LineReader(UniqueFd fd) : fd_(std::move(fd)) {}

bool LineReader::refill() {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (got > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) return false;
    // A signal came before any byte was read, so trying again loses nothing.
    if (errno == EINTR) continue;
    throw FatalError(std::string("can not read the output of libinput: ") + std::strerror(errno));
  }
}

std::optional<std::string_view> LineReader::next_line() {
  pending_.clear();
  bool gathering = false;
  for (;;) {
    if (begin_ == end_ && !refill()) {
      if (gathering) return without_line_end(pending_);
      return std::nullopt;
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* newline = std::memchr(start, '\n', available);
    if (newline != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
      // Steps past the newline too: with "ab\ncd" and begin_ at 0, length is 2 and begin_ becomes
      // 3.
      begin_ += length + 1;
      if (!gathering) return without_line_end({start, length});
      pending_.append(start, length);
      return without_line_end(pending_);
    }
    // The partial line must be copied out here, because the next refill() writes over the buffer
    // from its start.
    pending_.append(start, available);
    gathering = true;
    begin_ = end_;
  }
}

}  // namespace swipedrag
