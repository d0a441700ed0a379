// Tokenizing against a straightforward reference: decode the code points and
// split at the White_Space ones, "/" and "(". The reference needs valid
// UTF-8, so only that is compared. The program also tokenizes lines that are
// not text, to find the tool's own messages among them; the line fuzzer runs
// those through the tokenizer under the sanitizers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tokenizer.h"
#include "utf8.h"

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point at text[i] (known to be valid) and its length.
char32_t decode(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return length = 1, lead;
  if (lead < 0xE0) return length = 2, char32_t((lead & 0x1F) << 6 | (byte(1) & 0x3F));
  if (lead < 0xF0) return length = 3, char32_t((lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F));
  return length = 4, char32_t((lead & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F));
}

std::vector<std::string_view> reference_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  bool in_token = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t c = decode(text, i, length);
    const bool separator = is_white_space(c) || c == U'/' || c == U'(';
    if (separator && in_token) tokens.push_back(text.substr(start, i - start));
    if (!separator && !in_token) start = i;
    in_token = !separator;
    i += length;
  }
  if (in_token) tokens.push_back(text.substr(start));
  return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!swipedrag::is_valid_utf8(text)) return 0;
  static swipedrag::Tokenizer tokenizer = swipedrag::make_tokenizer();
  const auto tokens = swipedrag::tokenize(tokenizer, text);
  const std::vector<std::string_view> expected = reference_tokens(text);
  if (!std::equal(tokens.begin(), tokens.end(), expected.begin(), expected.end())) {
    std::fprintf(stderr, "tokenize gives %zu tokens, the reference %zu\n", tokens.size(), expected.size());
    std::abort();
  }
  return 0;
}
