// The process's command line as UTF-16 tokens.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tavro/platform/cmdline.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/processes.h"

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
  pid_t child =
      testsupport::start_self_test("CommandLineChild.DISABLED_Tokens", kChildArgs, "cmdline-child", false);
  ASSERT_GT(child, 0);
  EXPECT_EQ(testsupport::wait_exit_code(child), 0);
}

TEST(CommandLine, OwnTokensStartWithTheProgram) {
  std::vector<std::u16string> tokens = command_line_tokens();
  ASSERT_FALSE(tokens.empty());
  EXPECT_NE(tokens[0].find(u"platform_tests"), std::u16string::npos);
  EXPECT_EQ(command_line_split(command_line_text()), tokens);
}

TEST(CommandLine, Split) {
  struct Case {
    std::u16string_view text;
    std::vector<std::u16string> arguments;
  } cases[] = {
      {u"", {}},
      {u"prog", {u"prog"}},
      {u"prog   a\tb  ", {u"prog", u"a", u"b"}},
      {u"prog\t a", {u"prog", u"a"}},
      {u"prog a\nb", {u"prog", u"a\nb"}},
      {u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
      {u"prog \"\"", {u"prog", u""}},
      {u"prog a\"b c\"d", {u"prog", u"ab cd"}},
      // 2n backslashes before a quote: n backslashes, the quote groups.
      {u"prog a\\\\\"b c\"", {u"prog", u"a\\b c"}},
      // 2n+1: n backslashes and a literal quote.
      {u"prog a\\\\\\\"b c", {u"prog", u"a\\\"b", u"c"}},
      {u"prog \\\"", {u"prog", u"\""}},
      // Backslashes before anything else stay.
      {u"prog a\\\\b\\", {u"prog", u"a\\\\b\\"}},
      {u"prog \"unclosed arg", {u"prog", u"unclosed arg"}},
      // The program knows no backslash rules and ends at its closing quote.
      {u"\"C:\\Program Files\\x.exe\" -a", {u"C:\\Program Files\\x.exe", u"-a"}},
      {u"\"a b\"c d", {u"a b", u"c", u"d"}},
      {u"C:\\dir\\\"x -a", {u"C:\\dir\\\"x", u"-a"}},
      {u"\"unclosed program", {u"unclosed program"}},
      {u" leading", {u"", u"leading"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(command_line_split(c.text), c.arguments) << utf16_to_utf8(c.text);
}

TEST(CommandLine, Join) {
  struct Case {
    std::vector<std::u16string> arguments;
    std::u16string_view text;
  } cases[] = {
      {{}, u""},
      {{u"/usr/bin/prog", u"--a=b", u"x"}, u"/usr/bin/prog --a=b x"},
      {{u"/opt/my prog/p", u"a b", u""}, u"\"/opt/my prog/p\" \"a b\" \"\""},
      {{u"", u"x"}, u"\"\" x"},
      {{u"p", u"say \"hi\""}, u"p \"say \\\"hi\\\"\""},
      {{u"p", u"a\\b\\", u"c d\\"}, u"p a\\b\\ \"c d\\\\\""},
      {{u"p", u"\\\"x"}, u"p \"\\\\\\\"x\""},
      // A program path cannot hold a quote: it is dropped.
      {{u"/a\"b c", u"x"}, u"\"/ab c\" x"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(command_line_join(c.arguments), c.text) << utf16_to_utf8(c.text);
}

// Split of join gives the arguments back, whatever they hold (a program
// without quotes).
TEST(CommandLine, SplitOfJoinRoundTrip) {
  const std::u16string alphabet = u"ab \t\\\"\n\u00E9-=:";
  std::mt19937 random(12345);
  int checked = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::u16string> arguments;
    std::size_t count = 1 + random() % 5;
    for (std::size_t a = 0; a < count; ++a) {
      std::u16string argument;
      std::size_t length = random() % 7;
      for (std::size_t k = 0; k < length; ++k) {
        char16_t c = alphabet[random() % alphabet.size()];
        if (a == 0 && c == u'"')
          continue;
        argument += c;
      }
      arguments.push_back(argument);
    }
    ASSERT_EQ(command_line_split(command_line_join(arguments)), arguments)
        << utf16_to_utf8(command_line_join(arguments));
    ++checked;
  }
  EXPECT_EQ(checked, 2000);
}

} // namespace
