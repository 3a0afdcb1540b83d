// Running the manager's main loop in the tests until something is seen.
#pragma once

#include "tavro/testsupport/pilothub_scenario.h"

namespace manager::uitests {

using testsupport::pilothub::kLimitPassed;
using testsupport::pilothub::kPredicateHeld;
using testsupport::pilothub::runUntil;

} // namespace manager::uitests
