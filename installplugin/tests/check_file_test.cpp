// CheckFile run by root beside another user's links, pipes and folders in a
// shared sticky folder, and by an ordinary user on their own pipe and
// /dev/null: nothing is created or opened through another user's entry and
// nothing waits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "host_fixture.h"
#include "tavro/testsupport/fifo.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using procaidtest::callExport;
using procaidtest::Texts;

const std::chrono::milliseconds kLimit = testsupport::run_limit(std::chrono::seconds(2));
// A host that hangs is stopped here, so that the row fails instead of
// holding the tests up.
const auto kStopAfter = static_cast<std::uint32_t>(5 * kLimit.count());

class CheckFileBeside : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(shared().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared().c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(rootOnly().c_str(), 0700), 0);
  }
  std::string shared() const { return dir.file("shared"); }
  std::string rootOnly() const { return dir.file("root-only"); }
  testsupport::ShortPathDir dir; // CheckFile takes a path of up to 127 characters
};

TEST_F(CheckFileBeside, RootCreatesNothingThroughAnotherUsersEntries) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to run beside another user");
  TAVRO_REQUIRE(testsupport::others_can_reach(shared()), "a temporary folder other users can reach");
  std::string made = rootOnly() + "/made-by-root";
  struct Row {
    const char *why;
    std::string path;
    std::function<bool()> plant; // run as nobody
    const char *result;
  } rows[] = {
      {"another user's link into a root-only folder", shared() + "/setup.log",
       [&] { return ::symlink(made.c_str(), (shared() + "/setup.log").c_str()) == 0; }, "-3"},
      {"another user's pipe", shared() + "/pipe",
       [&] { return ::mkfifo((shared() + "/pipe").c_str(), 0666) == 0; }, "-3"},
      {"another user's file", shared() + "/theirs.txt",
       [&] {
         testsupport::write_file(shared() + "/theirs.txt", "theirs");
         return true;
       },
       "-3"},
      {"a folder of another user's", shared() + "/sub/new.txt",
       [&] { return ::mkdir((shared() + "/sub").c_str(), 0777) == 0; }, "-3"},
      {"a new file in the shared folder is root's to make", shared() + "/new.txt", [] { return true; }, "0"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_TRUE(testsupport::run_as_nobody(row.plant));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(callExport("CheckFile", {row.path}, {}, false, kStopAfter).stack, Texts{row.result});
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLimit);
  }
  EXPECT_FALSE(fs::exists(made)) << "a file was made through the link";
  EXPECT_TRUE(fs::is_symlink(shared() + "/setup.log"));
  EXPECT_TRUE(fs::is_fifo(shared() + "/pipe"));
  EXPECT_EQ(testsupport::read_file(shared() + "/theirs.txt"), "theirs");
  EXPECT_FALSE(fs::exists(shared() + "/sub/new.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((shared() + "/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// An ordinary user checks their own pipe and /dev/null: opened for writing
// where they are, a pipe without a reader answered at once, nothing waited
// on or replaced.
TEST_F(CheckFileBeside, AnOrdinaryUsersPipeAndDevNullAnswerAtOnce) {
  std::string folder = dir.file("users");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string pipe = folder + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A file the user may read but not write (root's, when the user is nobody).
  std::string locked = folder + "/locked.txt";
  testsupport::write_file(locked, "kept");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  bool asNobody = ::geteuid() == 0;
  if (asNobody) {
    ASSERT_EQ(::chown(folder.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    ASSERT_EQ(::chown(pipe.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    TAVRO_REQUIRE(testsupport::others_can_reach(folder), "a temporary folder other users can reach");
  }
  struct Row {
    std::string path;
    bool reader; // the test reads the pipe
    const char *result;
  } rows[] = {
      {pipe, false, "-1"},
      {pipe, true, "0"},
      {"/dev/null", false, "0"},
      {folder + "/mine.txt", false, "0"},
      {locked, false, "-3"},                    // cannot be opened for writing
      {folder + "/missing/x.txt", false, "-2"}, // no such folder
      {folder, false, "-1"},                    // a folder is no file
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path);
    testsupport::FifoReader reader(row.reader ? row.path : "");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(callExport("CheckFile", {row.path}, {}, asNobody, kStopAfter).stack, Texts{row.result});
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLimit);
  }
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_regular_file(folder + "/mine.txt"));
  EXPECT_EQ(testsupport::read_file(locked), "kept");
}

} // namespace
