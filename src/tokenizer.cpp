#include "tokenizer.h"

#include <array>
#include <cstddef>

namespace swipedrag {

namespace {

// What a byte can be: part of a token, a separator by itself, or the lead
// byte of a character that may be a multi-byte separator.
enum ByteClass : unsigned char { TOKEN_BYTE, SEPARATOR, MAYBE_SEPARATOR };

constexpr auto BYTE_CLASS = [] {
  std::array<ByteClass, 256> table{};
  for (const unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' ', '/', '('}) table[c] = SEPARATOR;
  for (const unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) table[c] = MAYBE_SEPARATOR;
  return table;
}();

// Length in bytes of the separator that starts with the non-ASCII byte at
// line[i], or 0. The line is valid UTF-8, so the lead bytes C2, E1, E2 and E3
// never occur inside another character and a byte comparison finds exactly
// the multi-byte White_Space characters: U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t multi_byte_separator_length(std::string_view line, std::size_t i) {
  const auto byte = [&](std::size_t k) { return i + k < line.size() ? static_cast<unsigned char>(line[i + k]) : 0u; };
  const unsigned c1 = byte(1), c2 = byte(2);
  switch (byte(0)) {
    case 0xC2:
      return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
    case 0xE1:
      return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;
    case 0xE2:
      if (c1 == 0x80) {
        return (c2 <= 0x8A && c2 >= 0x80) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
      }
      return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0;
    case 0xE3:
      return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

}  // namespace

Tokenizer make_tokenizer() {
  Tokenizer tokenizer;
  // A swipe update line has eleven tokens; room for some more than that.
  tokenizer.tokens.reserve(32);
  return tokenizer;
}

std::span<const std::string_view> tokenize(Tokenizer& tokenizer, std::string_view line, std::size_t max_tokens) {
  auto& tokens = tokenizer.tokens;
  tokens.clear();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const ByteClass kind = BYTE_CLASS[static_cast<unsigned char>(line[i])];
    if (kind == TOKEN_BYTE) {
      ++i;
      continue;
    }
    const std::size_t separator = kind == SEPARATOR ? 1 : multi_byte_separator_length(line, i);
    if (separator == 0) {
      ++i;
      continue;
    }
    if (i > start) {
      tokens.push_back(line.substr(start, i - start));
      if (tokens.size() == max_tokens) return tokens;
    }
    i += separator;
    start = i;
  }
  if (line.size() > start && tokens.size() < max_tokens) tokens.push_back(line.substr(start));
  return tokens;
}

}  // namespace swipedrag
