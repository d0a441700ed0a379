#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace swipedrag {

// Splits event lines into tokens: the maximal runs of characters that are
// neither Unicode White_Space nor "/" nor "(". The token list is kept between
// lines so that, once it has grown to the longest line seen, tokenizing
// allocates nothing.
struct Tokenizer {
  std::vector<std::string_view> tokens;
};

Tokenizer make_tokenizer();

// The views point into `line` and are valid until the next call. With
// `max_tokens`, tokenizing stops once it has found that many.
std::span<const std::string_view> tokenize(Tokenizer& tokenizer, std::string_view line,
                                           std::size_t max_tokens = SIZE_MAX);

}  // namespace swipedrag
