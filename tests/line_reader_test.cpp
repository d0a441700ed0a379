#include "line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "fatal.h"

namespace swipedrag {
namespace {

// Feeds `input` through a pipe from another thread, so that inputs larger
// than the pipe's capacity arrive in pieces as they would from the tool.
std::vector<std::string> lines_of(const std::string& input, std::size_t piece = 4096) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  UniqueFd write_end(ends[1]);
  std::thread writer([&] {
    for (std::size_t offset = 0; offset < input.size(); offset += piece) {
      const std::size_t length = std::min(piece, input.size() - offset);
      ASSERT_EQ(::write(write_end.get(), input.data() + offset, length), static_cast<ssize_t>(length));
    }
    write_end.reset();
  });
  LineReader reader{UniqueFd(ends[0])};
  std::vector<std::string> lines;
  while (const auto line = reader.next_line()) lines.emplace_back(*line);
  writer.join();
  return lines;
}

using Lines = std::vector<std::string>;

TEST(LineReader, SplitsAtNewlinesAndDropsOneCarriageReturn) {
  const struct {
    std::string input;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"last without newline", {"last without newline"}},
      {"a\nlast\r", {"a", "last"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"\n\n\r\n", {"", "", ""}},
      {"\n", {""}},
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.input), c.lines) << testing::PrintToString(c.input);
}

TEST(LineReader, DeliversLinesThatStraddleTheBufferWhole) {
  // Lengths around the buffer size, fed in odd pieces, so that line ends
  // fall on every side of a refill.
  Lines expected;
  std::string input;
  for (std::size_t length : {0u, 1u, 8190u, 8191u, 8192u, 8193u, 3u, 20000u, 100000u, 7u}) {
    for (int copy = 0; copy < 3; ++copy) {
      std::string line(length, static_cast<char>('a' + copy));
      if (!line.empty()) line.front() = '<', line.back() = '>';
      expected.push_back(line);
      input += line + (copy == 1 ? "\r\n" : "\n");
    }
  }
  for (std::size_t piece : {1000u, 4096u, 8192u, 65536u}) EXPECT_EQ(lines_of(input, piece), expected) << piece;
}

TEST(LineReader, AReadErrorIsAFatalStop) {
  // Reading a directory fails with EISDIR.
  LineReader reader{UniqueFd(::open("/", O_RDONLY | O_DIRECTORY))};
  try {
    reader.next_line();
    FAIL() << "no error";
  } catch (const FatalError& failure) {
    EXPECT_STREQ(failure.what(), "can not read the output of libinput: Is a directory");
  }
}

}  // namespace
}  // namespace swipedrag
