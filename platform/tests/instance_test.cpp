// The runtime folder, named mutexes and the WM_COPYDATA stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "tavro/platform/copydata.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/named_mutex.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/processes.h"
#include "tavro/testsupport/programs.h"

using namespace platform;
namespace fs = std::filesystem;

using namespace std::literals;

namespace {

// Every test gets a runtime folder of its own.
class InstanceLayer : public ::testing::Test {
protected:
  // Saves any inherited XDG_RUNTIME_DIR and points it at the per-test folder, so runtime_folder()
  // makes its tavro folder inside dir_; TearDown restores the old value or removes the variable,
  // so no test leaks its folder into the next.
  void SetUp() override {
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    had_old_ = old != nullptr;
    if (had_old_)
      old_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_old_)
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  // The path the tests expect runtime_folder() to return: the tavro subfolder of the per-test
  // folder.
  std::string runtime() const { return dir_.file("tavro"); }

  // The copydata sockets made in the tests live in the tavro folder under this folder, and their
  // paths are copied into sun_path.
  testsupport::SocketDir dir_; // the runtime folder
  bool had_old_ = false;
  std::string old_;
};

TEST_F(InstanceLayer, RuntimeFolderIsMadePrivate) {
  std::string folder;
  ASSERT_TRUE(runtime_folder(folder));
  EXPECT_EQ(folder, runtime());
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  // Only the permission bits are compared: 0700 gives the owner read, write and search and gives
  // group and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder of ours left open to others is closed again.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // A second call on an existing folder of this user's fixes its mode instead of failing.
  ASSERT_TRUE(runtime_folder(folder));
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstanceLayer, RuntimeFolderRefusesLinksAndForeignFolders) {
  fs::create_directory(dir_.file("elsewhere"));
  // The tavro name is made a link to a real folder, so the link itself is the only thing at fault.
  fs::create_directory_symlink(dir_.file("elsewhere"), runtime());
  std::string folder = "unchanged";
  EXPECT_FALSE(runtime_folder(folder));
  EXPECT_EQ(get_last_error(), kErrorAccessDenied);
  // On refusal `folder` keeps its earlier value and the last error is access denied.
  EXPECT_EQ(folder, "unchanged");
  EXPECT_EQ(runtime_folder_error_text(), "the runtime folder " + runtime() +
                                             " is a symbolic link; remove it, or set XDG_RUNTIME_DIR to a "
                                             "folder of your own");
  fs::remove(runtime());
  // A plain file in the folder's place is refused too; only the start of the message is checked.
  testsupport::write_file(runtime(), "a file");
  EXPECT_FALSE(runtime_folder(folder));
  EXPECT_EQ(get_last_error(), kErrorAccessDenied);
  EXPECT_TRUE(
      runtime_folder_error_text().starts_with("the runtime folder " + runtime() + " is not a folder"));
  fs::remove(runtime());
  // Once the path is clear the folder is made and the error text goes back to empty, so a success
  // leaves no stale message.
  EXPECT_TRUE(runtime_folder(folder));
  EXPECT_EQ(runtime_folder_error_text(), "");
}

// Without XDG_RUNTIME_DIR a user's folder is tavro-<uid> in the temporary
// folder, which another user (nobody) may make first: it is never used, and
// the message names it and its owner.
TEST_F(InstanceLayer, RuntimeFolderSquattedByAnotherUserIsNamed) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to act as two other users");
  TAVRO_REQUIRE(testsupport::others_can_reach(dir_.path()), "a temporary folder other users can reach");
  constexpr uid_t kVictim = 65533;
  // The per-test folder is made sticky and writable by all, like a system temporary folder, so
  // nobody can create the squatted folder in it.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  std::string squatted = dir_.file("tavro-" + std::to_string(kVictim));
  // mkdir runs as nobody, so the folder named for kVictim already belongs to another user when
  // kVictim looks for it.
  ASSERT_TRUE(testsupport::run_as_nobody([&] { return ::mkdir(squatted.c_str(), 0777) == 0; }));
  ::unsetenv("XDG_RUNTIME_DIR");
  const char *tmp = std::getenv("TMPDIR");
  std::string old_tmp = tmp != nullptr ? tmp : "";
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
  // The checks run in a forked child that switches to kVictim, because setuid cannot be undone in
  // the test process; the outcome comes back only as an exit code: 2 for a failed switch, 1 for a
  // wrong outcome.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kVictim) != 0 || ::setuid(kVictim) != 0)
      ::_exit(2);
    std::string folder;
    // The child counts as refused only if the last error, the full message naming owner 65534 and
    // the failing named_mutex_create all match.
    bool refused = !runtime_folder(folder) && get_last_error() == kErrorAccessDenied &&
                   runtime_folder_error_text() ==
                       "the runtime folder " + squatted +
                           " belongs to user 65534, not to this user (65533); remove it, or set "
                           "XDG_RUNTIME_DIR to a folder of your own" &&
                   named_mutex_create(u"Tavro-Test-Guard") == nullptr;
    ::_exit(refused ? 0 : 1);
  }
  EXPECT_EQ(testsupport::wait_exit_code(child), 0);
  if (tmp != nullptr)
    ::setenv("TMPDIR", old_tmp.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  // Nothing was made in the other user's folder.
  EXPECT_TRUE(fs::is_empty(squatted));
}

// A folder of the user's that others may enter is closed again by the
// runtime folder, but refused, as it is, where the caller asks for refusal.
TEST_F(InstanceLayer, PrivateFolderRepairsOrRefuses) {
  const std::string folder = dir_.file("private");
  // kRefuse still creates a missing folder with mode 0700; it refuses only an existing folder that
  // others may enter.
  ASSERT_TRUE(private_folder(folder, PrivateFolderMode::kRefuse));
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "made private";
  // Mode 0755 lets group and others enter: kRefuse rejects it and leaves the mode alone, while
  // kRepair sets 0700 again.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  set_last_error(0);
  EXPECT_FALSE(private_folder(folder, PrivateFolderMode::kRefuse));
  EXPECT_EQ(get_last_error(), kErrorAccessDenied);
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "never repaired";
  EXPECT_TRUE(private_folder(folder, PrivateFolderMode::kRepair));
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  set_last_error(0);
  // A folder whose parent is missing is not made, and the error is path not found, not access
  // denied.
  EXPECT_FALSE(private_folder(dir_.file("missing/private"), PrivateFolderMode::kRefuse));
  EXPECT_EQ(get_last_error(), kErrorPathNotFound);
}

// A link or a file in the folder's place is refused whatever the mode.
TEST_F(InstanceLayer, PrivateFolderRefusesLinksAndFiles) {
  fs::create_directory(dir_.file("elsewhere"));
  fs::create_directory_symlink(dir_.file("elsewhere"), dir_.file("link"));
  testsupport::write_file(dir_.file("file"), "a file");
  for (const char *name : {"link", "file"}) {
    set_last_error(0);
    // Even kRepair refuses both: the link points at a real folder, so what is refused is the link
    // itself.
    EXPECT_FALSE(private_folder(dir_.file(name), PrivateFolderMode::kRepair)) << name;
    EXPECT_EQ(get_last_error(), kErrorAccessDenied) << name;
  }
}

// A runtime folder whose parent is missing gives the system's error and
// text, and no remedy: there is nothing in the way to remove.
TEST_F(InstanceLayer, RuntimeFolderWithoutItsParentSaysWhy) {
  ::setenv("XDG_RUNTIME_DIR", dir_.file("missing").c_str(), 1);
  std::string folder;
  EXPECT_FALSE(runtime_folder(folder));
  // ENOENT from the system becomes file not found, and the text is the full tavro path followed by
  // the system's text for ENOENT.
  EXPECT_EQ(get_last_error(), kErrorFileNotFound);
  EXPECT_EQ(runtime_folder_error_text(),
            "the runtime folder " + dir_.file("missing/tavro") + " cannot be made: " + std::strerror(ENOENT));
}

// A second create of a held name fails with already exists, a different name is held on its own,
// and closing the first frees the name for a new create; named_mutex_close also accepts nullptr.
TEST_F(InstanceLayer, NamedMutexIsHeldOnce) {
  NamedMutex *first = named_mutex_create(u"Tavro-Test-Guard");
  ASSERT_NE(first, nullptr);
  set_last_error(0);
  EXPECT_EQ(named_mutex_create(u"Tavro-Test-Guard"), nullptr);
  EXPECT_EQ(get_last_error(), kErrorAlreadyExists);
  NamedMutex *other = named_mutex_create(u"Tavro-Test-Other");
  EXPECT_NE(other, nullptr);
  named_mutex_close(first);
  NamedMutex *again = named_mutex_create(u"Tavro-Test-Guard");
  EXPECT_NE(again, nullptr);
  named_mutex_close(again);
  named_mutex_close(other);
  named_mutex_close(nullptr);
}

TEST_F(InstanceLayer, NamedMutexBadNames) {
  // Each name is refused with invalid parameter: empty, the two dot names, one with a slash and
  // one with an embedded NUL; the sv literals keep the NUL inside the view's length, where a plain
  // pointer would end at it.
  for (std::u16string_view name : {u""sv, u"."sv, u".."sv, u"a/b"sv, u"a\0b"sv}) {
    set_last_error(0);
    EXPECT_EQ(named_mutex_create(name), nullptr);
    EXPECT_EQ(get_last_error(), kErrorInvalidParameter);
  }
}

TEST_F(InstanceLayer, NamedMutexOfADeadProcessIsReleased) {
  int ready[2];
  // The pipe lets the parent wait until the child holds the mutex, so the create below cannot run
  // before the child's.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedMutex *held = named_mutex_create(u"Tavro-Test-Guard");
    // '1' or '0' tells whether the child got the mutex; the child then sits in pause() holding it
    // until it is killed.
    char c = held != nullptr ? '1' : '0';
    if (::write(ready[1], &c, 1) != 1)
      ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, '1');
  EXPECT_EQ(named_mutex_create(u"Tavro-Test-Guard"), nullptr);
  EXPECT_EQ(get_last_error(), kErrorAlreadyExists);
  ::kill(child, SIGKILL);
  // SIGKILL gives the child no chance to close the mutex, so a successful create afterwards shows
  // the hold ends with the process; a killed child is reported as 128 plus the signal.
  EXPECT_EQ(testsupport::wait_exit_code(child), 128 + SIGKILL);
  NamedMutex *taken = named_mutex_create(u"Tavro-Test-Guard");
  EXPECT_NE(taken, nullptr);
  named_mutex_close(taken);
}

// A receiver on its own thread: answers every whole record with its size
// and keeps what it read, until stopped.
class Receiver {
public:
  // thread_ is declared last, so every member that run() reads is built before the thread starts.
  explicit Receiver(CopyDataListener *listener) : listener_(listener), thread_([this] { run(); }) {}
  // stop_ is set before join, so run() leaves its loop within one 20 ms poll; peers still open are
  // closed only after the thread has ended, so run() never uses a closed peer.
  ~Receiver() {
    stop_ = true;
    thread_.join();
    for (auto &[fd, peer] : peers_)
      copydata_close_peer(peer);
  }
  // Returns a copy under the lock, because run() may push records at the same time.
  std::vector<CopyDataRecord> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

private:
  void run() {
    while (!stop_) {
      // The listener is always at index 0 and the peers follow; the 20 ms timeout lets stop_ be
      // seen even when nothing arrives.
      std::vector<pollfd> fds{{copydata_listener_fd(listener_), POLLIN, 0}};
      for (auto &[fd, peer] : peers_)
        fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0)
        continue;
      if (fds[0].revents != 0)
        while (CopyDataPeer *peer = copydata_accept(listener_))
          peers_[copydata_peer_fd(peer)] = peer;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
          continue;
        CopyDataPeer *peer = peers_[fds[i].fd];
        CopyDataRecord record;
        CopyDataStatus status = copydata_read(peer, record);
        // kPending means only part of a record has come, so the peer stays for a later round; a
        // complete record is stored and answered with its size, and any other status closes the
        // peer unanswered.
        if (status == CopyDataStatus::kPending)
          continue;
        if (status == CopyDataStatus::kComplete) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(record);
          }
          copydata_reply(peer, static_cast<std::int32_t>(record.data.size()));
        }
        copydata_close_peer(peer);
        // Erasing inside the loop is allowed because fds is a separate copy of the peer fds made
        // before the poll.
        peers_.erase(fds[i].fd);
      }
    }
  }

  CopyDataListener *listener_;
  std::atomic<bool> stop_{false};
  // Peers are keyed by their fd, so a poll result maps back to its peer; only run() touches the
  // map until the destructor, after join.
  std::map<int, CopyDataPeer *> peers_;
  std::mutex mutex_;
  std::vector<CopyDataRecord> records_;
  std::thread thread_;
};

TEST_F(InstanceLayer, CopyDataRecordsAndReplies) {
  CopyDataListener *listener = nullptr;
  ASSERT_EQ(copydata_listen(u"Test-ApplicationTargetWindow", &listener), 0u);
  {
    Receiver receiver(listener);
    struct Case {
      std::uint32_t size;
      std::int32_t reply;
    } cases[] = {{0, 0},
                 {10, 10},
                 {kCopyDataMaxSize, static_cast<std::int32_t>(kCopyDataMaxSize)},
                 {kCopyDataMaxSize + 1, 0},
                 {1000000, 0}};
    std::size_t kept = 0;
    for (const Case &c : cases) {
      std::vector<std::uint8_t> data(c.size, 0x5A);
      // reply starts at -7 so every row shows that copydata_send wrote it, even where the expected
      // reply is 0.
      std::int32_t reply = -7;
      EXPECT_EQ(copydata_send(u"Test-ApplicationTargetWindow", 1001, data.data(), c.size, &reply), 0u)
          << c.size;
      EXPECT_EQ(reply, c.reply) << c.size;
      if (c.size <= kCopyDataMaxSize)
        ++kept;
    }
    std::vector<CopyDataRecord> records = receiver.records();
    ASSERT_EQ(records.size(), kept);
    // records[1] is the 10-byte row, because the empty record from the first row is kept too.
    EXPECT_EQ(records[1].role, 1001u);
    EXPECT_EQ(records[1].data, std::vector<std::uint8_t>(10, 0x5A));
  }
  copydata_close_listener(listener);
  std::int32_t reply = 0;
  // With the listener closed, a send fails with file not found.
  EXPECT_EQ(copydata_send(u"Test-ApplicationTargetWindow", 1001, "x", 1, &reply), kErrorFileNotFound);
}

TEST_F(InstanceLayer, CopyDataWithoutListener) {
  std::int32_t reply = 0;
  EXPECT_EQ(copydata_send(u"Nobody-ApplicationTargetWindow", 1001, "x", 1, &reply), kErrorFileNotFound);
  // A socket left behind by a dead instance is no target window, and the
  // next instance replaces it.
  std::string folder;
  ASSERT_TRUE(runtime_folder(folder));
  // A socket is bound and then closed without ever listening, leaving its file in the runtime
  // folder as a dead instance would.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder + "/Stale-ApplicationTargetWindow";
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ::close(stale);
  // Sending to the stale file fails as if nobody listened.
  EXPECT_EQ(copydata_send(u"Stale-ApplicationTargetWindow", 1001, "x", 1, &reply), kErrorFileNotFound);
  CopyDataListener *listener = nullptr;
  // Listening on the same name succeeds even though the stale file is in the way.
  ASSERT_EQ(copydata_listen(u"Stale-ApplicationTargetWindow", &listener), 0u);
  {
    Receiver receiver(listener);
    EXPECT_EQ(copydata_send(u"Stale-ApplicationTargetWindow", 1001, "xy", 2, &reply), 0u);
    EXPECT_EQ(reply, 2);
  }
  copydata_close_listener(listener);
  // Closing the listener removes its socket file.
  EXPECT_FALSE(fs::exists(path));
}

// A sender that stalls halfway through its record holds up nobody else.
TEST_F(InstanceLayer, CopyDataSlowSenderBlocksNobody) {
  CopyDataListener *listener = nullptr;
  ASSERT_EQ(copydata_listen(u"Test-ApplicationTargetWindow", &listener), 0u);
  {
    Receiver receiver(listener);
    std::string folder;
    ASSERT_TRUE(runtime_folder(folder));
    // A raw socket connects and sends six bytes, short of a whole record, then stays silent while
    // the real send goes ahead.
    int slow = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder + "/Test-ApplicationTargetWindow").c_str());
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const std::uint8_t partial[6] = {0xE9, 0x03, 0, 0, 100, 0};
    ASSERT_EQ(::send(slow, partial, sizeof partial, 0), 6);
    std::int32_t reply = 0;
    // The second sender is answered while the first is still pending, and only its record is kept.
    EXPECT_EQ(copydata_send(u"Test-ApplicationTargetWindow", 1001, "abc", 3, &reply), 0u);
    EXPECT_EQ(reply, 3);
    EXPECT_EQ(receiver.records().size(), 1u);
    ::close(slow);
  }
  copydata_close_listener(listener);
}

// Only senders of the receiver's own user are read; another's ends without
// a reply.
TEST_F(InstanceLayer, CopyDataRefusesAnotherUser) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  CopyDataListener *listener = nullptr;
  ASSERT_EQ(copydata_listen(u"Test-ApplicationTargetWindow", &listener), 0u);
  {
    Receiver receiver(listener);
    std::string folder;
    ASSERT_TRUE(runtime_folder(folder));
    // The helper sends a small record as another user and reports whether it went unanswered; the
    // receiver must store nothing from it.
    EXPECT_TRUE(testsupport::sent_unanswered_as_other_user(folder + "/Test-ApplicationTargetWindow",
                                                           {0xE9, 0x03, 0, 0, 1, 0, 0, 0, 'x'}));
    EXPECT_TRUE(receiver.records().empty());
    std::int32_t reply = 0;
    // A send from the test's own user afterwards still works, so the refusal ended only that peer.
    EXPECT_EQ(copydata_send(u"Test-ApplicationTargetWindow", 1001, "x", 1, &reply), 0u);
    EXPECT_EQ(reply, 1);
  }
  copydata_close_listener(listener);
}

} // namespace
