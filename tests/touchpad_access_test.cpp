#include "touchpad_access.h"

#include <gtest/gtest.h>

namespace swipedrag {
namespace {

// The first reason that holds is the one given: a session that gets no
// access at all comes before a rule that could give it.
TEST(TouchpadAccess, SaysWhyTheTouchpadIsNotReadable) {
  const struct {
    const char* what;
    AccessFacts facts;
    const char* reason;
    const char* advice;
  } cases[] = {
      {"a remote session", {true, true, true, true}, "remote one or has no seat", "input group"},
      {"another session active",
       {true, false, false, true},
       "another session is the active one",
       "switch to this session"},
      {"inactive, and no rule",
       {true, false, false, false},
       "another session is the active one",
       "switch to this session"},
      {"no rule", {true, true, false, false}, "rule is not installed", "install the swipedrag package"},
      {"no rule and no logind", {false, false, false, false}, "rule is not installed", "install the swipedrag package"},
      {"no logind", {false, false, false, true}, "logind knows no session", "input group"},
      {"the rule not applied yet",
       {true, true, false, true},
       "has not given this session access yet",
       "log out and in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = why_not_readable(c.facts);
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    const std::size_t advice = text.find("; to do: ");
    ASSERT_NE(advice, std::string::npos) << text;
    EXPECT_NE(text.find(c.advice, advice), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace swipedrag
