// The tests' Qt application (testsupport's one), made before the first test
// unless the program runs as a host without one ($TAVRO_TEST_NO_QT_APP).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tavro/testsupport/qt_application.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (std::getenv("TAVRO_TEST_NO_QT_APP") == nullptr)
      testsupport::testApplication();
  }
};

[[maybe_unused]] ::testing::Environment *const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

// Fontconfig, under Qt's text drawing, keeps blocks to the end of the
// process; the leak checker of the sanitizer build is told so.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}
