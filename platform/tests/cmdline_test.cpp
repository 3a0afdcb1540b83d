// The process's command line as UTF-16 tokens.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tavro/platform/cmdline.h"

using namespace platform;

namespace {

// The arguments a started copy of this program gets after the options that
// select the child's test.
const std::vector<std::string> kChildArgs = {
    "plain", "", "two words", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\xF0\x9F\x98\x80", "bad\xFFutf8"};
const std::vector<std::u16string> kChildTokens = {
    u"plain", u"", u"two words", u"\u00E9t\u00E9 \u20AC", u"\U0001F600", u"bad\uFFFDutf8"};

// Runs in the started copy only (disabled in a normal run): checks what it
// was given.
TEST(CommandLineChild, DISABLED_Tokens) {
  std::vector<std::u16string> tokens = command_line_tokens();
  ASSERT_EQ(tokens.size(), kChildArgs.size() + 3);
  EXPECT_EQ(tokens[0], u"cmdline-child");
  EXPECT_EQ(tokens[1], u"--gtest_also_run_disabled_tests");
  EXPECT_EQ(tokens[2], u"--gtest_filter=CommandLineChild.DISABLED_Tokens");
  for (std::size_t i = 0; i < kChildTokens.size(); ++i)
    EXPECT_EQ(tokens[i + 3], kChildTokens[i]) << i;
}

TEST(CommandLine, TokensOfAStartedProcess) {
  std::vector<std::string> args = {"cmdline-child", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=CommandLineChild.DISABLED_Tokens"};
  args.insert(args.end(), kChildArgs.begin(), kChildArgs.end());
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CommandLine, OwnTokensStartWithTheProgram) {
  std::vector<std::u16string> tokens = command_line_tokens();
  ASSERT_FALSE(tokens.empty());
  EXPECT_NE(tokens[0].find(u"platform_tests"), std::u16string::npos);
}

} // namespace
