// UTF-8 validation and tokenizing: how the program reads the text of a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tokenizer.h"
#include "utf8.h"

namespace swipedrag {
namespace {

// Rows with a NUL inside pass their length, here 3 + 1 + 6 = 10, because a string built from the
// bare literal would end at the NUL and test less than it shows. The row before the end of the
// table that looks like a tool's line is well formed up to its last byte: one bad byte rejects the
// whole text.
TEST(Utf8, AcceptsWellFormedAndRejectsMalformedText) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII\t\r\n", true},
      {std::string("nul\0inside", 10), true},
      {"\xC3\xA9", true},          // U+00E9
      {"\xE2\x80\xA8", true},      // U+2028
      {"\xEF\xBF\xBF", true},      // U+FFFF
      {"\xF0\x9F\x96\xB1", true},  // U+1F5B1
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\x80", false},             // lone continuation byte
      {"\xC3", false},             // cut short
      {"\xE2\x80", false},
      {"\xF0\x9F\x96", false},
      {"\xC0\x80", false},      // overlong NUL
      {"\xC1\xBF", false},      // overlong
      {"\xE0\x80\x80", false},  // overlong
      {"\xF0\x80\x80\x80", false},
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xED\xBF\xBF", false},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3\x28", false},  // lead byte followed by ASCII
      {" event4   GESTURE_SWIPE_END  +1.0s\t3 \xFE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

// A string_view owns no text, so each token is copied into a string that outlives the local
// tokenizer. A new tokenizer for each call also keeps one row from affecting the next.
std::vector<std::string> tokens_of(const std::string& line) {
  Tokenizer tokenizer = make_tokenizer();
  std::vector<std::string> out;
  for (const std::string_view token : tokenize(tokenizer, line)) out.emplace_back(token);
  return out;
}

using Tokens = std::vector<std::string>;

// A run of mixed separators yields no empty tokens: "8.66/ 1.92" gives two tokens, though a slash
// and a space stand between them. The closing parenthesis does not separate and stays in its
// token, as in "c)d". Some literals are cut in two after a hex escape because the escape would
// otherwise take the following b or c as another hex digit.
TEST(Tokenize, SplitsAtWhiteSpaceRunsSlashesAndOpeningParentheses) {
  const struct {
    std::string line;
    Tokens tokens;
  } cases[] = {
      {"A7 \t GESTURE_SWIPE_UPDATE  T1\t3  8.66/ 1.92 (13.20/ 2.93 z)",
       {"A7", "GESTURE_SWIPE_UPDATE", "T1", "3", "8.66", "1.92", "13.20", "2.93", "z)"}},
      {" event4   GESTURE_SWIPE_UPDATE    +0.113s\t3  1.74/ 1.16 ( 3.15/ 2.10 unaccelerated)",
       {"event4", "GESTURE_SWIPE_UPDATE", "+0.113s", "3", "1.74", "1.16", "3.15", "2.10", "unaccelerated)"}},
      {" event4   GESTURE_SWIPE_UPDATE      2  +0.121s\t3  3.15/ 2.10 ( 3.15/ 2.10 unaccelerated)",
       {"event4", "GESTURE_SWIPE_UPDATE", "2", "+0.121s", "3", "3.15", "2.10", "3.15", "2.10", "unaccelerated)"}},
      {"-event7   GESTURE_SWIPE_END       +2.501s\t3 cancelled",
       {"-event7", "GESTURE_SWIPE_END", "+2.501s", "3", "cancelled"}},
      {" event4   POINTER_MOTION          +0.017s\t  1.47/  0.63 ( +7.00/ +3.00)",
       {"event4", "POINTER_MOTION", "+0.017s", "1.47", "0.63", "+7.00", "+3.00)"}},
      {"", {}},
      {" \t\n\v\f\r/(//((", {}},
      {"a/b(c)d", {"a", "b", "c)d"}},
      {"/a/", {"a"}},
      {"a)(b", {"a)", "b"}},
      // U+001C..U+001F and U+200B are not White_Space.
      {"a\x1C"
       "b\xE2\x80\x8B"
       "c",
       {"a\x1C"
        "b\xE2\x80\x8B"
        "c"}},
      // U+00A1, U+1681, U+2010, U+205E, U+3001: neighbours of white space.
      {"\xC2\xA1\xE1\x9A\x81\xE2\x80\x90\xE2\x81\x9E\xE3\x80\x81",
       {"\xC2\xA1\xE1\x9A\x81\xE2\x80\x90\xE2\x81\x9E\xE3\x80\x81"}},
      {"caf\xC3\xA9 \xE2\x80\x83x", {"caf\xC3\xA9", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens_of(c.line), c.tokens) << testing::PrintToString(c.line);
}

TEST(Tokenize, EveryMultiByteWhiteSpaceCharacterSeparates) {
  // Each entry is the full encoding of one character, two or three bytes long. Splitting at the
  // first byte alone would leave the remaining bytes in the next token and fail the comparison.
  const char* separators[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                              "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
                              "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                              "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* separator : separators) {
    const std::string s(separator);
    // Puts the separator alone, doubled, next to an ASCII space and at the end of the line; none
    // of these places may add an empty token.
    EXPECT_EQ(tokens_of("a" + s + "b" + s + s + " c" + s), (Tokens{"a", "b", "c"})) << testing::PrintToString(s);
  }
}

TEST(Tokenize, ReusesItsListFromLineToLine) {
  Tokenizer tokenizer = make_tokenizer();
  const std::string long_line = "a b c d e f g h i j k l m n o p q r s t u v w x y z 1 2 3 4 5 6 7 8 9";
  // 26 letters and 9 digits make 35 tokens. The long line has to come first: the list is then
  // large enough for the short one and has no reason to move.
  EXPECT_EQ(tokenize(tokenizer, long_line).size(), 35u);
  const auto* storage = tokenizer.tokens.data();
  // Named rather than passed as a temporary, since the tokens are read as string_views after the
  // call and need their text to be still alive.
  const std::string short_line = "x y";
  const auto tokens = tokenize(tokenizer, short_line);
  // Stops the test here on a wrong count, before tokens[1] could be read out of range.
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1], "y");
  // An unchanged address shows that the second call filled the same storage instead of allocating
  // a new list.
  EXPECT_EQ(tokenizer.tokens.data(), storage);
}

}  // namespace
}  // namespace swipedrag
