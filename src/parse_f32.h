#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace swipedrag {

// Reads a decimal number as the nearest 32-bit float (ties to even).
// Accepted: an optional "+" or "-", then either "inf", "infinity" or "nan" in
// any letter case, or digits with at most one decimal point and at least one
// digit, optionally followed by "e" or "E", an optional sign and digits.
// Nothing else may stand before or after. Too large gives an infinity, too
// small a zero, with the sign kept.
std::optional<float> parse_f32(std::string_view text);

// Truncates toward zero; NaN gives 0 and values out of range saturate.
std::int32_t to_i32(float value);

}  // namespace swipedrag
