/*
 * Checks parse_f32, which turns text into an optional float, and to_i32, which turns a float into
 * a 32-bit integer. One parameterized test reads files of expected bit patterns and their
 * numerals; the others use small tables written in place. Expected floats are mostly compared
 * through bits_of, so that a result one step away from the right one, or a zero of the wrong sign,
 * counts as a failure. The optional is tested for a value before it is dereferenced.
 */
#include "parse_f32.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace swipedrag {
namespace {

// Comparing floats with == would take -0.0 for 0.0 and never find a NaN equal to itself; the bit
// patterns tell such values apart.
std::uint32_t bits_of(float value) {
  return std::bit_cast<std::uint32_t>(value);
}

// Each line of the vector files is "BITS TEXT": TEXT must parse to exactly
// the float with those bits.
class FloatVectors : public testing::TestWithParam<const char*> {};

// Extraction with >> skips white space, so a numeral can not contain any, and the loop ends at the
// first pair it can not read in full.
TEST_P(FloatVectors, EveryLineParsesToItsBits) {
  const std::string path = std::string(TEST_DATA_DIR "/float-parse/") + GetParam();
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::string hex, text;
  int lines = 0, wrong = 0;
  while (file >> hex >> text) {
    ++lines;
    const auto expected = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    const std::optional<float> parsed = parse_f32(text);
    if (!parsed || bits_of(*parsed) != expected) {
      // Counting goes on after the tenth failure while the messages stop, so a broad breakage
      // stays readable and the total below is still right.
      if (++wrong <= 10) {
        ADD_FAILURE() << text << ": expected " << hex << ", got "
                      << (parsed ? testing::PrintToString(bits_of(*parsed)) : std::string("nothing"));
      }
    }
  }
  // Without this, a file that yields no pair at all would pass, having compared nothing.
  EXPECT_GT(lines, 0);
  EXPECT_EQ(wrong, 0) << "of " << lines << " lines";
}

INSTANTIATE_TEST_SUITE_P(Files, FloatVectors,
                         testing::Values("exhaustive-float16.txt", "freetype-2-7.txt", "google-wuffs.txt",
                                         "lemire-fast-float.txt", "more-test-cases.txt", "tencent-rapidjson.txt"));

struct Accepted {
  const char* text;
  float value;
};

// Neither many leading zeros nor a huge exponent may decide the result alone: the row ending in
// e52 has its only nonzero digit in the 52nd decimal place, which gives 1, and a zero stays zero
// under any exponent.
TEST(ParseF32, AcceptsTheGrammarsForms) {
  const float inf = std::numeric_limits<float>::infinity();
  const Accepted cases[] = {
      {"5", 5.0f},
      {"5.", 5.0f},
      {".5", 0.5f},
      {"5.25", 5.25f},
      {"+1", 1.0f},
      {"-3.5", -3.5f},
      {"1e1", 10.0f},
      {"1E+2", 100.0f},
      {"25e-1", 2.5f},
      {"000000000000000000000000000000001.5", 1.5f},
      {"0.0000000000000000000000000000000000000000000000000001e52", 1.0f},
      {"inf", inf},
      {"-INF", -inf},
      {"Infinity", inf},
      {"+iNfInItY", inf},
      {"1e39", inf},
      {"-1e39", -inf},
      {"1e99999999999999999999999", inf},
      {"340282356779733661637539395458142568448", inf},  // the midpoint above FLT_MAX: ties to even
      {"340282356779733661637539395458142568447", std::numeric_limits<float>::max()},
      {"1e-46", 0.0f},
      {"0e99999999999999999999", 0.0f},
      {"8.66", 8.66f},
      {"-0.31", -0.31f},
  };
  for (const Accepted& c : cases) {
    const std::optional<float> parsed = parse_f32(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(bits_of(*parsed), bits_of(c.value)) << c.text;
  }
}

TEST(ParseF32, KeepsTheSignOfZerosAndNans) {
  for (const char* text : {"-0", "-0.0", "-1e-50", "-1e-99999999999"}) {
    const std::optional<float> parsed = parse_f32(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // This holds for a zero of either sign, so the sign needs the separate check that follows. The
    // last two numerals are nonzero but too small for a float, and must still give a negative
    // zero.
    EXPECT_EQ(*parsed, 0.0f) << text;
    EXPECT_TRUE(std::signbit(*parsed)) << text;
  }
  for (const char* text : {"nan", "NaN", "+nan", "-NAN"}) {
    const std::optional<float> parsed = parse_f32(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_TRUE(std::isnan(*parsed)) << text;
    EXPECT_EQ(std::signbit(*parsed), text[0] == '-') << text;
  }
}

TEST(ParseF32, RoundsLongNumeralsByAllTheirDigits) {
  // 1 + 2^-24 is the midpoint between 1 and the next float: exactly on it
  // ties to even (down), a nonzero digit far behind it rounds up.
  const std::string midpoint = "1.000000059604644775390625";
  EXPECT_EQ(parse_f32(midpoint), 1.0f);
  EXPECT_EQ(parse_f32(midpoint + std::string(300, '0') + "1"), std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(parse_f32(midpoint + std::string(300, '0')), 1.0f);
  // The digits alone exceed the range of float and of double, and e-400 alone falls below it; only
  // taken together do they give 1.
  EXPECT_EQ(parse_f32("1" + std::string(400, '0') + "e-400"), 1.0f);
}

TEST(ParseF32, RejectsEverythingElse) {
  for (const char* text :
       {"",      ".",     "+",       "-",     "e5", ".e5",  "1e",    "1e+",  "1e-",      "1.2.3", "--1",   "+-1",
        "1e1.5", "1e5e5", "0x10",    "0x1p3", " 1", "1 ",   "\t1",   "1\n",  "1_0",      "1,5",   "1'000", "nan(1)",
        "nan()", "infi",  "infinit", "in",    "na", "nana", "+inf ", "i nf", "\xD9\xA1", "1f",    "5d"}) {
    EXPECT_FALSE(parse_f32(text).has_value()) << '"' << text << '"';
  }
}

TEST(ToI32, TruncatesAndSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  // Just below 2^31 floats lie 128 apart, so this is 2147483648 - 128 = 2147483520, the largest
  // float that converts without saturating.
  const float largest_below_2_31 = std::nextafter(2147483648.0f, 0.0f);
  const struct {
    float value;
    std::int32_t expected;
  } cases[] = {
      {0.0f, 0},
      {0.9f, 0},
      {-0.9f, 0},
      {1.5f, 1},
      {-3.5f, -3},
      {largest_below_2_31, 2147483520},
      {2147483648.0f, std::numeric_limits<std::int32_t>::max()},
      {inf, std::numeric_limits<std::int32_t>::max()},
      {-2147483648.0f, std::numeric_limits<std::int32_t>::min()},
      {std::nextafter(-2147483648.0f, -inf), std::numeric_limits<std::int32_t>::min()},
      {-inf, std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_i32(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace swipedrag
