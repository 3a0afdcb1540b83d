// tavro-reg export to the file named on its command line: run by root
// beside another user's pipe, link and file in a shared sticky folder, and
// by an ordinary user to their own pipe and /dev/null. No device or pipe is
// replaced, nothing of root's reaches another user, nothing waits, and a
// refusal names the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tavro/testsupport/fifo.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

namespace {

using testsupport::kind_of;
using testsupport::mode_of;

namespace fs = std::filesystem;
using testsupport::FifoReader;
using testsupport::read_file;
using testsupport::RunResult;

// Each export must end within this bound; a tool that blocked opening a pipe with no reader would
// pass it and fail the timing check.
const std::chrono::milliseconds kLimit = testsupport::run_limit(std::chrono::seconds(2));
// SetUp stores "root's value" under this key, so finding that text in what a target received shows
// the export reached it.
constexpr char kKey[] = "HKLM\\Software\\Exported";

// Each test gets its own registry folder, named to the tool through TAVRO_REGISTRY_DIR, and a
// sticky folder anyone may write in, as /tmp is.
class ExportTargets : public ::testing::Test {
protected:
  void SetUp() override {
    // Other users must be able to pass through the temporary folder to reach the shared folder and
    // the registry below it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(registry().c_str(), 0755), 0);
    ::setenv("TAVRO_REGISTRY_DIR", registry().c_str(), 1);
    ASSERT_EQ(::mkdir(shared().c_str(), 0755), 0);
    // 01777 is world-writable with the sticky bit, so nobody can plant entries here that root
    // cannot then replace.
    ASSERT_EQ(::chmod(shared().c_str(), 01777), 0);
    // The environment is set just above, so this run and every later one inherits the registry
    // folder.
    RunResult added = run({"add", kKey, "--value", "v", "--data", "root's value"});
    ASSERT_EQ(added.status, 0) << added.err;
  }
  void TearDown() override { ::unsetenv("TAVRO_REGISTRY_DIR"); }

  std::string registry() const { return dir.file("registry"); }
  std::string shared() const { return dir.file("shared"); }

  // The 20-second limit only stops a hung run; the much shorter kLimit checked by each test is
  // what catches waiting.
  static RunResult run(const std::vector<std::string> &args, bool asNobody = false) {
    testsupport::RunOptions options;
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(20));
    return asNobody ? testsupport::run_program_as_nobody(TAVRO_REG_TOOL, args, options)
                    : testsupport::run_program(TAVRO_REG_TOOL, args, options);
  }

  testsupport::TempDir dir;
};

TEST_F(ExportTargets, RootReplacesNoDeviceAndWritesNothingOfAnotherUsers) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to export beside another user");
  TAVRO_REQUIRE(testsupport::others_can_reach(shared()), "a temporary folder other users can reach");
  std::string device = dir.file("null");
  // A node of the test's own that acts as /dev/null: no real device is
  // touched when a row goes wrong.
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  // plant makes the entry at the path, reader opens the pipe for reading before the export, status
  // is the expected exit, and left is what kind_of must report afterwards.
  struct Row {
    const char *why;
    std::string name;
    std::function<bool(const std::string &)> plant; // as nobody, or (root_plants) as root
    bool root_plants;
    bool reader;
    int status;
    const char *message; // in the error output, after "PATH cannot be written: "
    const char *left;
  } rows[] = {
      {"another user's pipe with a reader", "pipe",
       [](const std::string &p) { return ::mkfifo(p.c_str(), 0666) == 0; }, false, true, 1,
       "is another user's entry", "fifo"},
      {"another user's link to a device", "to-device",
       [&](const std::string &p) { return ::symlink(device.c_str(), p.c_str()) == 0; }, false, false, 1,
       "is another user's entry", "link"},
      {"another user's file open to all", "theirs.reg",
       [](const std::string &p) {
         testsupport::write_file(p, "theirs");
         return ::chmod(p.c_str(), 0666) == 0;
       },
       false, false, 1, "is another user's file", "file"},
      {"root's own device node: written, not replaced", "null",
       [&](const std::string &p) { return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0; }, true,
       false, 0, nullptr, "device"},
      {"root's own pipe without a reader", "lonely",
       [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; }, true, false, 1,
       "is a named pipe with no reader", "fifo"},
      {"root's own pipe with a reader gets the export", "mine",
       [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; }, true, true, 0, nullptr, "fifo"},
      {"a new file: 0644 under root's umask of 077", "new.reg", [](const std::string &) { return true; },
       true, false, 0, nullptr, "file"},
  };
  // With a umask of 077 a file made through open's mode would be 0600, so the 0644 expected for
  // new.reg shows the mode does not follow the umask; the old mask is put back after the loop.
  mode_t old = ::umask(077);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    std::string path = shared() + "/" + row.name;
    // An entry planted through run_as_nobody is owned by nobody, which is what makes it another
    // user's to root.
    ASSERT_TRUE(row.root_plants ? row.plant(path)
                                : testsupport::run_as_nobody([&] { return row.plant(path); }));
    // An empty path opens no reader, so reader.ok() is false and the read-back check below is
    // skipped for that row.
    FifoReader reader(row.reader ? path : "");
    auto started = std::chrono::steady_clock::now();
    RunResult r = run({"export", kKey, path});
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLimit);
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.message != nullptr) {
      // main reports a refused file as "FILE cannot be written: reason", so the reason is looked
      // for right after the path.
      EXPECT_NE(r.err.find(path + " cannot be written: " + row.message), std::string::npos) << r.err;
    }
    // The entry is left as it was: for example another user's link is still a link, not a file
    // root created in its place.
    EXPECT_EQ(kind_of(path), row.left);
    if (reader.ok()) {
      std::string got = reader.read_available();
      // The reader gets root's value only on success; a refused pipe with a reader gets nothing.
      EXPECT_EQ(got.find("root's value") != std::string::npos, row.status == 0) << got;
    }
  }
  ::umask(old);
  // The other user's file still holds only what they wrote.
  EXPECT_EQ(read_file(shared() + "/theirs.reg"), "theirs");
  EXPECT_EQ(mode_of(shared() + "/new.reg"), 0644u);
  EXPECT_NE(read_file(shared() + "/new.reg").find("root's value"), std::string::npos);
  EXPECT_EQ(kind_of(device), "device");
}

TEST_F(ExportTargets, AnOrdinaryUserExportsToTheirOwnPipeAndDevNull) {
  // Under root the tool runs as nobody and the folder and its entries are handed to nobody, so
  // each target is the running user's own.
  bool asNobody = ::geteuid() == 0;
  std::string folder = dir.file("users");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string pipe = folder + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // An existing 0600 file, to check that overwriting it keeps its mode.
  std::string lexicon = folder + "/settings.reg";
  testsupport::write_file(lexicon, "old");
  ASSERT_EQ(::chmod(lexicon.c_str(), 0600), 0);
  if (asNobody) {
    for (const std::string &p : {folder, pipe, lexicon})
      ASSERT_EQ(::chown(p.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    TAVRO_REQUIRE(testsupport::others_can_reach(folder), "a temporary folder other users can reach");
  }
  struct Row {
    std::string path;
    bool reader;
    int status;
    const char *message;
  } rows[] = {
      {pipe, true, 0, nullptr},
      {pipe, false, 1, "is a named pipe with no reader"},
      {"/dev/null", false, 0, nullptr},
      {lexicon, false, 0, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path);
    FifoReader reader(row.reader ? row.path : "");
    auto started = std::chrono::steady_clock::now();
    RunResult r = run({"export", kKey, row.path}, asNobody);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLimit);
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.message != nullptr) {
      EXPECT_NE(r.err.find(row.path + " cannot be written: " + row.message), std::string::npos) << r.err;
    }
    if (reader.ok()) {
      // Each successful pipe row must deliver the exported value to its reader.
      EXPECT_NE(reader.read_available().find("root's value"), std::string::npos);
    }
  }
  EXPECT_EQ(kind_of(pipe), "fifo");
  EXPECT_EQ(kind_of("/dev/null"), "device");
  // The file is written in place, so it keeps its 0600 mode and now holds the export.
  EXPECT_EQ(mode_of(lexicon), 0600u) << "the user's 0600 file stays 0600";
  EXPECT_NE(read_file(lexicon).find("root's value"), std::string::npos);
}

} // namespace
