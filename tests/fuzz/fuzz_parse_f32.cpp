// parse_f32 against an independent oracle: the grammar as a regular
// expression, and for the texts it accepts, glibc's correctly rounded strtof
// on the whole text (the program never changes the C locale).

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "parse_f32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::regex grammar(
      "[+-]?(?:[iI][nN][fF](?:[iI][nN][iI][tT][yY])?|[nN][aA][nN]|(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)",
      std::regex::ECMAScript | std::regex::optimize);
  if (size > 400) return 0;  // the regex engine recurses per character
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool accepted = std::regex_match(text, grammar);
  const std::optional<float> parsed = swipedrag::parse_f32(text);
  if (parsed.has_value() != accepted) {
    std::fprintf(stderr, "\"%s\": grammar says %d, parse_f32 says %d\n", text.c_str(), accepted, parsed.has_value());
    std::abort();
  }
  if (!accepted) return 0;
  char* end = nullptr;
  const float expected = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size()) std::abort();  // the oracle itself disagrees with the grammar
  const bool same = std::isnan(expected)
                        ? std::isnan(*parsed) && std::signbit(*parsed) == std::signbit(expected)
                        : std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(*parsed);
  if (!same) {
    std::fprintf(stderr, "\"%s\": strtof gives %a, parse_f32 %a\n", text.c_str(), expected, *parsed);
    std::abort();
  }
  return 0;
}
