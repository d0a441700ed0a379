#include "parse_f32.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace swipedrag {

namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// For a numeral that from_chars found out of float's range: whether it is too
// large (else too small), by the power of ten of its first nonzero digit. The
// grammar has been checked, so only digits, one point and an exponent are
// here.
bool is_too_large(std::string_view numeral) {
  // Kept far from overflow: beyond this the answer is clear whatever the
  // digits are.
  constexpr std::int64_t LIMIT = 1'000'000'000;
  std::int64_t magnitude = 0;
  bool nonzero_seen = false;
  bool seen_point = false;
  std::size_t i = 0;
  for (; i < numeral.size() && (is_digit(numeral[i]) || numeral[i] == '.'); ++i) {
    if (numeral[i] == '.') {
      seen_point = true;
    } else if (!nonzero_seen && numeral[i] == '0') {
      if (seen_point) magnitude = std::max(magnitude - 1, -LIMIT);
    } else {
      nonzero_seen = true;
      if (!seen_point) magnitude = std::min(magnitude + 1, LIMIT);
    }
  }
  std::int64_t exponent = 0;
  bool exponent_negative = false;
  for (++i; i < numeral.size(); ++i) {
    if (numeral[i] == '-') exponent_negative = true;
    if (is_digit(numeral[i])) exponent = std::min(exponent * 10 + (numeral[i] - '0'), LIMIT);
  }
  return magnitude + (exponent_negative ? -exponent : exponent) > 0;
}

// Most event values ("8.66", "-0.31") are plain numerals of a few digits:
// then the digits and the power of ten are both exact floats (below 2^24 and
// at most 10^7), and one division rounds correctly by itself. Nothing for
// anything else, which from_chars then reads.
std::optional<float> parse_short_numeral(std::string_view numeral) {
  static constexpr float POWERS_OF_TEN[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  if (numeral.empty() || numeral.size() > 8) return std::nullopt;
  std::int32_t integer = 0;
  std::size_t digits = 0;
  std::size_t decimals = 0;
  bool seen_point = false;
  for (const char c : numeral) {
    if (c == '.' && !seen_point) {
      seen_point = true;
    } else if (is_digit(c)) {
      integer = integer * 10 + (c - '0');
      ++digits;
      if (seen_point) ++decimals;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || digits > 7) return std::nullopt;
  return static_cast<float>(integer) / POWERS_OF_TEN[decimals];
}

}  // namespace

std::optional<float> parse_f32(std::string_view text) {
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view rest = text.substr(i);
  const auto with_sign = [negative](float value) { return negative ? -value : value; };
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
    return with_sign(std::numeric_limits<float>::infinity());
  }
  if (equals_ignoring_case(rest, "nan")) {
    return with_sign(std::numeric_limits<float>::quiet_NaN());
  }
  if (const std::optional<float> value = parse_short_numeral(rest)) return with_sign(*value);
  // What from_chars reads besides the grammar: a sign of its own, the words
  // (handled above, and with NaN payloads), and nothing else. It rounds
  // exactly and ignores the locale.
  if (rest.empty() || !(is_digit(rest[0]) || rest[0] == '.')) return std::nullopt;
  float value = 0.0f;
  const char* const end = rest.data() + rest.size();
  const auto [stop, error] = std::from_chars(rest.data(), end, value, std::chars_format::general);
  if (stop != end) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    value = is_too_large(rest) ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (error != std::errc{}) {
    return std::nullopt;
  }
  return with_sign(value);
}

std::int32_t to_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace swipedrag
