#include "parse_f32.h"

#include <charconv>
#include <cmath>
#include <limits>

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

// Enough digits to tell whether the short exact path below applies; every
// other numeral goes to std::from_chars whole.
constexpr std::size_t KEPT_DIGITS = 8;

// Keeps the exponent arithmetic far from overflow: beyond this the value is an
// infinity or a zero whatever the digits are.
constexpr std::int64_t EXPONENT_LIMIT = 1'000'000'000;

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

  // The significant digits go into `digits` (leading zeros dropped) and the
  // value becomes digits x 10^exponent.
  char digits[KEPT_DIGITS + 1];
  std::size_t kept = 0;
  bool sticky = false;
  std::int64_t exponent = 0;
  bool any_digit = false;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (seen_point) return std::nullopt;
      seen_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    any_digit = true;
    if (kept == 0 && c == '0') {
      if (seen_point) --exponent;
      continue;
    }
    if (kept < KEPT_DIGITS) {
      digits[kept++] = c;
      if (seen_point) --exponent;
    } else {
      if (c != '0') sticky = true;
      if (!seen_point) ++exponent;
    }
    if (exponent < -EXPONENT_LIMIT) exponent = -EXPONENT_LIMIT;
  }
  if (!any_digit) return std::nullopt;

  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    if (i == text.size()) return std::nullopt;
    std::int64_t written = 0;
    for (; i < text.size(); ++i) {
      if (!is_digit(text[i])) return std::nullopt;
      if (written < EXPONENT_LIMIT) written = written * 10 + (text[i] - '0');
    }
    exponent += exponent_negative ? -written : written;
  }
  if (i != text.size()) return std::nullopt;

  if (kept == 0) return with_sign(0.0f);
  // Most event values ("8.66", "-0.31") have few digits and a small exponent:
  // then the digits and the power of ten are both exact floats (below 2^24
  // and at most 10^10), and one float multiplication or division rounds
  // correctly by itself.
  if (!sticky && kept <= 7 && exponent >= -10 && exponent <= 10) {
    static constexpr float POWERS_OF_TEN[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    std::int32_t integer = 0;
    for (std::size_t k = 0; k < kept; ++k) integer = integer * 10 + (digits[k] - '0');
    const auto exact = static_cast<float>(integer);
    const float value = exponent < 0 ? exact / POWERS_OF_TEN[-exponent] : exact * POWERS_OF_TEN[exponent];
    return with_sign(value);
  }

  const std::int64_t magnitude = exponent + static_cast<std::int64_t>(kept);
  if (magnitude > 40) return with_sign(std::numeric_limits<float>::infinity());
  if (magnitude < -50) return with_sign(0.0f);

  // What is left goes to from_chars, which rounds correctly by all the digits
  // and knows no locale. The grammar has been checked above; from_chars
  // reads the same text without the sign.
  float value = 0.0f;
  const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    return with_sign(magnitude > 0 ? std::numeric_limits<float>::infinity() : 0.0f);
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
