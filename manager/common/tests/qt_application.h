// The shared test application (testsupport).
#pragma once

#include "tavro/testsupport/qt_application.h"
