// The tests' Qt application (testsupport's one), made before the first test.
#include <gtest/gtest.h>

#include "tavro/testsupport/qt_application.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override { testsupport::testApplication(); }
};

[[maybe_unused]] ::testing::Environment *const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
