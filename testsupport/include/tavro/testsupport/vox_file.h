// A unit database file for each test, and its units read back: for the tests
// of the unit database's reader and writer (needs the core's interface and
// GoogleTest: include it only from tests that link the core).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tavro/core/voxdb.h"
#include "tavro/platform/text.h"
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

// The unit database at path as the reader's messages name it: control
// characters escaped, and a name longer than 100 bytes cut at the front to
// "..." and its last 97 bytes, or fewer where those would start inside a
// character.
inline std::string name_in_messages(const std::string &path) {
  constexpr std::size_t kShown = 100;
  std::string name = platform::escape_controls(path);
  if (name.size() <= kShown)
    return name;
  std::size_t from = name.size() - (kShown - 3);
  while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80)
    ++from;
  return "..." + name.substr(from);
}

// A test (Base: testing::Test or testing::TestWithParam<...>) with a path of
// its own for a unit database, in a folder removed with everything in it
// after the test.
template <class Base = testing::Test> class VoxFileTest : public Base {
protected:
  TempDir dir;
  std::string path = dir.file("units.vox");
  std::string said_path = name_in_messages(path); // as the reader's messages name it
};

} // namespace testsupport
