// Plays a scenario file to standard output, as `libinput debug-events` would
// print it. The file's bytes are written as they stand, line by line, except
// for these lines:
//   @250ms      pause
//   @kill       end at once by SIGKILL, as a crashing tool would
//   @repeat N   play the lines up to the next "@end" N times
//   @wait NAME  wait until the test creates the file NAME in its folder
//               (SWIPEDRAG_TEST_DIR), so that it can order a line after
//               something it did itself without guessing how long that takes
// With --paced, each
// line that carries libinput's time column ("+1.083s") is held back until that
// much time has passed since the start, so that real captures keep their
// timing. When REPLAY_LOG names a file, the CLOCK_MONOTONIC time at which the
// writing of each line began goes there, one line of nanoseconds per written
// line: taken before write(2), so that no reader can see the line before the
// time noted for it, however long this process waits for the CPU after the
// write.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::int64_t now_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void sleep_until_ns(std::int64_t deadline) {
  timespec at{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

std::optional<std::int64_t> pause_ms(std::string_view line) {
  if (line.size() < 4 || line.front() != '@' || !line.ends_with("ms")) return std::nullopt;
  const std::string_view digits = line.substr(1, line.size() - 3);
  std::int64_t ms = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    ms = ms * 10 + (c - '0');
  }
  return ms;
}

// The first token of the form +S.SSSs, in nanoseconds.
std::optional<std::int64_t> event_time_ns(std::string_view line) {
  for (std::size_t at = line.find('+'); at != std::string_view::npos; at = line.find('+', at + 1)) {
    std::size_t i = at + 1;
    std::int64_t whole = 0, fraction = 0, scale = 1'000'000'000;
    bool digits = false, point = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c >= '0' && c <= '9') {
        digits = true;
        if (point) {
          scale /= 10;
          fraction += (c - '0') * scale;
        } else {
          whole = whole * 10 + (c - '0');
        }
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (digits && point && i < line.size() && line[i] == 's') return whole * 1'000'000'000 + fraction;
  }
  return std::nullopt;
}

// Waits, with a limit far above any test's own, for the test to create
// `name` in its folder.
void wait_for_file(std::string_view name) {
  const char* dir = std::getenv("SWIPEDRAG_TEST_DIR");
  if (dir == nullptr) std::exit(65);
  const std::string path = std::string(dir) + "/" + std::string(name);
  const std::int64_t deadline = now_ns() + 60'000'000'000;
  struct stat found;
  while (::stat(path.c_str(), &found) != 0) {
    if (now_ns() > deadline) std::exit(75);
    sleep_until_ns(now_ns() + 1'000'000);
  }
}

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written <= 0) std::exit(1);  // the reader is gone
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool paced = false;
  int arg = 1;
  if (arg < argc && std::string_view(argv[arg]) == "--paced") {
    paced = true;
    ++arg;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: replay [--paced] SCENARIO\n");
    return 64;
  }
  std::ifstream file(argv[arg], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "replay: can not open %s\n", argv[arg]);
    return 66;
  }
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  FILE* log = nullptr;
  if (const char* log_path = std::getenv("REPLAY_LOG")) log = std::fopen(log_path, "w");

  std::vector<std::string_view> lines;  // each with its "\n", if it has one
  for (std::size_t begin = 0; begin < content.size();) {
    std::size_t end = content.find('\n', begin);
    end = end == std::string::npos ? content.size() : end + 1;
    lines.emplace_back(content.data() + begin, end - begin);
    begin = end;
  }

  const std::int64_t start = now_ns();
  std::size_t repeat_from = 0;
  long repeats_left = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    std::string_view text = line;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (const auto ms = pause_ms(text)) {
      sleep_until_ns(now_ns() + *ms * 1'000'000);
      continue;
    }
    if (text == "@kill") ::raise(SIGKILL);
    if (text.starts_with("@repeat ")) {
      repeats_left = std::strtol(std::string(text.substr(8)).c_str(), nullptr, 10);
      repeat_from = i;
      continue;
    }
    if (text.starts_with("@wait ")) {
      wait_for_file(text.substr(6));
      continue;
    }
    if (text == "@end") {
      if (--repeats_left > 0) i = repeat_from;
      continue;
    }
    if (paced) {
      if (const auto at = event_time_ns(text)) sleep_until_ns(start + *at);
    }
    if (log) std::fprintf(log, "%lld\n", static_cast<long long>(now_ns()));
    write_all(line);
  }
  if (log) std::fclose(log);
  return 0;
}
