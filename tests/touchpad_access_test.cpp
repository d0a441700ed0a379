#include "touchpad_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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
      {"another session active", {true, false, true}, "another session is the active one", "switch to this session"},
      {"inactive, and no rule", {true, false, false}, "another session is the active one", "switch to this session"},
      {"no rule", {true, true, false}, "rule is not installed", "install the swipedrag package"},
      {"no rule and no logind", {false, false, false}, "rule is not installed", "install the swipedrag package"},
      {"no logind", {false, false, true}, "logind knows no session", "input group"},
      {"the rule not applied yet", {true, true, true}, "has not given this session access yet", "log out and in"},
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

// How a node that libinput opened is readable: the user's own access entry
// counts only where it grants reading, and the input group also as one of
// the user's supplementary groups.
class HowReadable : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/swipedrag-node-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    node_ = pattern;
  }
  void TearDown() override { ::unlink(node_.c_str()); }
  void acl(const std::string& entry) {
    const std::string command = "setfacl -m " + entry + " " + node_;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::string node_;
};

TEST_F(HowReadable, AnAccessEntryOfThisUserCountsWhereItGrantsReading) {
  const std::string me = "u:" + std::to_string(::getuid());
  acl(me + ":r");
  EXPECT_EQ(how_readable(node_), "through the seat's access entry (ACL) for this user");
  // An entry that lets this user write only is no way to read: the node is
  // read as its owner's (the user's own file) or as root.
  acl(me + ":w");
  EXPECT_EQ(how_readable(node_), ::geteuid() == 0 ? "as root" : "by the node's own permissions");
}

// Asked in a child that becomes nobody with the input group among its
// supplementary groups only, as a user added to the group has it.
TEST_F(HowReadable, TheInputGroupCountsAsASupplementaryGroup) {
  const group* input = ::getgrnam("input");
  if (::geteuid() != 0 || input == nullptr) GTEST_SKIP() << "needs root, and an input group";
  ASSERT_EQ(::chown(node_.c_str(), 0, input->gr_gid), 0);
  ASSERT_EQ(::chmod(node_.c_str(), 0640), 0);
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t groups[] = {input->gr_gid};
    if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const std::string text = how_readable(node_);
    ::_exit(::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "through the input group");
}

}  // namespace
}  // namespace swipedrag
