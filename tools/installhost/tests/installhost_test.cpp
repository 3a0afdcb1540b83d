// tavro-installhost runs a test plug-in's exports: the stack it builds from
// its arguments, the string size, a null or empty stack, how the stack is
// printed, and the failures of its command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro/testsupport/run.h"

namespace {

using testsupport::run_program;

// Runs the program at TAVRO_INSTALLHOST with the given arguments.
testsupport::RunResult host(const std::vector<std::string> &args) {
  return run_program(TAVRO_INSTALLHOST, args);
}

// With --string-size 7, Describe's pushed "tab\there\nnext" is cut to six characters, "tab\the",
// and printed with the tab escaped. With size 4, Join gets "abc" and "x", and "abc+x" is cut back
// to "abc".
TEST(InstallHost, CallsTheExportWithItsStack) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    const char *why;
  } cases[] = {
      {{TAVRO_TEST_PLUGIN, "Join", "a", "b", "c"},
       "a+b\nc\n",
       "the first argument is on top; the rest stays, top first"},
      {{TAVRO_TEST_PLUGIN, "Join"}, "+\n", "an empty stack gives empty texts"},
      {{"--string-size", "4", TAVRO_TEST_PLUGIN, "Join", "abcdef", "x"},
       "abc\n",
       "arguments and results are cut to the string size less one"},
      {{TAVRO_TEST_PLUGIN, "Describe"},
       "size 1024, empty stack\ntab\\there\\nnext\n",
       "the default string size; control characters are escaped"},
      {{"--string-size", "7", TAVRO_TEST_PLUGIN, "Describe", "x"},
       "size 7, entries\ntab\\the\nx\n",
       "the string size given"},
      {{"--null-stack", TAVRO_TEST_PLUGIN, "Describe"}, "size 1024, no stack\n", "a null stack pointer"},
  };
  // Every case must exit with 0 and print exactly the expected lines.
  for (const Case &c : cases) {
    testsupport::RunResult r = host(c.args);
    EXPECT_EQ(r.status, 0) << c.why << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.why;
  }
}

// Status 1 covers a library or export that cannot be used, including a relative path; status 2
// covers a wrong command line.
TEST(InstallHost, RefusesWhatItCannotCall) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *why;
  } cases[] = {
      {{TAVRO_TEST_PLUGIN, "Missing"}, 1, "no such export"},
      {{"/nonexistent/plugin.so", "Join"}, 1, "no such library"},
      {{"plugin.so", "Join"}, 1, "a relative library path"},
      {{TAVRO_TEST_PLUGIN}, 2, "no export named"},
      {{"--string-size", "x", TAVRO_TEST_PLUGIN, "Join"}, 2, "a string size that is no number"},
      {{"--null-stack", TAVRO_TEST_PLUGIN, "Join", "a"}, 2, "arguments without a stack"},
      {{"--verbose", TAVRO_TEST_PLUGIN, "Join"}, 2, "an unknown option"},
  };
  // A refusal prints nothing on standard output and a message on standard error.
  for (const Case &c : cases) {
    testsupport::RunResult r = host(c.args);
    EXPECT_EQ(r.status, c.status) << c.why;
    EXPECT_EQ(r.out, "") << c.why;
    EXPECT_NE(r.err, "") << c.why;
  }
}

} // namespace
