#pragma once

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

// The views point into `line` and are valid until the next call.
std::span<const std::string_view> tokenize(Tokenizer& tokenizer, std::string_view line);

}  // namespace swipedrag
