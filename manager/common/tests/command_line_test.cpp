// The command-line parser.
#include <gtest/gtest.h>

#include <map>

#include "tavro/common/command_line.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/processes.h"

using namespace manager;

namespace {

using Properties = std::map<std::u16string, std::u16string>;

// Holds both outputs of one parse, so each test can check the node and the result record together.
struct Parsed {
  XmlObjectPtr node;
  std::shared_ptr<ParseCommandLineResult> result;
};

// Always passes the address of a result slot, so the parser fills a result on success and on
// failure alike. The WithoutResultSlot test covers the overload that takes no slot.
Parsed parse(const std::u16string &text) {
  Parsed p;
  parseCommandLineText(p.node, text, &p.result);
  return p;
}

// Converts the UTF-16 case text to UTF-8 so that gtest can print it in failure messages.
std::string show(const std::u16string &text) { return platform::utf16_to_utf8(text); }

// Each case gets "prog " in front because the first word is the program path, which is skipped.
// Names lose their leading "--", "-", "/" or "\" and are lowercased, while values keep their case.
// When a name repeats after lowercasing, the first one wins, so "-a=1 -A=2" keeps a=1. An '='
// splits an option before any ':' does ("--a:b=c" gives a:b=c), and ':' splits only when there is
// no '=' ("C:\dir\file" gives c=\dir\file). A "tph:" argument adds protocol=tph and then splits
// its rest at "_-". A blank quoted argument adds nothing, and blanks around a quoted name and
// value are trimmed.
TEST(CommandLineParser, Succeeds) {
  struct Case {
    std::u16string arguments; // after the program
    Properties properties;
  } cases[] = {
      {u"--action=check-updates --vendor=X", {{u"action", u"check-updates"}, {u"vendor", u"X"}}},
      {u"/Action:Run-Full", {{u"action", u"Run-Full"}}},
      {u"-a=1 -A=2", {{u"a", u"1"}}},
      {u"--silent", {{u"silent", u""}}},
      {u"plain", {{u"plain", u""}}},
      {u"--link=x:y", {{u"link", u"x:y"}}},
      {u"--a:b=c", {{u"a:b", u"c"}}},
      {u"C:\\dir\\file", {{u"c", u"\\dir\\file"}}},
      {u"\\Opt", {{u"opt", u""}}},
      {u"tph:--action=run-full_--vendor=X",
       {{u"protocol", u"tph"}, {u"action", u"run-full"}, {u"vendor", u"X"}}},
      {u"--a=1 \"   \" --b=2", {{u"a", u"1"}, {u"b", u"2"}}},
      {u"\"--name = spaced value \"", {{u"name", u"spaced value"}}},
      {u"--x=\u00C9t\u00E9", {{u"x", u"\u00C9t\u00E9"}}},
      {u"--\u00C9=1", {{u"\u00C9", u"1"}}},
      {u"--tail=a_", {{u"tail", u"a_"}}},
      {u"", {}},
      // "_-" outside a "tph:" argument is text like any other.
      {u"--vendor=a_-b", {{u"vendor", u"a_-b"}}},
      // A browser passes the URL quoted.
      {u"\"tph:--action=run-full_--vendor=X\"",
       {{u"protocol", u"tph"}, {u"action", u"run-full"}, {u"vendor", u"X"}}},
      // An option named "protocol" cannot replace the mark.
      {u"tph:--a=1_--protocol=x", {{u"protocol", u"tph"}, {u"a", u"1"}}},
      {u"tph:--a=1 --b=2", {{u"protocol", u"tph"}, {u"a", u"1"}, {u"b", u"2"}}},
  };
  // On success the result carries an empty code, an empty argument and index -1.
  for (const Case &c : cases) {
    Parsed p = parse(u"prog " + c.arguments);
    ASSERT_TRUE(p.node) << show(c.arguments);
    EXPECT_EQ(p.node->name(), u"CommandLine");
    EXPECT_EQ(p.node->properties(), c.properties) << show(c.arguments);
    ASSERT_TRUE(p.result);
    EXPECT_TRUE(p.result->success);
    EXPECT_EQ(p.result->code, u"");
    EXPECT_EQ(p.result->argument, u"");
    EXPECT_EQ(p.result->index, -1);
  }
}

// The index counts arguments from 1 after the program path, and the options of a URL each take a
// position of their own. The reported argument is the word as it was split at blanks, so "-- a =
// b" reports "--", and a bare "tph:" reports "".
TEST(CommandLineParser, Fails) {
  struct Case {
    std::u16string arguments; // after the program
    std::u16string code;
    std::u16string argument;
    std::int32_t index;
  } cases[] = {
      {u"--name=", u"ParameterValueInvalid", u"--name=", 1},
      {u"--ok=1 --name=   ", u"ParameterValueInvalid", u"--name=", 2},
      {u"--=x", u"ParameterNameInvalid", u"--=x", 1},
      {u"-:x", u"ParameterNameInvalid", u"-:x", 1},
      {u"=", u"ParameterValueInvalid", u"=", 1},
      {u"tph:", u"ParameterNameInvalid", u"", 1},
      {u"-- a = b", u"ParameterNameInvalid", u"--", 1},
      {u"--a=1 / --b=2", u"ParameterNameInvalid", u"/", 2},
      // The options of a URL take consecutive positions.
      {u"tph:--a=1_--b= --c", u"ParameterValueInvalid", u"--b=", 2},
      {u"tph:--a=1_--b=2 --=c", u"ParameterNameInvalid", u"--=c", 3},
  };
  // A failure leaves the node null but still fills the result with the code, the argument and the
  // position.
  for (const Case &c : cases) {
    Parsed p = parse(u"prog " + c.arguments);
    EXPECT_FALSE(p.node) << show(c.arguments);
    ASSERT_TRUE(p.result);
    EXPECT_FALSE(p.result->success);
    EXPECT_EQ(p.result->code, c.code) << show(c.arguments);
    EXPECT_EQ(p.result->argument, c.argument) << show(c.arguments);
    EXPECT_EQ(p.result->index, c.index) << show(c.arguments);
  }
}

// The program path is skipped, whatever it holds; "_-" in it no longer
// splits off a bogus option.
TEST(CommandLineParser, ProgramPathIsSkipped) {
  // These are an unquoted path holding "_-", a quoted path with a space, and a first word that
  // looks like an option. Each of them is dropped as the program path, and only x=1 remains.
  for (const char16_t *text : {u"/opt/a_-b/pilothub --x=1", u"\"/opt/my dir/a_-b\" --x=1", u"--y=2 --x=1"}) {
    Parsed p = parse(text);
    ASSERT_TRUE(p.node) << show(text);
    EXPECT_EQ(p.node->properties(), (Properties{{u"x", u"1"}})) << show(text);
  }
  // A command line that holds only the program still yields a node, but with no properties.
  Parsed only = parse(u"/opt/pilothub");
  ASSERT_TRUE(only.node);
  EXPECT_EQ(only.node->propertyCount(), 0u);
}

// A failing parse resets a node that already exists to null, and the next successful parse creates
// a new one.
TEST(CommandLineParser, WithoutResultSlot) {
  XmlObjectPtr node = XmlObject::create(u"old");
  parseCommandLineText(node, u"p --bad=");
  EXPECT_FALSE(node);
  parseCommandLineText(node, u"p --good=1");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->getProperty(u"good"), u"1");
}

// Runs in a started copy only (disabled in a normal run).
TEST(CommandLineParserChild, DISABLED_OwnCommandLine) {
  // Inside the child, the expected properties include the gtest options that the starter passes.
  // "Vendor" is lowercased, its quotes and its non-ASCII letter are kept, and the tph URL is split
  // into its options.
  XmlObjectPtr node;
  std::shared_ptr<ParseCommandLineResult> result;
  parseCommandLine(node, &result);
  ASSERT_TRUE(node);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_EQ(node->properties(),
            (Properties{{u"gtest_also_run_disabled_tests", u""},
                        {u"gtest_filter", u"CommandLineParserChild.DISABLED_OwnCommandLine"},
                        {u"vendor", u"a \"b\" \u00E9"},
                        {u"protocol", u"tph"},
                        {u"action", u"check-updates"},
                        {u"x", u"1"}}));
}

// Starts this test program again, running only the disabled child test, with the given arguments
// and the program path "/opt/a_-b/pilothub". An exit code of 0 means every assertion in the child
// passed.
TEST(CommandLineParser, OwnCommandLine) {
  pid_t child = testsupport::start_self_test(
      "CommandLineParserChild.DISABLED_OwnCommandLine",
      {"--Vendor=a \"b\" \xC3\xA9", "tph:--action=check-updates_--x=1"}, "/opt/a_-b/pilothub", false);
  ASSERT_GT(child, 0);
  EXPECT_EQ(testsupport::wait_exit_code(child), 0);
}

} // namespace
