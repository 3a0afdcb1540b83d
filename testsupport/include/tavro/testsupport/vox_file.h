// A unit database file for each test, and its units read back: for the tests
// of the unit database's reader and writer (needs the core's interface and
// GoogleTest: include it only from tests that link the core).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tavro/core/voxdb.h"
#include "tavro/testsupport/files.h"

namespace testsupport {

// Unit u of the database at path, read through a fresh database and stream;
// null when it cannot be read.
inline track *read_unit(const std::string &path, int u) {
  voxdb *db = voxdb_open(path.c_str());
  VoxStream *s = voxdb_stream_open(db);
  track *t = voxdb_read_unit(s, u);
  voxdb_stream_close(s);
  voxdb_close(db);
  return t;
}

// A test (Base: testing::Test or testing::TestWithParam<...>) with a path of
// its own for a unit database, in a folder removed with everything in it
// after the test.
template <class Base = testing::Test> class VoxFileTest : public Base {
protected:
  TempDir dir;
  std::string path = dir.file("units.vox");
};

} // namespace testsupport
