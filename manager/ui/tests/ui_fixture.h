// The manager under test with its windows (pilothub_scenario.h) on the
// tests' resource libraries, as a GoogleTest fixture: each test gets a
// fresh scenario.
#pragma once

#include <gtest/gtest.h>

#include "tavro/testsupport/pilothub_scenario.h"

namespace uitest {

using namespace testsupport::pilothub;
using namespace manager;
using htmlayout::Element;

class UiTest : public testing::Test, public UiScenario {
protected:
  UiTest() : UiScenario(TAVRO_UI_TEST_RESOURCES) {}
};

} // namespace uitest
