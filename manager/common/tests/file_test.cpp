// Files on real files: creation rules, append, truncate, shared handles and
// whole reads.
#include <gtest/gtest.h>

#include <boost/numeric/conversion/cast.hpp>
#include <filesystem>

#include "tavro/common/file.h"
#include "tavro/common/path.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/files.h"

using namespace manager;

namespace {

// Each test gets its own temporary folder, and path() turns a name in it into a UTF-16 Path.
class FileTest : public testing::Test {
protected:
  Path path(const std::string &name) const { return Path(platform::utf8_to_utf16(tmp_.file(name))); }
  testsupport::TempDir tmp_;
};

// Copies the buffer's bytes by their size, so embedded zero bytes are kept.
std::string asText(const SharedBuffer &b) {
  return std::string(reinterpret_cast<const char *>(b.data()), b.size());
}

// The second open uses share mode 0 on a file that exists. Because no handle was made, the
// exception carries a null file and the already-exists error.
TEST_F(FileTest, CreateNewRefusesAnExistingFile) {
  File f = File::open(path("a.txt"), File::Write, File::ShareRead, File::CreateNew);
  EXPECT_TRUE(f.isOpen());
  try {
    File::open(path("a.txt"), File::Write, 0, File::CreateNew);
    FAIL() << "mode 0 on an existing file";
  } catch (const FileException &e) {
    EXPECT_EQ(e.file(), nullptr) << "no file was opened";
    EXPECT_EQ(e.error(), platform::kErrorAlreadyExists);
    EXPECT_STREQ(e.what(), "FileException");
  }
}

// An error of 0 means the open must succeed. Access 0 and mode 5 both count as invalid parameters.
TEST_F(FileTest, OpenModesAndBadArguments) {
  struct Case {
    int access;
    int mode;
    bool exists;
    std::uint32_t error; // 0: opens
  } cases[] = {
      {File::Read, File::OpenExisting, false, platform::kErrorFileNotFound},
      {File::Write, File::OpenAlways, false, 0},
      {File::ReadWrite, File::CreateAlways, true, 0},
      {File::Write, File::TruncateExisting, false, platform::kErrorFileNotFound},
      {File::Write, File::TruncateExisting, true, 0},
      {0, File::OpenAlways, false, platform::kErrorInvalidParameter},
      {File::Read, 5, true, platform::kErrorInvalidParameter},
  };
  // Each case gets its own file name (m0, m1, ...), so no case sees a file left by an earlier one.
  int n = 0;
  for (const Case &c : cases) {
    std::string name = "m" + std::to_string(n++);
    if (c.exists)
      testsupport::write_file(tmp_.file(name), "old");
    // If the open succeeds when an error was expected, the EXPECT fails because c.error is not 0.
    // If it throws, the error code is compared.
    try {
      File f = File::open(path(name), c.access, 0, c.mode);
      EXPECT_EQ(c.error, 0u) << name;
    } catch (const FileException &e) {
      EXPECT_EQ(e.error(), c.error) << name;
    }
  }
  // A path with a drive letter is not found on this platform and fails with path-not-found.
  try {
    File::open(Path(u"C:\\x.txt"), File::Read, 0, File::OpenExisting);
    FAIL() << "a drive path";
  } catch (const FileException &e) {
    EXPECT_EQ(e.error(), platform::kErrorPathNotFound);
  }
}

// Appending an empty view writes nothing, so the size stays 3. After truncate, the size is 0 and
// the next append writes at offset 0.
TEST_F(FileTest, AppendTruncateAndSize) {
  File f = File::open(path("d.bin"), File::ReadWrite, 0, File::CreateAlways);
  f.append(MemoryView::fromString("abc"));
  f.append(MemoryView());
  EXPECT_EQ(f.getSize(), 3);
  f.append(MemoryView::fromString("de"));
  EXPECT_EQ(testsupport::read_file(tmp_.file("d.bin")), "abcde");
  f.truncate();
  EXPECT_EQ(f.getSize(), 0);
  f.append(MemoryView::fromString("x"));
  EXPECT_EQ(testsupport::read_file(tmp_.file("d.bin")), "x") << "written at the start again";

  // The failing append throws an exception that holds the same handle record as the File it was
  // called on.
  File reading = File::openForReading(path("d.bin"));
  try {
    reading.append(MemoryView::fromString("y"));
    FAIL() << "a read-only handle";
  } catch (const FileException &e) {
    EXPECT_EQ(e.file(), reading.record()) << "the exception holds the file";
  }
}

// A copy shares the handle, so closing a leaves b open and still able to read the whole file.
TEST_F(FileTest, CopiesShareTheHandle) {
  testsupport::write_file(tmp_.file("c.txt"), "xyz");
  File a = File::openForReading(path("c.txt"));
  File b = a;
  a.close();
  EXPECT_FALSE(a.isOpen());
  ASSERT_TRUE(b.isOpen());
  EXPECT_EQ(asText(b.readAll()), "xyz");
  // The shared_ptr from the exception keeps the handle alive after w goes out of scope.
  std::shared_ptr<File::Handle> kept;
  try {
    File w = File::openForReading(path("c.txt"));
    w.truncate();
  } catch (const FileException &e) {
    kept = e.file();
  }
  ASSERT_NE(kept, nullptr) << "truncating a read-only file fails with the file";
  // Removing a file that is already gone throws FileException.
  File::remove(path("c.txt"));
  EXPECT_FALSE(std::filesystem::exists(tmp_.file("c.txt")));
  EXPECT_THROW(File::remove(path("c.txt")), FileException);
}

// A three-byte file with a zero byte in the middle reads back complete.
TEST_F(FileTest, WholeReads) {
  testsupport::write_file(tmp_.file("three"), std::string("a\0b", 3));
  EXPECT_EQ(asText(readWholeFile(path("three"))), std::string("a\0b", 3));
  // An empty file reads as no bytes (a mapping of it cannot be made).
  testsupport::write_file(tmp_.file("empty"), "");
  SharedBuffer empty = readWholeFile(path("empty"));
  EXPECT_EQ(empty.size(), 0u);
  // An empty file and a default-constructed File both make mapping creation throw
  // FileMappingException.
  EXPECT_THROW(FileMapping::create(File::openForReading(path("empty"))), FileMappingException);
  EXPECT_THROW(FileMapping::create(File()), FileMappingException);
  // The FileMappingException handler comes first, so that type, if thrown, fails the test. The
  // test passes only on a FileException with file-not-found.
  try {
    readWholeFile(path("missing"));
    FAIL();
  } catch (const FileMappingException &) {
    FAIL() << "a missing file is a FileException only";
  } catch (const FileException &e) {
    EXPECT_EQ(e.error(), platform::kErrorFileNotFound);
  }
}

// The last byte is 'E', so the check below shows that the view reaches the end of the file.
TEST_F(FileTest, MappingOfAWholeFile) {
  std::string data(70000, 'q');
  data.back() = 'E';
  testsupport::write_file(tmp_.file("big"), data);
  auto mapping = FileMapping::create(File::openForReading(path("big")));
  MemoryView first = mapping->mapView();
  MemoryView again = mapping->mapView(); // the earlier view is released
  ASSERT_EQ(again.size(), 70000u);
  EXPECT_EQ(again.data()[69999], 'E');
  (void)first;
  EXPECT_EQ(mapping->fileSize(), 70000);

  // 2 GiB (a sparse file) does not fit the view's signed 32-bit size.
  File huge = File::open(path("huge"), File::ReadWrite, 0, File::CreateNew);
  // The size 2147483648 is 2^31, one more than the largest signed 32-bit value (2147483647), so
  // the size cast in mapView throws.
  std::filesystem::resize_file(tmp_.file("huge"), 2147483648u);
  auto hugeMapping = FileMapping::create(huge);
  EXPECT_THROW(hugeMapping->mapView(), boost::numeric::bad_numeric_cast);
}

} // namespace
