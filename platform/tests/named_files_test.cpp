// Files written and read at a path a caller names: root beside another
// user's pipes, links, files and folders in a shared sticky folder; an
// ordinary user with their own pipe and /dev/null; and the registry's
// folders under a strict umask.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "registry_fixture.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/registry.h"
#include "tavro/testsupport/fifo.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"

namespace {

using testsupport::kind_of;
using testsupport::mode_of;

namespace fs = std::filesystem;
using namespace platform;
using testsupport::FifoReader;
using testsupport::read_file;
using testsupport::write_file;

// For a hang: a busy machine never takes this long.
constexpr std::chrono::seconds kLimit(10);
constexpr char kData[] = "root's words";

bool is_root() { return ::geteuid() == 0; }

// Who owns what is at path, without following a link.
uid_t owner_of(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Writes kData at path in a child process bounded by kLimit; true when the
// call ended in time with the expected result: written (error 0), or
// refused with error and a reason that contains reason.
bool writes_as_expected(const std::string &path, unsigned options, std::uint32_t error, const char *reason) {
  return testsupport::finishes_within(kLimit, [&] {
    std::string why;
    bool written = file_write_named(path.c_str(), kData, sizeof kData - 1, options, &why);
    std::uint32_t got = written ? 0 : get_last_error();
    bool as_expected = got == error && (reason == nullptr || why.find(reason) != std::string::npos);
    if (!as_expected)
      std::fprintf(stderr, "%s: error %u (expected %u), \"%s\"\n", path.c_str(), got, error, why.c_str());
    return as_expected;
  });
}

// A shared sticky folder (as /tmp is) where the user nobody plants entries
// beside root's, and a private folder of root's beside it.
class NamedFiles : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(shared().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared().c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(own().c_str(), 0700), 0);
  }

  std::string shared() const { return dir.file("shared"); }
  std::string own() const { return dir.file("own"); }
  std::string at(const std::string &name) const { return shared() + "/" + name; }

  // Runs work as nobody; true when it returned true.
  static bool as_nobody(const std::function<bool()> &work) { return testsupport::run_as_nobody(work); }

  // A character device of the process's own that acts as /dev/null, so that
  // no real device is ever touched when a row goes wrong.
  bool make_null_device(const std::string &path) const {
    return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  }

  testsupport::TempDir dir;
};

// Root writes nothing into another user's pipe, file or link, never through
// another user's folder, replaces no pipe or device, and waits on nothing.
TEST_F(NamedFiles, RootWritesNothingOfAnotherUsers) {
  TAVRO_REQUIRE(is_root(), "root, to write beside another user");
  TAVRO_REQUIRE(testsupport::others_can_reach(dir.path()), "a temporary folder other users can reach");
  write_file(own() + "/secret", "root's secret");
  ASSERT_EQ(::chmod((own() + "/secret").c_str(), 0600), 0);
  ASSERT_TRUE(make_null_device(own() + "/null"));
  std::string secret = own() + "/secret";
  std::string device = own() + "/null";
  struct Row {
    const char *why;
    std::string name;                               // in the shared folder
    std::function<bool(const std::string &)> plant; // as nobody, at the name's path
    unsigned options;
    std::uint32_t error;
    const char *reason;
    const char *left; // what is at the name afterwards
    bool reader;      // the test reads the pipe at the name
  } rows[] = {
      {"another user's pipe with a reader", "pipe",
       [](const std::string &p) { return ::mkfifo(p.c_str(), 0666) == 0; }, kFileAcceptStream,
       kErrorAccessDenied, "another user's", "fifo", true},
      {"another user's pipe without a reader", "lonely",
       [](const std::string &p) { return ::mkfifo(p.c_str(), 0666) == 0; }, kFileAcceptStream,
       kErrorAccessDenied, "another user's", "fifo", false},
      {"another user's link to root's private file", "to-secret",
       [&](const std::string &p) { return ::symlink(secret.c_str(), p.c_str()) == 0; }, 0, kErrorAccessDenied,
       "another user's", "link", false},
      {"another user's link to a device", "to-device",
       [&](const std::string &p) { return ::symlink(device.c_str(), p.c_str()) == 0; }, kFileAcceptStream,
       kErrorAccessDenied, "another user's", "link", false},
      {"another user's file open to all: no root-owned 0666 file is left for them", "theirs.wav",
       [](const std::string &p) {
         write_file(p, "theirs");
         return ::chmod(p.c_str(), 0666) == 0;
       },
       0, kErrorAccessDenied, "another user's file", "file", false},
      {"a folder of another user's on the path", "sub/out.wav",
       [](const std::string &p) { return ::mkdir(fs::path(p).parent_path().c_str(), 0777) == 0; }, 0,
       kErrorAccessDenied, "another user's", "missing", false},
      {"another user's link as a folder on the path", "lnk/out.wav",
       [&](const std::string &p) { return ::symlink(own().c_str(), fs::path(p).parent_path().c_str()) == 0; },
       0, kErrorAccessDenied, "another user's link", "missing", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    std::string path = at(row.name);
    ASSERT_TRUE(as_nobody([&] { return row.plant(path); }));
    FifoReader reader(row.reader ? path : "");
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(writes_as_expected(path, row.options, row.error, row.reason));
    EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::run_limit(kLimit));
    EXPECT_EQ(kind_of(path), row.left);
    if (reader.ok()) {
      EXPECT_EQ(reader.read_available(), "") << "root's words reached the other user's pipe";
    }
  }
  EXPECT_EQ(read_file(secret), "root's secret");
  EXPECT_EQ(kind_of(device), "device");
  EXPECT_EQ(read_file(at("theirs.wav")), "theirs");
  EXPECT_EQ(owner_of(at("theirs.wav")), testsupport::kNobodyId);
  EXPECT_FALSE(fs::exists(own() + "/out.wav"));
}

// Root's own entries in the shared folder: files are made with fixed modes,
// its own pipes and devices are written in place only when asked, and a
// link is never followed.
TEST_F(NamedFiles, RootsOwnEntriesGetFixedModesAndStayWhatTheyAre) {
  TAVRO_REQUIRE(is_root(), "root, to make device nodes");
  mode_t old = ::umask(077);
  ASSERT_TRUE(make_null_device(at("null")));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(at("lonely").c_str(), 0600), 0);
  write_file(at("kept.lex"), "old");
  ASSERT_EQ(::chmod(at("kept.lex").c_str(), 0640), 0);
  ASSERT_EQ(::symlink(at("kept.lex").c_str(), at("link").c_str()), 0);
  struct Row {
    const char *why;
    std::string name;
    unsigned options;
    std::uint32_t error;
    const char *reason;
    const char *left;
    mode_t mode; // of a file left; 0: not checked
    bool reader; // the test reads the pipe at the name
  } rows[] = {
      {"a new file: 0644 whatever the umask", "new.wav", 0, 0, nullptr, "file", 0644, false},
      {"a new private file", "private.lex", kFilePrivate, 0, nullptr, "file", 0600, false},
      {"root's own file keeps its mode", "kept.lex", kFilePrivate, 0, nullptr, "file", 0640, false},
      {"a device asked for is written in place", "null", kFileAcceptStream, 0, nullptr, "device", 0, false},
      {"a device not asked for is refused", "null", 0, kErrorBadFormat, "is a character device", "device", 0,
       false},
      {"a pipe with a reader is written in place", "pipe", kFileAcceptStream, 0, nullptr, "fifo", 0, true},
      {"a pipe without a reader fails at once", "lonely", kFileAcceptStream, kErrorBrokenPipe, "no reader",
       "fifo", 0, false},
      {"a pipe not asked for is refused", "pipe", 0, kErrorBadFormat, "is a named pipe", "fifo", 0, true},
      {"a link of root's own is neither followed nor replaced", "link", 0, kErrorAccessDenied,
       "is a symbolic link", "link", 0, false},
      {"a missing folder", "none/x.wav", 0, kErrorPathNotFound, "missing", "missing", 0, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    std::string path = at(row.name);
    FifoReader reader(row.reader ? path : "");
    EXPECT_TRUE(writes_as_expected(path, row.options, row.error, row.reason));
    EXPECT_EQ(kind_of(path), row.left);
    if (row.mode != 0) {
      EXPECT_EQ(mode_of(path), row.mode);
    }
    if (row.left == std::string("file") && row.error == 0) {
      EXPECT_EQ(read_file(path), kData);
    }
    if (reader.ok()) {
      EXPECT_EQ(reader.read_available(), row.error == 0 ? kData : "");
    }
  }
  ::umask(old);
  EXPECT_EQ(read_file(at("kept.lex")), kData) << "written through the file, not the link";
  // Only the entries made above: no temporary file is left.
  int entries = 0;
  for (const auto &entry : fs::directory_iterator(shared()))
    entries += entry.path().filename().string()[0] == '.' ? 100 : 1;
  EXPECT_EQ(entries, 7);
}

// The rows an ordinary user relies on: their own pipe and /dev/null are
// written, their files keep their modes, and another user's file in their
// folder is replaced by one of theirs, not copied with its mode.
bool ordinary_user_rows(const std::string &folder) {
  bool ok = true;
  auto expect = [&ok](bool condition, const char *what) {
    if (!condition)
      std::fprintf(stderr, "ordinary user: %s\n", what);
    ok = ok && condition;
  };
  std::string pipe = folder + "/pipe";
  expect(::mkfifo(pipe.c_str(), 0600) == 0, "makes a pipe");
  {
    FifoReader reader(pipe);
    expect(writes_as_expected(pipe, kFileAcceptStream, 0, nullptr), "writes to their own pipe");
    expect(reader.read_available() == kData, "the pipe gets the words");
  }
  expect(writes_as_expected(pipe, kFileAcceptStream, kErrorBrokenPipe, "no reader"),
         "a pipe without a reader");
  expect(kind_of(pipe) == "fifo", "the pipe stays a pipe");
  expect(writes_as_expected("/dev/null", kFileAcceptStream, 0, nullptr), "writes to /dev/null");
  expect(writes_as_expected("/dev/null", 0, kErrorBadFormat, "is a character device"),
         "/dev/null not asked for");
  expect(kind_of("/dev/null") == "device", "/dev/null stays a device");
  std::string lexicon = folder + "/user.lex";
  write_file(lexicon, "old");
  ::chmod(lexicon.c_str(), 0600);
  mode_t old = ::umask(022);
  expect(writes_as_expected(lexicon, 0, 0, nullptr), "replaces their lexicon");
  expect(mode_of(lexicon) == 0600, "their 0600 lexicon stays 0600");
  expect(writes_as_expected(folder + "/new.wav", 0, 0, nullptr), "makes a new file");
  expect(mode_of(folder + "/new.wav") == 0644, "a new file is 0666 less the umask");
  ::umask(old);
  return ok;
}

TEST_F(NamedFiles, AnOrdinaryUserWritesTheirOwnPipeAndDevNull) {
  if (!is_root()) {
    EXPECT_TRUE(ordinary_user_rows(own()));
    return;
  }
  // Root's 0666 file in the user's folder: what replaces it is the user's.
  std::string folder = dir.file("users");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  write_file(folder + "/roots.wav", "root's");
  ASSERT_EQ(::chmod((folder + "/roots.wav").c_str(), 0666), 0);
  ASSERT_EQ(::chown(folder.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  TAVRO_REQUIRE(testsupport::others_can_reach(folder), "a temporary folder other users can reach");
  EXPECT_TRUE(as_nobody([&] {
    mode_t old = ::umask(022);
    bool replaced = file_write_named((folder + "/roots.wav").c_str(), kData, sizeof kData - 1, 0);
    ::umask(old);
    return replaced && ordinary_user_rows(folder);
  }));
  EXPECT_EQ(owner_of(folder + "/roots.wav"), testsupport::kNobodyId);
  EXPECT_EQ(mode_of(folder + "/roots.wav"), 0644u) << "not copied from root's 0666 file";
  EXPECT_EQ(kind_of("/dev/null"), "device");
}

// What appears at the name while a file is written is never replaced unseen;
// two writers of one name both finish.
TEST_F(NamedFiles, TheRenameChecksTheNameAgain) {
  std::string path = own() + "/out.wav";
  FileOutput *output = file_output_open(path.c_str(), 0);
  ASSERT_NE(output, nullptr);
  EXPECT_FALSE(file_output_in_place(output));
  EXPECT_EQ(file_write(file_output_file(output), "x", 1), 1);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string why;
  EXPECT_FALSE(file_output_commit(output, &why));
  EXPECT_EQ(get_last_error(), kErrorAccessDenied);
  EXPECT_NE(why.find("replaced"), std::string::npos) << why;
  EXPECT_EQ(kind_of(path), "fifo");
  ASSERT_EQ(::unlink(path.c_str()), 0);

  FileOutput *first = file_output_open(path.c_str(), 0);
  FileOutput *second = file_output_open(path.c_str(), 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(file_write(file_output_file(first), "1", 1), 1);
  EXPECT_EQ(file_write(file_output_file(second), "2", 1), 1);
  EXPECT_TRUE(file_output_commit(second));
  EXPECT_TRUE(file_output_commit(first));
  EXPECT_EQ(read_file(path), "1");

  // An abandoned output leaves the name as it was.
  FileOutput *dropped = file_output_open(path.c_str(), 0);
  ASSERT_NE(dropped, nullptr);
  std::string temporary = file_output_temporary(dropped);
  EXPECT_TRUE(fs::exists(temporary));
  file_output_abandon(dropped);
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(read_file(path), "1");
  EXPECT_EQ(std::distance(fs::directory_iterator(own()), fs::directory_iterator()), 1);
}

// Written where it is (to learn whether it can be written): a file keeps
// its content, a missing one is made, nothing else is opened.
TEST_F(NamedFiles, InPlaceOpensOnlyRegularFiles) {
  write_file(own() + "/kept", "content");
  ASSERT_EQ(::mkfifo((own() + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((own() + "/kept").c_str(), (own() + "/link").c_str()), 0);
  struct Row {
    const char *name;
    std::uint32_t error;
  } rows[] = {
      {"kept", 0},
      {"made", 0},
      {"pipe", kErrorBadFormat},
      {"link", kErrorAccessDenied},
      {"none/x", kErrorPathNotFound},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = own() + "/" + row.name;
    EXPECT_TRUE(testsupport::finishes_within(kLimit, [&] {
      FileOutput *output = file_output_open(path.c_str(), kFileInPlace);
      std::uint32_t error = output == nullptr ? get_last_error() : 0;
      return error == row.error &&
             (output == nullptr || (file_output_in_place(output) && file_output_commit(output)));
    }));
  }
  EXPECT_EQ(read_file(own() + "/kept"), "content");
  EXPECT_EQ(kind_of(own() + "/made"), "file");
  EXPECT_EQ(fs::file_size(own() + "/made"), 0u);
  EXPECT_EQ(kind_of(own() + "/link"), "link");
}

// Inputs never block: regular files, and pipes and devices only when the
// caller asked for a stream.
TEST_F(NamedFiles, InputsNeverBlock) {
  write_file(own() + "/lex.pls", "lexicon");
  ASSERT_EQ(::mkfifo((own() + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((own() + "/lex.pls").c_str(), (own() + "/link").c_str()), 0);
  struct Row {
    const char *path;
    unsigned options;
    std::uint32_t error;
    const char *reason;
  } rows[] = {
      {"lex.pls", 0, 0, nullptr},
      {"link", 0, 0, nullptr},
      {"pipe", 0, kErrorBadFormat, "is a named pipe"},
      {"pipe", kFileAcceptStream, 0, nullptr},
      {"/dev/null", 0, kErrorBadFormat, "is a character device"},
      {"/dev/null", kFileAcceptStream, 0, nullptr},
      {"", 0, kErrorAccessDenied, nullptr}, // the folder itself
      {"missing.pls", 0, kErrorFileNotFound, nullptr},
  };
  for (const Row &row : rows) {
    std::string path = row.path[0] == '/' ? row.path : own() + "/" + row.path;
    SCOPED_TRACE(path);
    EXPECT_TRUE(testsupport::finishes_within(kLimit, [&] {
      std::string why;
      File *f = file_open_input(path.c_str(), row.options, &why);
      if (f == nullptr)
        return get_last_error() == row.error &&
               (row.reason == nullptr || why.find(row.reason) != std::string::npos);
      char buffer[16];
      // A pipe without a writer reads as empty at once.
      bool read = file_read(f, buffer, sizeof buffer) >= 0;
      file_close(f);
      return row.error == 0 && read;
    }));
  }
  // A pipe given as a stream delivers what its writer sends.
  File *f = file_open_input((own() + "/pipe").c_str(), kFileAcceptStream);
  ASSERT_NE(f, nullptr);
  int writer = ::open((own() + "/pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "abc", 3), 3);
  ::close(writer);
  char buffer[8];
  EXPECT_EQ(file_read(f, buffer, sizeof buffer), 3);
  file_close(f);
}

// The registry's folders are made 0755 and the machine hive published 0644
// under root's usual umask of 077, so every user reads the machine hive.
class RegistryModes : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ::setenv("TAVRO_REGISTRY_DIR", folder().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TAVRO_REGISTRY_DIR"); }
  std::string folder() const { return dir.file("lib/tavro/registry"); }
  testsupport::TempDir dir;
};

TEST_F(RegistryModes, FoldersAndMachineHiveHaveFixedModes) {
  mode_t old = ::umask(077);
  {
    regtest::Key k;
    ASSERT_EQ(reg_create_key(kHkeyLocalMachine, "Software\\Modes", kKeyAllAccess, k.out(), nullptr), 0u);
    std::uint32_t v = 5;
    ASSERT_EQ(reg_set_value(k.get(), "v", kRegDword, &v, sizeof v), 0u);
  }
  ::umask(old);
  for (const std::string &f : {dir.file("lib"), dir.file("lib/tavro"), folder()})
    EXPECT_EQ(mode_of(f), 0755u) << f;
  EXPECT_EQ(mode_of(folder() + "/machine.db"), 0644u);
  TAVRO_REQUIRE(is_root(), "root, to read the machine hive as another user");
  TAVRO_REQUIRE(testsupport::others_can_reach(folder()), "a temporary folder other users can reach");
  EXPECT_TRUE(testsupport::run_as_nobody([] {
    std::uint32_t v = 0, size = sizeof v;
    RegKey *k = nullptr;
    return reg_open_key(kHkeyLocalMachine, "Software\\Modes", kKeyRead, &k) == 0 &&
           reg_query_value(k, "v", nullptr, &v, &size) == 0 && v == 5;
  })) << "another user reads the machine hive";
}

} // namespace
