// tavro-rundll run as a separate process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/run.h"

namespace {

using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;

TEST(Rundll, CallsTheEntryWithTheCommandTail) {
  TempDir dir;
  std::string record = dir.file("record");
  ::setenv("RUNDLL_RECORD", record.c_str(), 1);
  auto r = run_program(TAVRO_RUNDLL,
                       {std::string(TAVRO_RUNDLL_MODULE) + ",Record", "--a=1", "two words", "", "-b"});
  ::unsetenv("RUNDLL_RECORD");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(record), "window null, instance set, show 10, arguments [--a=1 \"two words\" \"\" -b]");
}

TEST(Rundll, RefusesWhatItCannotCall) {
  std::string module = TAVRO_RUNDLL_MODULE;
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{}, "usage: tavro-rundll LIBRARY,ENTRY"},
      {{module}, "is not of the form LIBRARY,ENTRY"},
      {{module + ","}, "is not of the form LIBRARY,ENTRY"},
      {{",Record"}, "is not of the form LIBRARY,ENTRY"},
      {{"module.so,Record"}, "the library path \"module.so\" is not absolute"},
      {{"/no/such/module.so,Record"}, "cannot load /no/such/module.so"},
      {{"/etc/hostname,Record"}, "cannot load /etc/hostname"},
      {{module + ",NoSuchEntry"}, "has no entry point NoSuchEntry"},
  };
  for (const Case &c : cases) {
    auto r = run_program(TAVRO_RUNDLL, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

} // namespace
