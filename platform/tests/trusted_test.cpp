// The trusted-code helper and the open helper for outside files, each on the
// places an attacker would prepare: links, pipes, devices, other users' files
// and folders others may write.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/platform/trusted.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/wait.h"

namespace fs = std::filesystem;
using namespace platform;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// Rows that chown a file to another user or make a device node need privileges, so they check for
// effective user id 0 before running.
bool is_root() { return ::geteuid() == 0; }

// Compares the device and inode of the open descriptor with those of whatever the path names now.
// A descriptor opened on some other file, such as a link's target, fails the comparison, and
// either call failing also gives false.
bool same_file(int fd, const std::string &path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// A base folder holding voices/lib.so (a copy of the marker library), all
// the process's own and writable by nobody else.
class TrustTree : public ::testing::Test {
public:
  // reset() runs first so each test starts from the same tree. TAVRO_MARKER then points the marker
  // library at a file in the scratch folder; the tests read that file as "ran\n" after a load and
  // expect it missing after a refused one.
  void SetUp() override {
    reset();
    ::setenv("TAVRO_MARKER", marker().c_str(), 1);
  }
  // Unset so that tests in other fixtures do not inherit the marker path.
  void TearDown() override { ::unsetenv("TAVRO_MARKER"); }

  // The tree as SetUp leaves it.
  void reset() {
    // A row may leave the base writable by others (0757). Setting it back to 0755 first means the
    // next row's checks start from a base that passes.
    ASSERT_EQ(::chmod(base().c_str(), 0755), 0);
    // Only the entries are removed, not the base itself, because the base folder belongs to the
    // TempDir and keeps its path across rows.
    for (const auto &entry : fs::directory_iterator(tree.path()))
      fs::remove_all(entry.path());
    // voices is made anew because a row may have chmodded it to 0775 or 0777, or chowned it to
    // another user.
    fs::create_directory(path("voices"));
    // An explicit 0755 makes the folder's mode independent of the umask: its owner may write it,
    // and group and others may not.
    ASSERT_EQ(::chmod(path("voices").c_str(), 0755), 0);
    // copy_file keeps the source's mode bits, so the chmod below is what guarantees lib.so has no
    // group or other write bit.
    fs::copy_file(TAVRO_MARKER_LIBRARY, path("voices/lib.so"));
    ASSERT_EQ(::chmod(path("voices/lib.so").c_str(), 0644), 0);
  }

  // base() is the TempDir's own path, with no link in it.
  std::string base() const { return tree.path().string(); }
  // An empty relative path gives the base itself: path("") is base(), and path("voices") is base()
  // + "/voices". Rows rely on this both for the base row and for messages that name the base
  // (offending "").
  std::string path(const std::string &relative) const {
    return relative.empty() ? base() : base() + "/" + relative;
  }
  // The marker lives in a separate TempDir outside the tree, so reset() never removes it and it
  // never shows up among the paths being checked.
  std::string marker() const { return scratch.file("marker"); }

  testsupport::TempDir tree;
  testsupport::TempDir scratch;
};

// One row of the trusted_open table, prepared by reset() and then by prepare.
struct TrustCase {
  const char *why;
  // prepare may be empty; the row then runs against the tree exactly as reset() leaves it.
  std::function<void(TrustTree &)> prepare;
  std::string path; // below the base; absolute when it starts with '/'
  // kind says whether the path must name a regular file or a folder.
  TrustedKind kind;
  // When error is nonzero, both failure.error and get_last_error() must equal it.
  std::uint32_t error;   // 0: trusted
  // offending is resolved like path: relative names go under the base, names starting with '/' are
  // used as they are, and "" means the base.
  std::string offending; // the path the message names, below the base
  // reason only has to appear somewhere in the message; the message as a whole is not compared.
  const char *reason;    // what the message says of it
  bool needs_root;
};

// Every row makes one trusted_open call on a freshly reset tree. The path check covers the final
// component and every folder between the base and it.
TEST_F(TrustTree, OpenChecksEveryFolderFromTheBaseDown) {
  TrustCase cases[] = {
      {"the owner's file in the owner's folders", {}, "voices/lib.so", TrustedKind::kFile, 0, "", "", false},
      {"the base itself", {}, "", TrustedKind::kFolder, 0, "", "", false},
      {"a folder below the base", {}, "voices", TrustedKind::kFolder, 0, "", "", false},
      {"the file is a link to a file that would pass",
       [](TrustTree &t) { fs::create_symlink(t.path("voices/lib.so"), t.path("voices/link.so")); },
       "voices/link.so", TrustedKind::kFile, kErrorAccessDenied, "voices/link.so", "is a symbolic link",
       false},
      {"a folder on the way is a link to a folder that would pass",
       [](TrustTree &t) { fs::create_directory_symlink(t.path("voices"), t.path("alias")); }, "alias/lib.so",
       TrustedKind::kFile, kErrorAccessDenied, "alias", "is a symbolic link", false},
      {"group may write a folder on the way", [](TrustTree &t) { ::chmod(t.path("voices").c_str(), 0775); },
       "voices/lib.so", TrustedKind::kFile, kErrorAccessDenied, "voices", "is writable by group or others",
       false},
      {"others may write the base", [](TrustTree &t) { ::chmod(t.base().c_str(), 0757); }, "voices/lib.so",
       TrustedKind::kFile, kErrorAccessDenied, "", "is writable by group or others", false},
      {"others may write the file", [](TrustTree &t) { ::chmod(t.path("voices/lib.so").c_str(), 0646); },
       "voices/lib.so", TrustedKind::kFile, kErrorAccessDenied, "voices/lib.so",
       "is writable by group or others", false},
      {"a pipe is refused without being opened (an open would wait for a writer)",
       [](TrustTree &t) { ::mkfifo(t.path("voices/pipe.so").c_str(), 0644); }, "voices/pipe.so",
       TrustedKind::kFile, kErrorAccessDenied, "voices/pipe.so", "is not a regular file", false},
      {"a folder where a file is asked",
       {},
       "voices",
       TrustedKind::kFile,
       kErrorAccessDenied,
       "voices",
       "is not a regular file",
       false},
      {"a file where a folder is asked",
       {},
       "voices/lib.so",
       TrustedKind::kFolder,
       kErrorAccessDenied,
       "voices/lib.so",
       "is not a folder",
       false},
      {"a missing file",
       {},
       "voices/none.so",
       TrustedKind::kFile,
       kErrorFileNotFound,
       "voices/none.so",
       "does not exist",
       false},
      {"a missing folder",
       {},
       "none/lib.so",
       TrustedKind::kFile,
       kErrorPathNotFound,
       "none",
       "does not exist",
       false},
      {"a path outside the base",
       {},
       "/etc/hostname",
       TrustedKind::kFile,
       kErrorInvalidParameter,
       "/etc/hostname",
       "is not below",
       false},
      {"'..' that would climb back in",
       {},
       "voices/../voices/lib.so",
       TrustedKind::kFile,
       kErrorInvalidParameter,
       "voices/../voices/lib.so",
       "is not an absolute path",
       false},
      {"a trailing '/'",
       {},
       "voices/",
       TrustedKind::kFolder,
       kErrorInvalidParameter,
       "voices/",
       "is not an absolute path",
       false},
      {"another user's folder, writable by that user only",
       [](TrustTree &t) {
         ::chown(t.path("voices").c_str(), testsupport::kNobodyId, testsupport::kNobodyId);
       },
       "voices/lib.so", TrustedKind::kFile, kErrorAccessDenied, "voices", "is owned by user 65534", true},
      {"another user's file in the owner's folder",
       [](TrustTree &t) {
         ::chown(t.path("voices/lib.so").c_str(), testsupport::kNobodyId, testsupport::kNobodyId);
       },
       "voices/lib.so", TrustedKind::kFile, kErrorAccessDenied, "voices/lib.so", "is owned by user 65534",
       true},
      {"a device is never opened",
       [](TrustTree &t) { ::mknod(t.path("voices/null.so").c_str(), S_IFCHR | 0644, makedev(1, 3)); },
       "voices/null.so", TrustedKind::kFile, kErrorAccessDenied, "voices/null.so", "is not a regular file",
       true},
  };
  for (const TrustCase &c : cases) {
    SCOPED_TRACE(c.why);
    // A needs_root row goes ahead only when running as root; otherwise the row is skipped with the
    // stated reason.
    TAVRO_REQUIRE_ROW(!c.needs_root || is_root(), "root, to make another user's files");
    // reset() runs before prepare so that an earlier row's link, fifo, chmod or chown cannot leak
    // into this row.
    reset();
    if (c.prepare)
      c.prepare(*this);
    // A row such as "/etc/hostname" is passed unchanged, to show a path outside the base is
    // refused.
    std::string full = c.path.starts_with('/') ? c.path : path(c.path);
    TrustFailure failure;
    auto started = std::chrono::steady_clock::now();
    int fd = trusted_open(base(), full, c.kind, &failure);
    // Each call must return within the run_limit scaled from two seconds. This is how the pipe row
    // shows the fifo was turned away without an open that waits for a writer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::run_limit(std::chrono::seconds(2)));
    if (c.error == 0) {
      // On success the descriptor must be usable and name exactly the requested file, which is
      // checked right below.
      ASSERT_GE(fd, 0) << failure.message;
      EXPECT_TRUE(same_file(fd, full));
      ::close(fd);
      continue;
    }
    EXPECT_EQ(fd, -1);
    // The error is reported both in failure and as the thread's last error, and the two must
    // agree.
    EXPECT_EQ(failure.error, c.error);
    EXPECT_EQ(get_last_error(), c.error);
    // Example: the "group may write a folder on the way" row expects a message starting
    // "<base>/voices " and containing "is writable by group or others".
    std::string offending = c.offending.starts_with('/') ? c.offending : path(c.offending);
    // The trailing space stops a longer path that merely begins with the offending one from
    // matching.
    EXPECT_TRUE(failure.message.starts_with(offending + " ")) << failure.message;
    EXPECT_NE(failure.message.find(c.reason), std::string::npos) << failure.message;
    // If the expectation above failed and a descriptor was opened anyway, it is closed so it does
    // not leak into later rows.
    if (fd >= 0)
      ::close(fd);
  }
}

// The base itself is checked too. Given a link in the scratch folder that points at the real base,
// the whole open is refused and the message names the link.
TEST_F(TrustTree, BaseThatIsALinkIsRefused) {
  std::string link = scratch.file("base");
  fs::create_directory_symlink(base(), link);
  TrustFailure failure;
  // The path lies textually below the link, so it is the link's own nature that is refused, not
  // the location.
  EXPECT_EQ(trusted_open(link, link + "/voices/lib.so", TrustedKind::kFile, &failure), -1);
  EXPECT_EQ(failure.error, kErrorAccessDenied);
  EXPECT_EQ(failure.message, link + " is a symbolic link");
}

// Loads are refused twice, for a link file and for a folder others may write, and then the marker
// must still be missing. That shows a refused load runs none of the library's code.
TEST_F(TrustTree, RefusedLibraryNeverRuns) {
  fs::create_symlink(path("voices/lib.so"), path("voices/link.so"));
  TrustFailure failure;
  EXPECT_EQ(trusted_library_load(base(), path("voices/link.so"), &failure), nullptr);
  EXPECT_EQ(failure.message, path("voices/link.so") + " is a symbolic link");
  ::chmod(path("voices").c_str(), 0777);
  EXPECT_EQ(trusted_library_load(base(), path("voices/lib.so"), &failure), nullptr);
  EXPECT_EQ(failure.message, path("voices") + " is writable by group or others");
  EXPECT_FALSE(fs::exists(marker()));
  // The same library where it may be trusted runs.
  ::chmod(path("voices").c_str(), 0755);
  Library *lib = trusted_library_load(base(), path("voices/lib.so"), &failure);
  ASSERT_NE(lib, nullptr) << failure.message;
  EXPECT_EQ(read_file(marker()), "ran\n");
  library_free(lib);
}

TEST_F(TrustTree, EachFileLoadsUnderItsOwnName) {
  // Two copies are two files: the second is loaded while the first stays, so
  // its descriptor takes the number the first one was loaded by.
  fs::copy_file(TAVRO_TEST_MODULE, path("voices/a.so"));
  // b is a byte-for-byte copy of a, so telling them apart can rest only on the file each was
  // loaded from.
  fs::copy_file(TAVRO_TEST_MODULE, path("voices/b.so"));
  TrustFailure failure;
  Library *a = trusted_library_load(base(), path("voices/a.so"), &failure);
  ASSERT_NE(a, nullptr) << failure.message;
  Library *b = trusted_library_load(base(), path("voices/b.so"), &failure);
  ASSERT_NE(b, nullptr) << failure.message;
  // Identical contents must not make the second load return the first handle.
  EXPECT_NE(a, b);
  char where[4096];
  for (auto [lib, file] : {std::pair{a, "voices/a.so"}, std::pair{b, "voices/b.so"}}) {
    void *symbol = library_symbol(lib, "module_set_last_error");
    ASSERT_NE(symbol, nullptr);
    // library_path_of reports the file the given code address was loaded from. Each library's
    // symbol must map back to its own copy.
    ASSERT_TRUE(library_path_of(symbol, where, sizeof where));
    EXPECT_EQ(std::string(where), path(file));
  }
  // The same file again is the same library.
  Library *again = trusted_library_load(base(), path("voices/a.so"), &failure);
  // Loading the same file again returns the same handle, and every load is paired with one
  // library_free, so a is freed twice.
  EXPECT_EQ(again, a);
  library_free(again);
  library_free(b);
  library_free(a);
}

// Each library keeps the name it was loaded by for as long as it stays
// loaded, so loading many at once needs as many names: every one of them
// must still come back as its own library with its own code.
TEST_F(TrustTree, HundredLibrariesLoadedAtOnceEachRunTheirOwnCode) {
  // One hundred libraries stay loaded together, so each needs a load name of its own at the same
  // moment.
  constexpr int kLibraries = 100;
  std::vector<Library *> loaded;
  std::vector<std::string> files;
  TrustFailure failure;
  for (int i = 0; i < kLibraries; ++i) {
    files.push_back(path("voices/m" + std::to_string(i) + ".so"));
    // Every copy has the same contents; only the file name differs.
    fs::copy_file(TAVRO_TEST_MODULE, files.back());
    Library *lib = trusted_library_load(base(), files.back(), &failure);
    // ASSERT stops at the first refusal, and i shows how many loads succeeded before it.
    ASSERT_NE(lib, nullptr) << i << ": " << failure.message;
    loaded.push_back(lib);
  }
  ASSERT_EQ(loaded.size(), std::size_t(kLibraries));
  char where[4096];
  for (int i = 0; i < kLibraries; ++i) {
    SCOPED_TRACE(files[i]);
    // All pairs are compared, 4950 in total for 100, so any later library coming back as an
    // earlier handle is caught.
    for (int j = 0; j < i; ++j)
      ASSERT_NE(loaded[i], loaded[j]) << "library " << i << " came back as library " << j;
    void *symbol = library_symbol(loaded[i], "module_set_last_error");
    ASSERT_NE(symbol, nullptr);
    ASSERT_TRUE(library_path_of(symbol, where, sizeof where));
    // files[i] is built with path(), so it matches the reported path only if the library was
    // loaded from exactly that file.
    EXPECT_EQ(std::string(where), files[i]);
  }
  for (Library *lib : loaded)
    library_free(lib);
}

// When every descriptor number left has a name another loaded library
// carries, the load is refused rather than handed the other library.
TEST_F(TrustTree, LoadWithoutANameOfItsOwnIsRefused) {
  // dup(0) returns the lowest free descriptor number. Closing it right away makes that number free
  // again for the first load below.
  int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  // Two libraries take the names of the two lowest free numbers.
  TrustFailure failure;
  // Both libraries stay loaded until the end of the test, so their names stay taken.
  Library *held[2] = {};
  for (int i = 0; i < 2; ++i) {
    std::string file = path("voices/h" + std::to_string(i) + ".so");
    fs::copy_file(TAVRO_TEST_MODULE, file);
    held[i] = trusted_library_load(base(), file, &failure);
    ASSERT_NE(held[i], nullptr) << failure.message;
  }
  // With no number above them, the marker library could only get one of
  // those names.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(lowest + 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Library *lib = trusted_library_load(base(), path("voices/lib.so"), &failure);
  // The limit is restored before any expectation, so the checks below and the next load have
  // descriptors again.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(lib, nullptr);
  // The refusal is reported as too many open files, not as success with a shared name.
  EXPECT_EQ(failure.error, kErrorTooManyOpenFiles);
  EXPECT_TRUE(failure.message.starts_with(path("voices/lib.so") + " cannot be given a load name of its own"))
      << failure.message;
  // The refused marker library ran none of its code.
  EXPECT_FALSE(fs::exists(marker()));
  // With descriptors to spare it loads.
  lib = trusted_library_load(base(), path("voices/lib.so"), &failure);
  ASSERT_NE(lib, nullptr) << failure.message;
  EXPECT_EQ(read_file(marker()), "ran\n");
  library_free(lib);
  for (Library *h : held)
    library_free(h);
}

// is_normalised_path accepts only absolute paths with no empty, "." or ".." component and no
// trailing '/', although "/" itself is accepted. install_root takes TAVRO_INSTALL_ROOT only when
// it passes this check and otherwise falls back to "/opt/tavro".
TEST(InstallRoot, NormalisedPathsAndTheEnvironment) {
  for (const char *good : {"/", "/opt/tavro", "/opt/tavro/voices/lib.so"})
    EXPECT_TRUE(is_normalised_path(good)) << good;
  for (const char *bad : {"", "opt", "/opt//tavro", "/opt/./tavro", "/opt/../etc", "/opt/tavro/", "/opt/.."})
    EXPECT_FALSE(is_normalised_path(bad)) << bad;
  // Only a normalised path moves the root.
  ::setenv("TAVRO_INSTALL_ROOT", "relative/root", 1);
  // A relative value is ignored.
  EXPECT_EQ(install_root(), "/opt/tavro");
  ::setenv("TAVRO_INSTALL_ROOT", "/srv/voices/", 1);
  // A trailing '/' is enough for the value to be ignored.
  EXPECT_EQ(install_root(), "/opt/tavro");
  ::setenv("TAVRO_INSTALL_ROOT", "/srv/voices", 1);
  EXPECT_EQ(install_root(), "/srv/voices");
  ::unsetenv("TAVRO_INSTALL_ROOT");
  // With the variable unset, the default comes back.
  EXPECT_EQ(install_root(), "/opt/tavro");
}

// --- outside files ----------------------------------------------------------

class OutsideFiles : public ::testing::Test {
public:
  // Every case path is resolved under this TempDir, whose contents are emptied before each row.
  std::string path(const std::string &relative) const { return dir.file(relative); }
  testsupport::TempDir dir;
};

// One row of the file_open_outside table.
struct OutsideCase {
  const char *why;
  std::function<void(OutsideFiles &)> prepare;
  const char *path;
  // access takes the kFile* flags, such as kFileRead, kFileWrite or kFileAppend.
  unsigned access;
  FileCreation creation;
  // When error is nonzero, the call must return null and get_last_error() must give this code.
  std::uint32_t error; // 0: opens
  // check runs after the file is closed, to inspect what the call left on disk.
  std::function<void(OutsideFiles &)> check;
  bool needs_root;
};

TEST_F(OutsideFiles, OpenRefusesWhatAnotherUserCouldHaveSwappedIn) {
  // Each helper returns a lambda to use as a row's prepare or check. It captures the two string
  // literals by value as pointers.
  auto file = [](const char *name, const char *content) {
    return [=](OutsideFiles &t) { write_file(t.path(name), content); };
  };
  auto unchanged = [](const char *name, const char *content) {
    return [=](OutsideFiles &t) { EXPECT_EQ(read_file(t.path(name)), content) << name; };
  };
  OutsideCase cases[] = {
      {"a regular file is read",
       file("f", "data"),
       "f",
       kFileRead,
       FileCreation::kOpenExisting,
       0,
       {},
       false},
      {"a pipe without a writer does not block",
       [](OutsideFiles &t) { ::mkfifo(t.path("p").c_str(), 0600); },
       "p",
       kFileRead,
       FileCreation::kOpenExisting,
       kErrorAccessDenied,
       {},
       false},
      {"a pipe without a reader does not block an append",
       [](OutsideFiles &t) { ::mkfifo(t.path("p").c_str(), 0600); },
       "p",
       kFileAppend,
       FileCreation::kOpenAlways,
       kErrorAccessDenied,
       {},
       false},
      {"a link as the file is not followed",
       [](OutsideFiles &t) {
         write_file(t.path("target"), "keep");
         // The check that target still reads "keep" shows that neither a write nor a truncation
         // went through the link.
         fs::create_symlink(t.path("target"), t.path("link"));
       },
       "link", kFileWrite, FileCreation::kCreateAlways, kErrorAccessDenied, unchanged("target", "keep"),
       false},
      {"a link as the file is not read either",
       [](OutsideFiles &t) {
         write_file(t.path("target"), "keep");
         fs::create_symlink(t.path("target"), t.path("link"));
       },
       "link",
       kFileRead,
       FileCreation::kOpenExisting,
       kErrorAccessDenied,
       {},
       false},
      {"a folder link is followed for reading",
       [](OutsideFiles &t) {
         fs::create_directory(t.path("real"));
         write_file(t.path("real/f"), "data");
         // A link in a folder position is allowed for reading, unlike a link in the final
         // component.
         fs::create_directory_symlink(t.path("real"), t.path("alias"));
       },
       "alias/f",
       kFileRead,
       FileCreation::kOpenExisting,
       0,
       {},
       false},
      {"a folder link is never followed for writing",
       [](OutsideFiles &t) {
         fs::create_directory(t.path("real"));
         // The check that real stays empty shows no file was created through the alias.
         fs::create_directory_symlink(t.path("real"), t.path("alias"));
       },
       "alias/new", kFileWrite, FileCreation::kCreateAlways, kErrorAccessDenied,
       [](OutsideFiles &t) { EXPECT_TRUE(fs::is_empty(t.path("real"))); }, false},
      {"a folder is no file",
       [](OutsideFiles &t) { fs::create_directory(t.path("d")); },
       "d",
       kFileRead,
       FileCreation::kOpenExisting,
       kErrorAccessDenied,
       {},
       false},
      {"a new file gets the mode asked",
       {},
       "new",
       kFileWrite,
       FileCreation::kCreateAlways,
       0,
       [](OutsideFiles &t) {
         struct stat st {};
         ASSERT_EQ(::stat(t.path("new").c_str(), &st), 0);
         // Under the umask of 022 set below, 0600 passes through unchanged, so the mode comes from
         // the mode argument given to the call.
         EXPECT_EQ(st.st_mode & 0777, 0600u);
       },
       false},
      {"an existing file is truncated", file("f", "old"), "f", kFileWrite, FileCreation::kCreateAlways, 0,
       unchanged("f", ""), false},
      {"create-new over an existing file", file("f", "old"), "f", kFileWrite, FileCreation::kCreateNew,
       kErrorAlreadyExists, unchanged("f", "old"), false},
      {"a missing file to open",
       {},
       "none",
       kFileRead,
       FileCreation::kOpenExisting,
       kErrorFileNotFound,
       {},
       false},
      {"a missing folder",
       {},
       "none/f",
       kFileWrite,
       FileCreation::kCreateAlways,
       kErrorPathNotFound,
       {},
       false},
      {"root does not write another user's file (and does not truncate it)",
       [](OutsideFiles &t) {
         write_file(t.path("f"), "theirs");
         ::chown(t.path("f").c_str(), testsupport::kNobodyId, testsupport::kNobodyId);
       },
       "f", kFileWrite, FileCreation::kCreateAlways, kErrorAccessDenied, unchanged("f", "theirs"), true},
      {"root does not write into a folder others may write",
       [](OutsideFiles &t) {
         // 01777 makes the folder writable by everyone, with the sticky bit set.
         fs::create_directory(t.path("shared"));
         ::chmod(t.path("shared").c_str(), 01777);
       },
       "shared/new", kFileAppend, FileCreation::kOpenAlways, kErrorAccessDenied,
       [](OutsideFiles &t) { EXPECT_TRUE(fs::is_empty(t.path("shared"))); }, true},
      {"root does not write into another user's folder",
       [](OutsideFiles &t) {
         fs::create_directory(t.path("theirs"));
         ::chown(t.path("theirs").c_str(), testsupport::kNobodyId, testsupport::kNobodyId);
       },
       "theirs/new", kFileWrite, FileCreation::kCreateAlways, kErrorAccessDenied,
       [](OutsideFiles &t) { EXPECT_TRUE(fs::is_empty(t.path("theirs"))); }, true},
      {"root still reads another user's file",
       [](OutsideFiles &t) {
         write_file(t.path("f"), "theirs");
         ::chown(t.path("f").c_str(), testsupport::kNobodyId, testsupport::kNobodyId);
       },
       "f",
       kFileRead,
       FileCreation::kOpenExisting,
       0,
       {},
       true},
  };
  for (const OutsideCase &c : cases) {
    SCOPED_TRACE(c.why);
    TAVRO_REQUIRE_ROW(!c.needs_root || is_root(), "root, to make another user's files");
    // The TempDir's entries are cleared so each row starts from an empty folder.
    for (const auto &entry : fs::directory_iterator(dir.path()))
      fs::remove_all(entry.path());
    if (c.prepare)
      c.prepare(*this);
    // A fixed umask makes the mode of a newly created file predictable: 0600 & ~022 is 0600.
    mode_t old = ::umask(022);
    auto started = std::chrono::steady_clock::now();
    // Every row passes 0600 as the mode for a file the call may create.
    File *f = file_open_outside(path(c.path).c_str(), c.access, c.creation, 0600);
    // The last error is read immediately after the call, before the umask is restored.
    std::uint32_t error = get_last_error();
    // The fifo rows would hang if an open waited for the other end, so each call must return
    // within the scaled two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::run_limit(std::chrono::seconds(2)));
    ::umask(old);
    if (c.error == 0) {
      EXPECT_NE(f, nullptr) << error;
    } else {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(error, c.error);
    }
    // On an expectation failure f may still be non-null, so it is closed either way before the
    // check reads the file.
    if (f != nullptr)
      file_close(f);
    if (c.check)
      c.check(*this);
  }
}

// /dev/null exists and is openable by anyone, yet file_open_outside refuses it for reading and for
// writing.
TEST_F(OutsideFiles, DevicesAreNeverOpened) {
  for (unsigned access : {unsigned(kFileRead), unsigned(kFileWrite)}) {
    // No mode is passed here; kOpenExisting creates nothing.
    File *f = file_open_outside("/dev/null", access, FileCreation::kOpenExisting);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(get_last_error(), kErrorAccessDenied);
  }
}

} // namespace
