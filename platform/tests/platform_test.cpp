// The platform base: last-error word, heaps, files, threads, libraries, text
// and numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "numbers_internal.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/heap.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/library.h"
#include "tavro/platform/locales.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/staged.h"
#include "tavro/platform/text.h"
#include "tavro/platform/thread.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/sanitizers.h"
#include "tavro/testsupport/wait.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A new thread starts with its own word at 0, and the 22 it sets never reaches the main thread,
// which still reads its own 11 after the join.
TEST(LastError, OneWordPerThread) {
  set_last_error(11);
  std::uint32_t other = 0;
  // The thread reads before it writes, so `other` records the word a fresh thread starts with.
  std::thread t([&] {
    other = get_last_error();
    set_last_error(22);
  });
  t.join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(get_last_error(), 11u);
}

// The value is set by code in the separately loaded module and read here; equal values show both
// libraries reach one per-thread word.
TEST(LastError, SharedWithOtherLibrariesOfTheProcess) {
  Library *lib = library_load(TAVRO_TEST_MODULE);
  ASSERT_NE(lib, nullptr) << library_error_text();
  // The symbol is cast to the exact signature the module exports; calling through any other
  // signature would be undefined behaviour.
  auto set = reinterpret_cast<void (*)(unsigned)>(library_symbol(lib, "module_set_last_error"));
  ASSERT_NE(set, nullptr);
  set(0xE5C00004u);
  EXPECT_EQ(get_last_error(), 0xE5C00004u);
  // Unloading keeps the word.
  EXPECT_TRUE(library_free(lib));
  EXPECT_EQ(get_last_error(), 0xE5C00004u);
}

// Each path fails in its own way: a relative path is refused outright, a missing file is not
// found, a regular non-library file and a device are bad format, and a folder is access denied.
TEST(Library, Failures) {
  struct Case {
    const char *path;
    std::uint32_t error;
  } cases[] = {
      {"relative/lib.so", kErrorInvalidParameter},
      {"/no/such/library.so", kErrorModNotFound},
      {"/etc/hostname", kErrorBadFormat},
      {"/tmp", kErrorAccessDenied},
      {"/dev/null", kErrorBadFormat},
  };
  for (const Case &c : cases) {
    // Cleared first so a word left by the previous case cannot make this case pass.
    set_last_error(0);
    EXPECT_EQ(library_load(c.path), nullptr) << c.path;
    EXPECT_EQ(get_last_error(), c.error) << c.path;
    EXPECT_STRNE(library_error_text(), "") << c.path;
  }
}

// Growing a zeroed block keeps its old bytes and zeroes the new tail; the size reported is the
// 1000 asked for, not a rounded-up capacity.
TEST(Heap, GrowthIsZeroAndSizeIsKept) {
  auto *p = static_cast<unsigned char *>(heap_alloc(3));
  std::memset(p, 0xAB, 3);
  p = static_cast<unsigned char *>(heap_realloc(p, 1000));
  EXPECT_EQ(heap_block_size(p), 1000u);
  EXPECT_EQ(p[2], 0xAB);
  // Checked from index 3, the first byte past the three old ones.
  for (int i = 3; i < 1000; ++i)
    ASSERT_EQ(p[i], 0) << i;
  heap_free(p);
}

TEST(Heap, ReusedBlocksComeBackZeroed) {
  // Sizes on both sides of where clearing moves to the C library.
  for (std::size_t n : {1u, 24u, 1000u, 1024u, 1025u, 70000u}) {
    // Three rounds per size, each block filled with 0xFF before it is freed, so a block handed out
    // again without clearing would fail the zero check.
    for (int round = 0; round < 3; ++round) {
      auto *p = static_cast<unsigned char *>(heap_alloc(n));
      ASSERT_NE(p, nullptr);
      for (std::size_t k = 0; k < n; ++k)
        ASSERT_EQ(p[k], 0) << n << " bytes, round " << round << ", at " << k;
      std::memset(p, 0xFF, n);
      heap_free(p);
    }
  }
}

// The uninitialised variants promise no zeroes, so only the size and the kept prefix are checked.
TEST(Heap, UnsetBlocksKeepSizeAndBytes) {
  auto *p = static_cast<unsigned char *>(heap_alloc_uninit(3));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(heap_block_size(p), 3u);
  std::memset(p, 0xAB, 3);
  p = static_cast<unsigned char *>(heap_realloc_uninit(p, 1000));
  EXPECT_EQ(heap_block_size(p), 1000u);
  EXPECT_EQ(p[2], 0xAB);
  heap_free(p);
  // A zero-byte request still returns a real block that must be freed.
  void *empty = heap_alloc_uninit(0);
  EXPECT_NE(empty, nullptr) << "size 0 still gives a block";
  heap_free(empty);
}

// Used bytes count what was asked for (100 + 50 = 150). Freeing through the wrong heap, or freeing
// a process-heap block, returns false and leaves the block alive.
TEST(PrivateHeapTest, FreesOneBlockOrAll) {
  PrivateHeap *h = private_heap_create(0);
  PrivateHeap *other = private_heap_create(0);
  void *a = private_heap_alloc(h, 100);
  void *b = private_heap_alloc(h, 50);
  EXPECT_EQ(private_heap_used(h), 150u);
  EXPECT_FALSE(private_heap_free(other, a)); // not that heap's block
  void *plain = heap_alloc(24);
  EXPECT_FALSE(private_heap_free(h, plain)); // a process-heap block
  heap_free(plain);                          // which stays good for its own heap
  EXPECT_TRUE(private_heap_free(h, a));
  EXPECT_EQ(private_heap_used(h), 50u);
  (void)b;
  // Block b is never freed on its own; destroying the heap reclaims it.
  EXPECT_TRUE(private_heap_destroy(h));
  EXPECT_TRUE(private_heap_destroy(other));
}

TEST(PrivateHeapTest, BlocksStayApartAndComeBackZeroed) {
  // Sizes on both sides of the small-block limit, enough of them to fill
  // several chunks.
  const std::size_t sizes[] = {0, 1, 15, 16, 24, 100, 511, 512, 513, 4096};
  // 3000 blocks cycle through the ten sizes, 300 of each; every one must be 16-byte aligned, even
  // at size 0.
  PrivateHeap *h = private_heap_create(0);
  struct Live {
    unsigned char *p;
    std::size_t n;
    unsigned char mark;
  };
  std::vector<Live> live;
  std::size_t total = 0;
  for (int i = 0; i < 3000; ++i) {
    std::size_t n = sizes[i % std::size(sizes)];
    auto *p = static_cast<unsigned char *>(private_heap_alloc(h, n));
    ASSERT_NE(p, nullptr) << n;
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << n;
    for (std::size_t k = 0; k < n; ++k)
      ASSERT_EQ(p[k], 0) << "size " << n << " at " << k;
    // Marks run 1 to 251 and are never 0, so a zeroed byte is never taken for a mark. Neighbouring
    // blocks always get different marks, so an overlap shows as a wrong mark.
    auto mark = static_cast<unsigned char>(i % 251 + 1);
    std::memset(p, mark, n);
    live.push_back({p, n, mark});
    total += n;
  }
  // The ten sizes sum to 5788, so after 300 cycles used is 1,736,400 bytes.
  EXPECT_EQ(private_heap_used(h), total);
  // Every other block goes back; new blocks of the same sizes take their
  // place zeroed, and the kept ones are untouched.
  for (std::size_t i = 0; i < live.size(); i += 2) {
    // Even indices hold sizes 0, 15, 24, 511 and 513 (1063 bytes per cycle), so 318,900 bytes go
    // back and 1,417,500 remain in use.
    ASSERT_TRUE(private_heap_free(h, live[i].p));
    total -= live[i].n;
  }
  EXPECT_EQ(private_heap_used(h), total);
  for (std::size_t i = 0; i < live.size(); i += 2) {
    auto *p = static_cast<unsigned char *>(private_heap_alloc(h, live[i].n));
    for (std::size_t k = 0; k < live[i].n; ++k)
      ASSERT_EQ(p[k], 0) << "reused size " << live[i].n << " at " << k;
    std::memset(p, live[i].mark, live[i].n);
    // The replacement takes the freed entry's slot and mark, so the final pass checks all 3000
    // blocks, old and new alike.
    live[i].p = p;
  }
  ASSERT_EQ(live.size(), 3000u);
  for (const Live &l : live)
    for (std::size_t k = 0; k < l.n; ++k)
      ASSERT_EQ(l.p[k], l.mark) << "size " << l.n << " at " << k;
  EXPECT_TRUE(private_heap_destroy(h));
}

// Heaps made one after another (the chunks of one destroyed may serve the
// next) give every block zeroed, whatever the heap before left in them.
TEST(PrivateHeapTest, HeapsOneAfterAnotherGiveZeroedBlocks) {
  // One cycle of sizes is 1020 bytes; a round stops after 4820 blocks at 1,229,100 bytes, the
  // first total past 1,228,800. No block is freed before the heap is destroyed.
  const std::size_t sizes[] = {8, 100, 400, 512};
  for (int round = 0; round < 4; ++round) {
    PrivateHeap *h = private_heap_create(0);
    int blocks = 0;
    // Past the first chunks' sizes and into the largest, a few times over.
    for (std::size_t total = 0; total < 1200 * 1024; ++blocks) {
      std::size_t n = sizes[static_cast<std::size_t>(blocks) % std::size(sizes)];
      auto *p = static_cast<unsigned char *>(private_heap_alloc(h, n));
      ASSERT_NE(p, nullptr);
      for (std::size_t k = 0; k < n; ++k)
        ASSERT_EQ(p[k], 0) << "round " << round << ", size " << n << " at " << k;
      // Each block is filled with 0xA5 before the heap goes, so if the next round's heap reuses
      // those chunks, any byte left uncleared breaks its zero check.
      std::memset(p, 0xA5, n);
      total += n;
    }
    EXPECT_GT(blocks, 0);
    EXPECT_TRUE(private_heap_destroy(h));
  }
}

#if defined(TAVRO_TEST_ASAN)
// Only in the address-sanitizer build. After destroy, a write into one of the heap's blocks must
// be reported; either report text is accepted.
TEST(PrivateHeapDeathTest, BlocksOfADestroyedHeapAreOffLimits) {
  PrivateHeap *h = private_heap_create(0);
  // The volatile pointer keeps the compiler from dropping or reordering the stores the checker
  // must see.
  auto *volatile p = static_cast<unsigned char *>(private_heap_alloc(h, 24));
  p[0] = 1;
  private_heap_destroy(h);
  EXPECT_DEATH(p[0] = 2, "use-after-poison|heap-use-after-free");
}

// A 24-byte block is poisoned from byte 24 on, so p[23] is allowed and p[24] is caught. A freed
// block is poisoned again.
TEST(PrivateHeapDeathTest, CheckerSeesWhereASmallBlockEnds) {
  PrivateHeap *h = private_heap_create(0);
  auto *volatile p = static_cast<unsigned char *>(private_heap_alloc(h, 24));
  p[23] = 1;
  // EXPECT_DEATH runs the statement in a child process, so this process can still free the block
  // and destroy the heap afterwards.
  EXPECT_DEATH(p[24] = 1, "use-after-poison");
  private_heap_free(h, p);
  EXPECT_DEATH(p[0] = 1, "use-after-poison") << "a block given back";
  private_heap_destroy(h);
}
#endif

// Each test gets a fresh temporary folder. dir_ must be declared after tmp_, since members are
// initialised in declaration order and the reference binds to tmp_'s path.
class Files : public testing::Test {
protected:
  testsupport::TempDir tmp_;
  const fs::path &dir_ = tmp_.path();
};

TEST_F(Files, CreationRulesAndErrors) {
  std::string p = (dir_ / "a").string();
  set_last_error(0);
  // Opening a missing file reports file-not-found, but creating under a missing folder reports
  // path-not-found.
  EXPECT_EQ(file_open(p.c_str(), kFileRead, FileCreation::kOpenExisting), nullptr);
  EXPECT_EQ(get_last_error(), kErrorFileNotFound);
  std::string deep = (dir_ / "missing" / "a").string();
  EXPECT_EQ(file_open(deep.c_str(), kFileWrite, FileCreation::kCreateAlways), nullptr);
  EXPECT_EQ(get_last_error(), kErrorPathNotFound);
  File *f = file_open(p.c_str(), kFileWrite, FileCreation::kCreateNew);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_write(f, "xyz", 3), 3);
  EXPECT_TRUE(file_close(f));
  // kCreateNew refuses a name that already exists, even though the earlier handle is closed.
  EXPECT_EQ(file_open(p.c_str(), kFileWrite, FileCreation::kCreateNew), nullptr);
  EXPECT_EQ(get_last_error(), kErrorAlreadyExists);
  EXPECT_EQ(file_open(dir_.c_str(), kFileRead, FileCreation::kOpenExisting), nullptr);
  EXPECT_EQ(get_last_error(), kErrorAccessDenied);
  EXPECT_FALSE(file_close(nullptr));
  EXPECT_NE(file_stdin(), nullptr); // "no handle" is distinct from the standard input
}

TEST_F(Files, RegularFilesOnly) {
  // A named pipe, a folder and a device are refused without being opened (a
  // pipe without a writer would block the open).
  std::string file = (dir_ / "file").string();
  std::ofstream(file) << "data";
  std::string pipe = (dir_ / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string missing = (dir_ / "missing").string();
  struct Case {
    std::string path;
    PathKind kind;
    std::uint32_t error; // of file_open_regular; 0: it opens
  } cases[] = {
      {file, PathKind::kFile, 0},
      {pipe, PathKind::kOther, kErrorBadFormat},
      {dir_.string(), PathKind::kDirectory, kErrorAccessDenied},
      {"/dev/zero", PathKind::kOther, kErrorBadFormat},
      {missing, PathKind::kMissing, kErrorFileNotFound},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(path_kind(c.path.c_str()), c.kind) << c.path;
    set_last_error(0);
    File *f = file_open_regular(c.path.c_str());
    EXPECT_EQ(f != nullptr, c.error == 0) << c.path;
    // For the case that opens, the word must still be 0: a successful open writes no error.
    EXPECT_EQ(get_last_error(), c.error) << c.path;
    if (f != nullptr) {
      char buf[8] = {};
      EXPECT_EQ(file_read(f, buf, sizeof buf), 4);
      EXPECT_TRUE(file_close(f));
    }
    // The whole-file read takes the same road.
    std::string whole;
    set_last_error(0);
    // Returns true exactly when the file opens, and fills `whole` with its contents only on
    // success.
    EXPECT_EQ(file_read_regular(c.path.c_str(), whole), c.error == 0) << c.path;
    EXPECT_EQ(get_last_error(), c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(whole, "data");
    }
  }
}

// New files of their own name for one user: made afresh, never through an
// existing name, readable and writable by the user alone.
TEST_F(Files, UniqueFilesArePrivate) {
  std::string first;
  std::string second;
  // Two calls with the same folder and prefix must yield two distinct new files, both left open
  // for reading and writing.
  File *a = file_create_unique(dir_.string(), "TCD", first);
  File *b = file_create_unique(dir_.string(), "TCD", second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(first, second);
  for (const std::string &path : {first, second}) {
    fs::path name(path);
    EXPECT_EQ(name.parent_path(), dir_);
    EXPECT_TRUE(name.filename().string().starts_with("TCD")) << path;
    // Prefix "TCD" (3), eight generated characters and ".tmp" (4).
    EXPECT_EQ(name.filename().string().size(), 3u + 8u + 4u) << path;
    EXPECT_EQ(name.extension(), ".tmp");
    struct stat st {};
    // lstat does not follow links, so a symbolic link left at the name would fail the regular-file
    // check.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Exactly 0600, whatever the process umask.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_EQ(file_write(a, "abc", 3), 3);
  // The same handle reads back what it wrote, so unique files are opened for both reading and
  // writing.
  EXPECT_EQ(file_seek(a, 0, SeekFrom::kBegin), 0);
  char buf[4] = {};
  EXPECT_EQ(file_read(a, buf, 3), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(file_close(a));
  EXPECT_TRUE(file_close(b));

  std::string untouched = "unchanged";
  set_last_error(0);
  // On failure the output path keeps its old value.
  EXPECT_EQ(file_create_unique((dir_ / "missing").string(), "TCD", untouched), nullptr);
  EXPECT_EQ(get_last_error(), kErrorPathNotFound);
  EXPECT_EQ(untouched, "unchanged");
}

// Scratch folders of their own name: made afresh, and removed with all in
// them, without following a link out of them.
TEST_F(Files, UniqueFoldersAreNewAndGoWhole) {
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "kept") << "kept";
  std::vector<std::string> made(2);
  for (std::string &path : made) {
    path = scratch_folder_make_unique(dir_.string(), "take3-");
    ASSERT_FALSE(path.empty()) << get_last_error();
    fs::path name(path);
    EXPECT_EQ(name.parent_path(), dir_);
    EXPECT_TRUE(name.filename().string().starts_with("take3-")) << path;
    // Prefix "take3-" (6) plus eight generated characters, with no extension.
    EXPECT_EQ(name.filename().string().size(), 6u + 8u) << path;
    EXPECT_EQ(testsupport::kind_of(path), "folder");
    EXPECT_TRUE(fs::is_empty(path));
    // As any new folder: a cache entry made in one is read by others.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and restored at once. With umask 022
    // the folder must have mode 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask) << path;
  }
  EXPECT_NE(made[0], made[1]);
  // What a scratch folder holds: files, folders, links out of it.
  fs::path inner = fs::path(made[0]) / "a" / "b";
  fs::create_directories(inner);
  std::ofstream(inner / "f") << "f";
  std::ofstream(fs::path(made[0]) / "g") << "g";
  fs::create_symlink(dir_ / "outside", fs::path(made[0]) / "to-folder");
  fs::create_symlink(dir_ / "outside" / "kept", inner / "to-file");
  ::chmod(inner.c_str(), 0500); // a folder the owner may not write: root removes it all the same
  bool whole = scratch_folder_remove(made[0]);
  ::chmod(inner.c_str(), 0700);
  if (::geteuid() == 0) {
    EXPECT_TRUE(whole) << get_last_error();
    EXPECT_EQ(testsupport::kind_of(made[0]), "missing");
  } else {
    // A partial removal returns false with access denied; calling again once inner is writable
    // removes the rest.
    EXPECT_FALSE(whole);
    EXPECT_EQ(get_last_error(), kErrorAccessDenied);
    EXPECT_TRUE(scratch_folder_remove(made[0])) << get_last_error();
  }
  // The links were removed, not followed: the file they pointed to is intact.
  EXPECT_EQ(testsupport::read_file((dir_ / "outside" / "kept").string()), "kept");
  EXPECT_EQ(testsupport::kind_of(made[1]), "folder");
  EXPECT_TRUE(scratch_folder_remove(made[1]));
  // Removing a folder that is already gone still returns true.
  EXPECT_TRUE(scratch_folder_remove(made[1])); // nothing of it stays

  set_last_error(0);
  EXPECT_EQ(scratch_folder_make_unique((dir_ / "missing").string(), "take3-"), "");
  EXPECT_EQ(get_last_error(), kErrorPathNotFound);
  // An empty parent folder gives an empty name, and an empty path cannot be removed.
  EXPECT_EQ(scratch_folder_make_unique("", "take3-"), "");
  EXPECT_FALSE(scratch_folder_remove(""));
}

TEST_F(Files, ReadAtLeavesThePositionAlone) {
  std::string p = (dir_ / "r.bin").string();
  File *f = file_open(p.c_str(), kFileRead | kFileWrite, FileCreation::kCreateNew);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(file_write(f, "0123456789", 10), 10);
  // Position is left at 2 so the read after the cases shows whether file_read_at moved it.
  ASSERT_EQ(file_seek(f, 2, SeekFrom::kBegin), 2);
  struct Case {
    std::int64_t at;
    std::size_t n;
    std::int64_t got;
    std::string bytes;
  } cases[] = {
      {0, 4, 4, "0123"}, {6, 4, 4, "6789"}, {8, 4, 2, "89"}, {10, 4, 0, ""}, {50, 4, 0, ""}, {3, 0, 0, ""},
  };
  for (const Case &c : cases) {
    char buf[8] = {};
    EXPECT_EQ(file_read_at(f, c.at, buf, c.n), c.got) << c.at;
    // The max with 0 keeps the length handed to std::string from going negative.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<std::int64_t>(c.got, 0))), c.bytes) << c.at;
  }
  // The position is where the seek left it.
  char next[3] = {};
  EXPECT_EQ(file_read(f, next, 2), 2);
  EXPECT_STREQ(next, "23");

  char buf[4];
  set_last_error(0);
  // A negative offset is an invalid parameter; a null handle is an invalid handle; both return -1.
  EXPECT_EQ(file_read_at(f, -1, buf, 4), -1);
  EXPECT_EQ(get_last_error(), kErrorInvalidParameter);
  set_last_error(0);
  EXPECT_EQ(file_read_at(nullptr, 0, buf, 4), -1);
  EXPECT_EQ(get_last_error(), kErrorInvalidHandle);
  EXPECT_TRUE(file_close(f));
  // A handle open only for writing cannot be read.
  File *w = file_open(p.c_str(), kFileWrite, FileCreation::kOpenExisting);
  ASSERT_NE(w, nullptr);
  set_last_error(0);
  EXPECT_EQ(file_read_at(w, 0, buf, 4), -1);
  // Only a nonzero error is required, whatever its value.
  EXPECT_NE(get_last_error(), 0u);
  EXPECT_TRUE(file_close(w));
}

TEST_F(Files, TruncateRemoveAndReadOnlyMapping) {
  std::string p = (dir_ / "m.bin").string();
  File *f = file_open(p.c_str(), kFileRead | kFileWrite, FileCreation::kCreateNew);
  ASSERT_NE(f, nullptr);
  std::string data(10000, 'x');
  data[0] = 'a';
  data[9999] = 'z';
  ASSERT_EQ(file_write(f, data.data(), data.size()), 10000);
  // Mapping offsets must be multiples of this granularity, which equals the system page size.
  std::int64_t page = file_map_granularity();
  EXPECT_EQ(page, ::sysconf(_SC_PAGESIZE));
  const void *m = file_map_read(f, 0, data.size());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::memcmp(m, data.data(), data.size()), 0);
  // The tail from the second page on, mapped at a granular offset.
  const void *tail = file_map_read(f, page, data.size() - page);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(static_cast<const char *>(tail)[data.size() - page - 1], 'z');
  EXPECT_TRUE(file_unmap(tail, data.size() - page));
  struct Refused {
    std::int64_t offset;
    std::size_t n;
    const char *why;
  } refused[] = {{0, 0, "nothing to map"},
                 {1, 10, "offset off the granularity"},
                 {0, 10001, "past the end of the file"},
                 {-page, 10, "negative offset"}};
  for (const Refused &r : refused) {
    set_last_error(0);
    EXPECT_EQ(file_map_read(f, r.offset, r.n), nullptr) << r.why;
    EXPECT_EQ(get_last_error(), kErrorInvalidParameter) << r.why;
  }
  EXPECT_TRUE(file_close(f));
  // The mapping is still readable after its handle is closed, up to the unmap.
  EXPECT_EQ(static_cast<const char *>(m)[0], 'a') << "the mapping outlives the handle";
  EXPECT_TRUE(file_unmap(m, data.size()));
  f = file_open(p.c_str(), kFileWrite, FileCreation::kOpenExisting);
  ASSERT_NE(f, nullptr);
  // Truncating to 3 bytes leaves "axx": the 'a' at 0 and two of the 'x' bytes.
  ASSERT_TRUE(file_truncate(f, 3));
  EXPECT_EQ(file_size(f), 3);
  // The handle was reopened write-only, so a read mapping is refused.
  EXPECT_EQ(file_map_read(f, 0, 3), nullptr) << "a mapping needs read access";
  EXPECT_TRUE(file_close(f));
  EXPECT_EQ(testsupport::read_file(p), "axx");
  EXPECT_TRUE(file_remove(p.c_str()));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(file_remove(p.c_str()));
  EXPECT_EQ(get_last_error(), kErrorFileNotFound);
  // Removing a folder through file_remove fails with access denied.
  EXPECT_FALSE(file_remove(dir_.c_str()));
  EXPECT_EQ(get_last_error(), kErrorAccessDenied);
}

TEST_F(Files, ReplaceContentsIsAtomic) {
  std::string p = (dir_ / "lex.txt").string();
  std::ofstream(p) << "old";
  EXPECT_TRUE(file_replace_contents(p.c_str(), "new text", 8));
  EXPECT_EQ(testsupport::read_file(p), "new text");
  // A folder that cannot be written leaves the old file alone.
  std::string bad = (dir_ / "nofolder" / "x.txt").string();
  // The write fails because the parent folder does not exist.
  EXPECT_FALSE(file_replace_contents(bad.c_str(), "x", 1));
  int n = 0;
  for (auto &e : fs::directory_iterator(dir_)) {
    (void)e;
    ++n;
  }
  // The count covers the whole folder: the replace left no temporary file and the failed call
  // created no folder.
  EXPECT_EQ(n, 1); // no temporary left behind
}

TEST(Errors, ErrnoMapping) {
  struct Case {
    int e;
    std::uint32_t error;
  } cases[] = {{ENOENT, 2},  {ENOTDIR, 3},  {EACCES, 5},  {EEXIST, 183},
               {EINVAL, 87}, {ENOSPC, 112}, {EFBIG, 223}, {0, 0}};
  // errno 0 maps to 0, meaning no error.
  for (const Case &c : cases)
    EXPECT_EQ(error_from_errno(c.e), c.error) << c.e;
  // The full system text ends in a full stop and a CR LF; a number with no known text gives an
  // empty string.
  std::string t = system_error_text(kErrorFileNotFound);
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t.substr(t.size() - 3), ".\r\n");
  EXPECT_TRUE(system_error_text(99999).empty());
}

// The text as it goes inside a message line: no full stop or line break,
// and a number without a text still says which error it was.
TEST(Errors, ReasonIsAPhraseForALine) {
  struct Case {
    std::uint32_t error;
    const char *reason;
  } cases[] = {
      {kErrorFileNotFound, "No such file or directory"},
      {kErrorBadDb, "The configuration registry database is corrupt"},
      {kErrorFileTooLarge, "File too large"},
      {99999, "error 99999"},
  };
  // A code the system has no text for still yields a phrase naming the number.
  for (const Case &c : cases)
    EXPECT_EQ(system_error_reason(c.error), c.reason) << c.error;
}

TEST(Mutex, AbandonedByADeadOwner) {
  Mutex *m = mutex_create();
  ASSERT_NE(m, nullptr);
  // The thread ends still holding the lock it took, without ever unlocking.
  std::thread t([m] { EXPECT_EQ(mutex_lock(m), WaitResult::kSignaled); }); // ends holding it
  t.join();
  // The next lock reports the mutex abandoned and still gives ownership, which is why the unlock
  // that follows succeeds. The wait is bounded so a hang fails the test instead of blocking it.
  EXPECT_EQ(mutex_lock(m, testsupport::run_limit_ms(std::chrono::seconds(1))), WaitResult::kAbandoned);
  EXPECT_TRUE(mutex_unlock(m));
  // A second unlock fails because this thread no longer holds the mutex.
  EXPECT_FALSE(mutex_unlock(m));
  EXPECT_EQ(get_last_error(), kErrorNotOwner);
  mutex_close(m);
}

TEST(EventTest, ManualAndAutoReset) {
  // The first argument chooses manual reset and the second the initial state: manual starts unset,
  // and autoe starts set.
  Event *manual = event_create(true, false);
  Event *autoe = event_create(false, true);
  EXPECT_EQ(event_wait(manual, 10), WaitResult::kTimeout);
  event_set(manual);
  EXPECT_EQ(event_wait(manual, 0), WaitResult::kSignaled);
  EXPECT_EQ(event_wait(manual, 0), WaitResult::kSignaled); // stays set
  EXPECT_EQ(event_wait(autoe, 0), WaitResult::kSignaled);
  EXPECT_EQ(event_wait(autoe, 10), WaitResult::kTimeout); // reset by the wait
  std::thread t([autoe] { event_set(autoe); });
  // This wait has no timeout and returns only after the other thread sets autoe.
  EXPECT_EQ(event_wait(autoe), WaitResult::kSignaled);
  t.join();
  event_close(manual);
  event_close(autoe);
}

// A waiter may free the event as soon as its wait returns, whether the set
// came before the wait or during it: the setter touches nothing of the
// event after that (the sanitizer builds see any use after the free).
TEST(EventTest, WaiterMayFreeTheEventOnceItReturns) {
  // Rounds alternate manual and auto reset, 2000 times, to catch both orders of set and wait.
  for (int round = 0; round < 2000; ++round) {
    Event *event = event_create(round % 2 == 0, false);
    ASSERT_NE(event, nullptr);
    std::atomic<bool> signaled = false;
    std::thread waiter([event, &signaled] {
      signaled = event_wait(event) == WaitResult::kSignaled;
      // The waiter closes the event as soon as its wait returns, possibly while event_set is still
      // running on the main thread.
      event_close(event);
    });
    event_set(event);
    waiter.join();
    ASSERT_TRUE(signaled) << "round " << round;
  }
}

TEST(ThreadTest, ExitCodeIsKept) {
  int input = 41;
  // The argument reaches the thread function as a void pointer, and its return value becomes the
  // exit code (41 + 1 = 42). input lives on this stack until the join.
  Thread *t = thread_start([](void *p) -> std::uint32_t { return *static_cast<int *>(p) + 1; }, &input);
  ASSERT_NE(t, nullptr);
  std::uint32_t code = 0;
  EXPECT_TRUE(thread_join(t, &code));
  EXPECT_EQ(code, 42u);
  thread_close(t);
}

TEST(Text, Utf8AndUtf16RoundTrip) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA4\xE2\x82\xAC", u"\u00E4\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
  }
}

TEST(Text, InvalidInputBecomesReplacementCharacters) {
  // The literal is split so that 'b' is not read as part of the \xFF hex escape.
  EXPECT_EQ(utf8_to_utf16("a\xFF"
                          "b"),
            u"a\uFFFDb");
  // Each byte of a bad sequence becomes one U+FFFD, so two bytes give two replacements and three
  // bytes give three.
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");           // overlong
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
  EXPECT_EQ(utf8_to_utf16("\xE2\x82"), u"\uFFFD\uFFFD");           // cut short
  std::u16string lone = u"x";
  lone.push_back(0xD800);
  // A lone high surrogate becomes the three-byte UTF-8 encoding of U+FFFD.
  EXPECT_EQ(utf16_to_utf8(lone), "x\xEF\xBF\xBD");
}

TEST(Text, EscapeControls) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text, caf\xc3\xa9 \xe2\x82\xac", "plain text, caf\xc3\xa9 \xe2\x82\xac"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2Jclear", "\\x1B[2Jclear"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7F"},
      {"back\\slash \\x1B", "back\\slash \\x1B"},
      {"c1 \xc2\x9b csi", "c1 \\u009B csi"},          // U+009B, the one-byte CSI
      {"bad \x9b byte \xff", "bad \\x9B byte \\xFF"}, // not UTF-8
      {"cut \xe2\x82", "cut \\xE2\\x82"},
      {"\xef\xbf\xbd kept", "\xef\xbf\xbd kept"}, // a real U+FFFD
  };
  for (const Case &c : cases) {
    EXPECT_EQ(escape_controls(c.in), c.out) << c.out;
    // Escaping the output again must change nothing, so backslashes are never escaped and already
    // escaped text passes through unchanged.
    EXPECT_EQ(escape_controls(c.out), c.out) << "escaped twice: " << c.out;
  }
}

TEST(Text, StrictDecodingRefusesWhatLenientDecodingReplaces) {
  struct Case {
    std::string utf8;
    const char *why;
  } bad[] = {
      {"a\xFF", "a byte that never starts a sequence"},
      {"\xF8\x88\x80\x80\x80", "a five-byte lead"},
      {"\xC0\xAF", "overlong slash"},
      {"\xE0\x80\xAF", "overlong in three bytes"},
      {"\xED\xA0\x80", "encoded high surrogate"},
      {"\xF4\x90\x80\x80", "past U+10FFFF"},
      {"\xE2\x82", "cut short"},
      {"\xC3\x28", "second byte not a continuation"},
  };
  for (const Case &c : bad) {
    std::u16string out = u"kept";
    // On failure the strict decoder leaves the output untouched, while the lenient decoder turns
    // the same input into U+FFFD.
    EXPECT_FALSE(utf8_to_utf16_strict(c.utf8, out)) << c.why;
    EXPECT_EQ(out, u"kept") << c.why;
    EXPECT_NE(utf8_to_utf16(c.utf8).find(u'\uFFFD'), std::u16string::npos) << c.why;
  }
  std::u16string out;
  ASSERT_TRUE(utf8_to_utf16_strict("a\xC3\xA4\xEF\xBF\xBD\xF0\x9F\x98\x80", out));
  EXPECT_EQ(out, u"a\u00E4\uFFFD\U0001F600"); // an encoded U+FFFD is a character like any other
  // Empty input succeeds and overwrites the output, which held the earlier result.
  ASSERT_TRUE(utf8_to_utf16_strict("", out));
  EXPECT_EQ(out, u"");
}

TEST(Text, CaseInsensitiveComparison) {
  EXPECT_TRUE(equal_nocase(u"Software\\Tavro", u"SOFTWARE\\tavro"));
  // Case folding goes beyond ASCII: Latin letters with diaeresis and Cyrillic letters match in
  // either case.
  EXPECT_TRUE(equal_nocase(u"\u00C4RGER", u"\u00E4rger"));
  EXPECT_TRUE(equal_nocase(u"\u0416", u"\u0436"));
  EXPECT_FALSE(equal_nocase(u"abc", u"abd"));
  // A plain code-unit comparison would put "abc" after "ABCD". The negative result shows case is
  // ignored and a prefix sorts first.
  EXPECT_LT(compare_nocase(u"abc", u"ABCD"), 0);
  EXPECT_GT(compare_nocase(u"b", u"A"), 0);
}

TEST(Locales, TableFromIcuIdentifierMap) {
  std::size_t n = 0;
  const LocaleRow *rows = supported_locales(n);
  ASSERT_GT(n, 200u);
  // Identifiers must be strictly ascending, so no identifier appears twice.
  for (std::size_t i = 1; i < n; ++i)
    ASSERT_LT(rows[i - 1].lcid, rows[i].lcid) << "ascending and unique";
  auto find = [&](std::uint32_t lcid) -> const LocaleRow * {
    for (std::size_t i = 0; i < n; ++i)
      if (rows[i].lcid == lcid)
        return &rows[i];
    return nullptr;
  };
  struct Case {
    std::uint32_t lcid;
    const char *language; // null: not a row
    const char *country;
  } cases[] = {
      {0x0409, "en", "US"},  {0x0407, "de", "DE"}, {0x10407, "de", "DE"}, // German phone-book sort
      {0x0404, "zh", "TW"},  {0x0804, "zh", "CN"}, {0x0415, "pl", "PL"},
      {0x0009, nullptr, ""}, // a bare language has no country
      {0x007F, nullptr, ""}, // the invariant locale (ICU: en_US_POSIX) would take the name en-US
      {0x0000, nullptr, ""},
  };
  for (const Case &c : cases) {
    const LocaleRow *r = find(c.lcid);
    if (c.language == nullptr) {
      EXPECT_EQ(r, nullptr) << std::hex << c.lcid;
      continue;
    }
    ASSERT_NE(r, nullptr) << std::hex << c.lcid;
    EXPECT_STREQ(r->language, c.language);
    EXPECT_STREQ(r->country, c.country);
  }
}

TEST(Numbers, IgnoreTheProcessLocale) {
  // In this locale the decimal mark is a comma; every call below must still read and write a full
  // stop.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup generates this locale";
  double d = 0;
  EXPECT_TRUE(parse_double("1.25", d));
  EXPECT_DOUBLE_EQ(d, 1.25);
  EXPECT_FALSE(parse_double("1,25", d));
  EXPECT_EQ(format_double(0.5), "0.5");
  char buf[32];
  c_snprintf(buf, sizeof buf, "%.3f", 2.5);
  EXPECT_STREQ(buf, "2.500");
  EXPECT_DOUBLE_EQ(c_strtod("3.75", nullptr), 3.75);
  float f = 0;
  EXPECT_EQ(c_sscanf("4.5", "%f", &f), 1);
  EXPECT_FLOAT_EQ(f, 4.5f);
  // Reset so later tests run in the C locale. Only a failed setlocale returns early, and then the
  // locale was never changed.
  std::setlocale(LC_ALL, "C");
}

TEST(Numbers, WholeTextParsers) {
  std::int64_t i = 0;
  EXPECT_TRUE(parse_int64("-42", i));
  EXPECT_EQ(i, -42);
  EXPECT_TRUE(parse_int64("+7", i));
  EXPECT_FALSE(parse_int64("7x", i));
  EXPECT_FALSE(parse_int64("", i));
  EXPECT_FALSE(parse_int64("+", i));
  // One sign only: from_chars alone would take the minus after the plus.
  EXPECT_FALSE(parse_int64("+-5", i));
  EXPECT_FALSE(parse_int64("++5", i));
  double d = 0;
  EXPECT_TRUE(parse_double("+1.5", d));
  EXPECT_FALSE(parse_double("+-1.5", d));
  std::uint64_t u = 0;
  // The third argument is the base: "ff" in base 16 is 255.
  EXPECT_TRUE(parse_uint64("ff", u, 16));
  EXPECT_EQ(u, 255u);
  // A minus sign is refused for an unsigned result rather than wrapping around.
  EXPECT_FALSE(parse_uint64("-1", u));
  EXPECT_EQ(format_int(-12), "-12");
}

} // namespace
