// Hives as SQLite databases: where they lie, how they are made, opened and
// checked, and the statements every registry operation is built from.
#include "registry_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "registry_testing.h"
#include "staged_list.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/staged.h"
#include "tavro/platform/text.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/platform/write_all.h"

namespace platform {
namespace reg {
namespace {

// 'TAVR': the application id every hive carries. The user hive has schema
// version 1; a machine hive is version 2 once it is published read-only (an
// older machine hive, version 1, is converted by its owner at first use).
constexpr int kApplicationId = 0x54415652;
constexpr int kSchemaVersion = 1;
constexpr int kPublishedVersion = 2;

// The machine hive's writers: their folder beside the hive (the owner's
// only), the two lock files in it, and the copy a writer works on.
constexpr char kWriterFolder[] = "machine.writer";
constexpr char kWriterTurn[] = "turn";
constexpr char kWriterLock[] = "lock";
constexpr char kNextHive[] = "next.db";
// Change records kept for the watches; a watch that fell further behind
// wakes (a spurious wake is harmless, a lost one is not).
constexpr int kChangesKept = 4096;
// For a hive file in the making (the user hive's new file, the machine
// hive's copy), which nobody else opens before it is linked or renamed
// into place: its journal stays in memory, so a stop or a failure while it
// is written leaves no journal beside the file it removes, and its maker
// syncs it once, whole, before it is put in place. A hive in place keeps
// SQLite's journal on the disk, which the next open rolls back with.
constexpr char kInTheMaking[] = "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF";

constexpr const char *kSchema = R"(
PRAGMA application_id = 1413568082;
PRAGMA user_version = 1;
BEGIN;
CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES keys(id),
                  name BLOB NOT NULL, fold BLOB NOT NULL);
CREATE UNIQUE INDEX keys_by_parent ON keys(parent, fold);
CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT,
                  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
                  name BLOB NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);
CREATE UNIQUE INDEX vals_by_key ON vals(key, fold);
CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, ancestry TEXT NOT NULL,
                     kind INTEGER NOT NULL);
INSERT INTO keys(id, parent, name, fold) VALUES (1, NULL, x'', x''), (2, NULL, x'', x'');
COMMIT;
)";
static_assert(kApplicationId == 1413568082, "the schema text carries the application id");

// The hives in use (for the look-up and the fork handlers) and the current
// one of each kind, under g_hives_lock. Never freed: a detached thread may
// still use them while the process ends.
struct Hives {
  std::vector<std::pair<Hive *, std::weak_ptr<Hive>>> used;
  HivePtr current[2];
};
std::mutex g_hives_lock;
Hives *g_hives = nullptr;
std::atomic<unsigned> g_timeout_ms{10000};
std::atomic<void (*)(const char *)> g_temporary_hook{nullptr};

// Tells a test's hook, when one is set, that a hive's temporary file was made.
void made_temporary(const std::string &path) {
  if (void (*hook)(const char *) = g_temporary_hook.load())
    hook(path.c_str());
}

std::string hive_folder(HiveKind kind) {
  const char *dir = std::getenv("TAVRO_REGISTRY_DIR");
  if (dir != nullptr && dir[0] != 0)
    return dir;
  if (kind == HiveKind::kMachine)
    return "/var/lib/tavro/registry";
  return user_data_folder() + "/tavro/registry";
}

const char *hive_file_name(HiveKind kind) { return kind == HiveKind::kMachine ? "machine.db" : "user.db"; }

std::chrono::milliseconds lock_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }

// SQLite's wait for another connection's lock: short sleeps until the
// registry's lock timeout has passed.
int wait_for_lock(void *, int attempt) {
  thread_local std::chrono::steady_clock::time_point since;
  auto now = std::chrono::steady_clock::now();
  if (attempt == 0)
    since = now;
  if (now - since >= lock_timeout())
    return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

// A lock file of the registry's writers, held with flock while the object
// lives. The file must be a regular file of this user's and no link: one
// another user could have placed gives 1009 and is never written.
class LockFile {
public:
  // Opens (making it 0600 when missing) name in the folder dir, or the path
  // itself when dir is AT_FDCWD.
  LockFile(int dir, const std::string &name)
      : fd_(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)) {
    if (!fd_) {
      error_ = errno == ELOOP ? kErrorBadDb : error_from_errno(errno);
      return;
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      error_ = kErrorBadDb;
  }

  // 0 when the file opened; its fault otherwise.
  std::uint32_t error() const { return error_; }

  // Takes the lock, waiting up to the registry's lock timeout (1460).
  std::uint32_t take() {
    if (error_ != 0)
      return error_;
    auto since = std::chrono::steady_clock::now();
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR)
        return error_from_errno(errno);
      if (std::chrono::steady_clock::now() - since >= lock_timeout())
        return kErrorTimeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }

private:
  UniqueFd fd_; // closing it releases the lock
  std::uint32_t error_ = 0;
};

void finalize_statements(Hive &h) {
  for (auto &entry : h.statements)
    sqlite3_finalize(entry.second);
  h.statements.clear();
}

// Closes the connection of this process.
void close_connection(Hive &h) {
  if (h.db == nullptr)
    return;
  if (h.pid == getpid()) {
    finalize_statements(h);
    sqlite3_close_v2(h.db);
  } else {
    // Opened by the parent of a fork: never used or closed here, as SQLite
    // requires; its memory is left alone.
    h.statements.clear();
  }
  h.db = nullptr;
  h.absent = false;
}

std::uint32_t exec_on(sqlite3 *db, const char *sql) {
  return sql_error(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

void configure(sqlite3 *db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  exec_on(db, "PRAGMA foreign_keys = ON");
}

// The schema version of a database that has our application id and our
// tables, else 0.
int hive_version(sqlite3 *db) {
  sqlite3_stmt *st = nullptr;
  const char *sql = "SELECT (SELECT application_id FROM pragma_application_id()),"
                    " (SELECT user_version FROM pragma_user_version()),"
                    " (SELECT count(*) FROM sqlite_schema WHERE type = 'table'"
                    "  AND name IN ('keys', 'vals', 'changes'))";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
    return 0;
  int version = 0;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == kApplicationId &&
      sqlite3_column_int(st, 2) == 3)
    version = sqlite3_column_int(st, 1);
  sqlite3_finalize(st);
  return version;
}

// A hive of the kind's version whose pages SQLite finds whole. The check
// reads every page once, when the file is opened: a damaged page may
// otherwise read as a key or value that is not there, where the caller must
// learn that the hive is damaged (1009).
bool is_hive(const Hive &h, sqlite3 *db) {
  int version = hive_version(db);
  if (version != kSchemaVersion && !(h.kind == HiveKind::kMachine && version == kPublishedVersion))
    return false;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK)
    return false;
  bool whole = sqlite3_step(st) == SQLITE_ROW &&
               std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok") == 0 &&
               sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  return whole;
}

// The schema version in a database file's header (0 when it has none).
int header_version(const std::string &path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd)
    return 0;
  unsigned char header[100];
  bool whole = ::pread(fd.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  if (!whole || std::memcmp(header, "SQLite format 3", 16) != 0)
    return 0;
  return header[60] << 24 | header[61] << 16 | header[62] << 8 | header[63];
}

// Whether a hive file's owner is one this process trusts: the machine
// hive's is root or this user, the user hive's this user. Another user could
// have placed any other file.
bool trusted_owner(HiveKind kind, const struct stat &st) {
  return st.st_uid == ::geteuid() || (kind == HiveKind::kMachine && st.st_uid == 0);
}

// Looks at the hive file without opening it or following a link: 0 for a
// regular file of a trusted owner's, 2 when it is missing, 1009 for a link
// or anything else that is no regular file, 5 for another user's file.
std::uint32_t examine_hive_file(const Hive &h, const std::string &path, struct stat &st) {
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? kErrorFileNotFound : error_from_errno(errno);
  if (!S_ISREG(st.st_mode))
    return kErrorBadDb;
  return trusted_owner(h.kind, st) ? kErrorSuccess : kErrorAccessDenied;
}

// The URI that opens a published machine hive without locks or a journal.
std::string immutable_uri(const std::string &path) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    } else {
      uri.push_back(static_cast<char>(c));
    }
  }
  return uri + "?immutable=1";
}

std::uint32_t copy_bytes(int from, int to) {
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return error_from_errno(errno);
    if (n == 0)
      return 0;
    if (int error = write_all(to, buffer, static_cast<std::size_t>(n)))
      return error_from_errno(error);
  }
}

void sync_folder(const std::string &folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir)
    ::fsync(dir.get());
}

} // namespace

// The machine hive's writer: the lock in the writers' folder, the copy of
// the hive there as the hive's connection, and the rename that publishes
// it. Whatever is not published is dropped when the object goes.
class Publisher {
public:
  explicit Publisher(Hive &h) : h_(h) {}
  ~Publisher() { abandon(); }
  Publisher(const Publisher &) = delete;
  Publisher &operator=(const Publisher &) = delete;

  // Takes the writers' lock. The folder (made 0700 when missing) and its
  // lock files must be the owner's own and no links, else 1009; another
  // writer is waited for up to the lock timeout (1460). A waiting writer
  // holds the turn, so the writer that just published cannot take the lock
  // again before it: busy writers alternate instead of one starving.
  std::uint32_t lock() {
    folder_ = h_.folder + "/" + kWriterFolder;
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
      return error_from_errno(errno);
    dir_.reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_)
      return errno == ELOOP || errno == ENOTDIR ? kErrorBadDb : error_from_errno(errno);
    struct stat st {};
    if (::fstat(dir_.get(), &st) != 0)
      return error_from_errno(errno);
    if (st.st_uid != ::geteuid())
      return kErrorBadDb;
    if ((st.st_mode & 077) != 0 && ::fchmod(dir_.get(), 0700) != 0)
      return error_from_errno(errno);
    LockFile turn(dir_.get(), kWriterTurn);
    std::uint32_t e = turn.take();
    if (e != 0)
      return e;
    lock_ = std::make_unique<LockFile>(dir_.get(), kWriterLock);
    return lock_->take();
  }

  // Makes the copy the transaction is applied to (of the published hive, or
  // a new hive when there is none) and opens it as the hive's connection.
  // A hive of version 1 becomes version 2; a journal such a hive may have
  // been left with by a killed writer is rolled back first.
  std::uint32_t open_copy() {
    ::unlinkat(dir_.get(), kNextHive, 0);
    {
      // A temporary file of a writer program's until it is published or
      // dropped: a stop removes it.
      const std::string copy = folder_ + "/" + kNextHive;
      staged::Listing listing(staged::Kind::kFile, copy.size());
      copy_.reset(::openat(dir_.get(), kNextHive, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!copy_)
        return error_from_errno(errno);
      listed_ = listing.set(copy.c_str());
    }
    struct stat st {};
    std::uint32_t e = examine_hive_file(h_, h_.path, st);
    bool created = e == kErrorFileNotFound;
    if (e != 0 && !created)
      return e;
    if (!created) {
      if (header_version(h_.path) == kSchemaVersion)
        roll_back_old_journal();
      UniqueFd from(::open(h_.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!from)
        return errno == ELOOP ? kErrorBadDb : error_from_errno(errno);
      struct stat opened {};
      e = ::fstat(from.get(), &opened) != 0                          ? error_from_errno(errno)
          : opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ? kErrorBadDb
                                                                     : copy_bytes(from.get(), copy_.get());
      if (e != 0)
        return e;
    }
    close_connection(h_);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2((folder_ + "/" + kNextHive).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      return sql_error(rc);
    }
    configure(db);
    // The copy is nobody else's: synced once, before it is published.
    e = exec_on(db, kInTheMaking);
    if (e == 0 && created)
      e = exec_on(db, kSchema);
    if (e == 0 && !is_hive(h_, db))
      e = kErrorBadDb;
    if (e == 0 && hive_version(db) != kPublishedVersion)
      e = exec_on(db, "PRAGMA user_version = 2");
    if (e != 0) {
      sqlite3_close_v2(db);
      return e;
    }
    h_.db = db;
    h_.pid = getpid();
    h_.absent = false;
    copy_open_ = true;
    made_temporary(folder_ + "/" + kNextHive);
    return 0;
  }

  // Closes the copy, syncs it and renames it into place (keep_existing:
  // links it, so that a hive made meanwhile stays), then lets the lock go.
  std::uint32_t publish(bool keep_existing) {
    close_connection(h_);
    copy_open_ = false;
    if (::fchmod(copy_.get(), 0644) != 0 || ::fsync(copy_.get()) != 0)
      return error_from_errno(errno);
    UniqueFd folder(::open(h_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
      return error_from_errno(errno);
    const char *name = hive_file_name(HiveKind::kMachine);
    int rc = keep_existing ? ::linkat(dir_.get(), kNextHive, folder.get(), name, 0)
                           : ::renameat(dir_.get(), kNextHive, folder.get(), name);
    std::uint32_t e = rc == 0 || (keep_existing && errno == EEXIST) ? 0 : error_from_errno(errno);
    if (e == 0)
      ::fsync(folder.get());
    return e;
  }

private:
  // Lets SQLite roll back the journal a killed writer of a version 1 hive
  // left beside it, before its bytes are copied.
  void roll_back_old_journal() {
    struct stat st {};
    if (::lstat((h_.path + "-journal").c_str(), &st) != 0)
      return;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(h_.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
      exec_on(db, "SELECT count(*) FROM sqlite_schema");
    sqlite3_close_v2(db);
  }

  void abandon() {
    if (copy_open_)
      close_connection(h_);
    copy_open_ = false;
    if (copy_) {
      copy_.reset();
      ::unlinkat(dir_.get(), kNextHive, 0);
      staged::unlist(listed_); // after the removal: a stop before it removes the copy
      listed_ = nullptr;
    }
    lock_.reset();
    dir_.reset();
  }

  Hive &h_;
  std::string folder_;
  UniqueFd dir_;
  std::unique_ptr<LockFile> lock_;
  UniqueFd copy_; // the copy's descriptor, kept for its sync
  staged::Record *listed_ = nullptr;
  bool copy_open_ = false;
};

namespace {

// Makes a new hive file: the schema is written into a temporary file (for
// the machine hive the writers' copy) that is then linked into place, so no
// process ever sees a half-made hive and a hive another process made
// meanwhile is kept. A failure removes the temporary file, and a stop
// removes it in a writer program; nothing else of it is on the disk.
std::uint32_t create_hive(Hive &h) {
  bool machine = h.kind == HiveKind::kMachine;
  // Every user reads the machine hive: its folders are 0755 even under
  // root's umask of 077.
  try {
    if (!make_folders(h.folder, machine ? 0755 : 0700))
      return get_last_error();
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
  if (machine) {
    Publisher writer(h);
    std::uint32_t e = writer.lock();
    if (e == 0)
      e = writer.open_copy();
    return e != 0 ? e : writer.publish(true);
  }
  // The file is only made here (0600, under a name of its own, a writer
  // program's temporary file that a stop removes); SQLite opens it by its
  // name, and keeps its journal in memory. Its descriptor is kept for the
  // sync before it is linked.
  std::string tmp;
  File *made =
      file_create_unique(h.folder, (std::string(".") + hive_file_name(h.kind) + ".new-").c_str(), tmp);
  if (made == nullptr)
    return get_last_error();
  UniqueFd kept(file_detach(made));
  made_temporary(tmp);
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::uint32_t e = rc == SQLITE_OK ? exec_on(db, kInTheMaking) : sql_error(rc);
  if (e == 0)
    e = exec_on(db, kSchema);
  sqlite3_close_v2(db);
  if (e == 0 && ::fsync(kept.get()) != 0)
    e = error_from_errno(errno);
  kept.reset();
  if (e == 0 && ::link(tmp.c_str(), h.path.c_str()) != 0 && errno != EEXIST)
    e = error_from_errno(errno);
  ::unlink(tmp.c_str());
  file_unique_done(tmp); // after the removal: a stop before it removes the file
  sync_folder(h.folder);
  return e;
}

// Converts a machine hive of version 1 (changed in place under SQLite's
// locks) into a published one; the lock file and journal its writers used
// go with it.
std::uint32_t convert_hive(Hive &h) {
  Publisher writer(h);
  std::uint32_t e = writer.lock();
  if (e == 0)
    e = writer.open_copy();
  if (e == 0)
    e = writer.publish(false);
  if (e == 0) {
    ::unlink((h.path + ".lock").c_str());
    ::unlink((h.path + "-journal").c_str());
  }
  return e;
}

// Whether this process could make the hive: the nearest folder on its path
// that exists is one it may write.
bool may_make(const Hive &h) {
  std::string folder = h.folder;
  while (::access(folder.c_str(), W_OK) != 0) {
    if (errno != ENOENT || folder == "/" || folder == ".")
      return false;
    std::size_t slash = folder.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : folder.rfind('/', slash);
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  }
  return true;
}

// An empty hive in memory stands for one that does not exist: it reads as
// empty, and the first write makes the file (when this process may).
std::uint32_t open_absent(Hive &h) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
  std::uint32_t e = rc == SQLITE_OK ? exec_on(db, kSchema) : sql_error(rc);
  if (e != 0) {
    sqlite3_close_v2(db);
    return e;
  }
  configure(db);
  h.db = db;
  h.pid = getpid();
  h.writable = may_make(h);
  h.absent = true;
  return 0;
}

// Opens the connection: the user hive read-write (when the user may) under
// SQLite's locks, the machine hive's published file immutable, a missing
// hive as an empty one in memory. The file opened must be the file
// examined, else it is looked at again.
std::uint32_t open_hive(Hive &h) {
  bool machine = h.kind == HiveKind::kMachine;
  struct stat st {};
  std::uint32_t e = examine_hive_file(h, h.path, st);
  if (e == kErrorFileNotFound)
    return open_absent(h);
  if (e != 0)
    return e;
  if (::access(h.path.c_str(), R_OK) != 0)
    return kErrorAccessDenied;
  bool folder_writable = ::access(h.folder.c_str(), W_OK) == 0;
  h.writable = folder_writable && (machine ? st.st_uid == ::geteuid() : ::access(h.path.c_str(), W_OK) == 0);
  if (machine && h.writable && header_version(h.path) == kSchemaVersion) {
    e = convert_hive(h);
    if (e == 0)
      e = examine_hive_file(h, h.path, st);
    if (e != 0)
      return e;
  }
  for (int attempt = 0;; ++attempt) {
    sqlite3 *db = nullptr;
    int rc = machine ? sqlite3_open_v2(immutable_uri(h.path).c_str(), &db,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
                     : sqlite3_open_v2(h.path.c_str(), &db,
                                       h.writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      return rc == SQLITE_CANTOPEN ? kErrorBadDb : sql_error(rc);
    }
    struct stat now {};
    e = examine_hive_file(h, h.path, now);
    if (e == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      configure(db);
      sqlite3_busy_handler(db, wait_for_lock, nullptr);
      if (!is_hive(h, db)) {
        sqlite3_close_v2(db);
        return kErrorBadDb;
      }
      h.db = db;
      h.pid = getpid();
      h.absent = false;
      h.dev = st.st_dev;
      h.ino = st.st_ino;
      return 0;
    }
    sqlite3_close_v2(db);
    if (e != 0)
      return e;
    if (attempt == 10)
      return kErrorBusy; // replaced again and again while it was opened
    st = now;
  }
}

// Makes the file of an absent hive for its first write and opens it; 5 when
// this process may not make it.
std::uint32_t make_absent_hive(Hive &h) {
  std::uint32_t e = create_hive(h);
  if (e == kErrorAccessDenied || e == kErrorWriteProtect || e == kErrorFileNotFound ||
      e == kErrorPathNotFound)
    return kErrorAccessDenied;
  if (e != 0)
    return e;
  close_connection(h);
  e = open_hive(h);
  if (e == 0 && (h.absent || !h.writable))
    e = kErrorAccessDenied;
  return e;
}

// Whether a machine hive was published since its connection was opened.
bool republished(const Hive &h) {
  if (h.kind != HiveKind::kMachine)
    return false;
  struct stat st {};
  return ::lstat(h.path.c_str(), &st) != 0 || st.st_dev != h.dev || st.st_ino != h.ino;
}

// Connections never cross a fork: the child drops the parent's and opens
// its own. The handlers hold the lock of every hive in use over the fork,
// so no connection is in use while the child's copy is taken. The order is
// the one every operation keeps: the list's lock, then machine hives, then
// user hives.
void lock_all_hives() {
  g_hives_lock.lock();
  if (g_hives == nullptr)
    return;
  for (HiveKind kind : {HiveKind::kMachine, HiveKind::kUser})
    for (auto &entry : g_hives->used)
      if (entry.first->kind == kind)
        entry.first->lock.lock();
}

void unlock_all_hives() {
  if (g_hives != nullptr)
    for (auto &entry : g_hives->used)
      entry.first->lock.unlock();
  g_hives_lock.unlock();
}

void unlock_all_hives_in_child() {
  if (g_hives != nullptr) {
    for (auto &entry : g_hives->used) {
      close_connection(*entry.first);
      entry.first->lock.unlock();
    }
  }
  g_hives_lock.unlock();
}

// The end of a hive's last reference: off the list, then its connection
// closed. The caller holds no hive's lock.
void let_go(Hive *hive) {
  {
    std::lock_guard<std::mutex> g(g_hives_lock);
    auto &used = g_hives->used;
    used.erase(std::find_if(used.begin(), used.end(), [hive](const auto &e) { return e.first == hive; }));
  }
  close_connection(*hive);
  delete hive;
}

// Registered when the library is loaded, before the watcher's (made at the
// first watch), so that a forked child has the hives' locks back before the
// watcher's handler drops the child's watches and their hives.
struct ForkHandlers {
  ForkHandlers() { pthread_atfork(lock_all_hives, unlock_all_hives, unlock_all_hives_in_child); }
};
const ForkHandlers g_fork_handlers;

} // namespace

std::uint32_t sql_error(int rc) {
  switch (rc & 0xFF) {
  case SQLITE_OK:
  case SQLITE_ROW:
  case SQLITE_DONE:
    return kErrorSuccess;
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return kErrorTimeout;
  case SQLITE_READONLY:
  case SQLITE_PERM:
  case SQLITE_AUTH:
    return kErrorAccessDenied;
  case SQLITE_NOTADB:
  case SQLITE_CORRUPT:
    return kErrorBadDb;
  case SQLITE_NOMEM:
    return kErrorNotEnoughMemory;
  case SQLITE_FULL:
    return kErrorDiskFull;
  case SQLITE_CONSTRAINT:
    return kErrorKeyDeleted;
  case SQLITE_IOERR:
    // SQLite keeps no system error of its own for a failed write to its
    // journal, nor always for one to the hive; errno still holds it, as no
    // later system call has failed.
    return errno == EFBIG ? kErrorFileTooLarge : kErrorRegistryIoFailed;
  default:
    return kErrorRegistryIoFailed;
  }
}

HivePtr current_hive(Root root) {
  HiveKind kind = root == Root::kCurrentUser ? HiveKind::kUser : HiveKind::kMachine;
  std::string folder = hive_folder(kind);
  std::string path = folder + "/" + hive_file_name(kind);
  HivePtr old;
  HivePtr found;
  {
    std::lock_guard<std::mutex> g(g_hives_lock);
    if (g_hives == nullptr)
      g_hives = new Hives;
    HivePtr &current = g_hives->current[static_cast<int>(kind)];
    if (current != nullptr && current->path == path)
      return current;
    // A hive still in use elsewhere is shared; one whose last reference is
    // going (its entry not yet removed) is not.
    for (auto &entry : g_hives->used)
      if (entry.first->path == path)
        if (HivePtr alive = entry.second.lock())
          found = std::move(alive);
    if (found == nullptr) {
      found = HivePtr(new Hive, let_go);
      found->kind = kind;
      found->path = path;
      found->folder = folder;
      g_hives->used.emplace_back(found.get(), found);
    }
    old = std::move(current);
    current = found;
  }
  // A hive that is no longer current (the environment moved the registry)
  // gives its connection back, and goes when nothing else uses it; a
  // handle still open on it reopens a connection.
  if (old != nullptr) {
    std::lock_guard<std::mutex> g(old->lock);
    close_connection(*old);
  }
  return found;
}

unsigned lock_timeout_ms() { return g_timeout_ms.load(); }

std::string owner_refusal(const Hive &hive) {
  struct stat st {};
  if (::lstat(hive.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || trusted_owner(hive.kind, st))
    return {};
  return hive.path + " belongs to another user";
}

Session::Session(Hive *hive) : guard_(hive->lock), hive_(hive) {
  // A forked child, a hive file that exists now, or a newer machine hive.
  struct stat st {};
  if (hive->db != nullptr && (hive->pid != getpid() ||
                              (hive->absent && ::lstat(hive->path.c_str(), &st) == 0) || republished(*hive)))
    close_connection(*hive);
  if (hive->db == nullptr)
    error_ = open_hive(*hive);
}

sqlite3_stmt *Session::statement(const char *sql) {
  if (hive_->db == nullptr)
    return nullptr; // no connection after a failed write: every statement fails
  auto it = hive_->statements.find(sql);
  if (it != hive_->statements.end())
    return it->second;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v3(hive_->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
    return nullptr;
  hive_->statements.emplace(sql, st);
  return st;
}

std::uint32_t Session::exec(const char *sql) {
  Stmt q(statement(sql));
  return sql_error(q.step());
}

ReadTxn::ReadTxn(Session &s) : s_(s), error_(s.exec("BEGIN")) {}

ReadTxn::~ReadTxn() {
  if (error_ == 0)
    s_.exec("COMMIT");
}

WriteTxn::WriteTxn(Session &s, bool exclusive) : s_(s), error_(0), active_(false) {
  Hive &h = *s.hive();
  // Only a write makes a hive.
  error_ = h.absent ? make_absent_hive(h) : 0;
  if (error_ == 0 && h.kind == HiveKind::kMachine) {
    publisher_ = std::make_unique<Publisher>(h);
    error_ = publisher_->lock();
    if (error_ == 0)
      error_ = publisher_->open_copy();
    if (error_ == 0)
      error_ = s.exec("BEGIN IMMEDIATE");
    if (error_ != 0)
      publisher_.reset();
  } else if (error_ == 0) {
    // Writers of the user hive take turns: a writer waiting for SQLite's
    // write lock holds the turnstile, so the writer that just committed
    // cannot take the write lock again before it.
    LockFile turnstile(AT_FDCWD, h.path + ".lock");
    std::uint32_t e = turnstile.take();
    if (e == kErrorBadDb || e == kErrorTimeout)
      error_ = e; // else no turnstile: the write lock alone still serialises writers
    if (error_ == 0)
      error_ = s.exec(exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
  }
  active_ = error_ == 0;
}

WriteTxn::~WriteTxn() {
  if (active_)
    s_.exec("ROLLBACK");
  publisher_.reset();
}

std::uint32_t WriteTxn::note(std::int64_t key, std::uint32_t kind) {
  if (!noted_[kind == kRegNotifyChangeName ? 0 : 1].insert(key).second)
    return 0;
  Stmt q(s_.statement("INSERT INTO changes(key, ancestry, kind) VALUES(?1, coalesce((WITH RECURSIVE"
                      " a(id, parent) AS (SELECT id, parent FROM keys WHERE id = ?1 UNION ALL"
                      " SELECT k.id, k.parent FROM keys k JOIN a ON k.id = a.parent)"
                      " SELECT ',' || group_concat(id, ',') || ',' FROM a), ',' || ?1 || ','), ?2)"));
  q.bind(1, key).bind(2, kind);
  return sql_error(q.step());
}

std::uint32_t WriteTxn::prepare() {
  if (!active_)
    return error_ != 0 ? error_ : kErrorInvalidHandle;
  std::uint32_t e = 0;
  if (!noted_[0].empty() || !noted_[1].empty()) {
    Stmt prune(s_.statement("DELETE FROM changes WHERE seq <= (SELECT max(seq) FROM changes) - ?1"));
    prune.bind(1, kChangesKept);
    e = sql_error(prune.step());
  }
  if (e == 0)
    e = s_.exec("COMMIT");
  if (e != 0)
    return e; // the destructor rolls back
  active_ = false;
  return 0;
}

std::uint32_t WriteTxn::commit() {
  std::uint32_t e = prepare();
  return e != 0 ? e : publish();
}

std::uint32_t WriteTxn::publish() {
  if (active_ || error_ != 0)
    return error_ != 0 ? error_ : kErrorInvalidHandle; // not prepared
  if (publisher_ == nullptr)
    return 0;
  std::uint32_t e = publisher_->publish(false);
  publisher_.reset();
  // Readers of this process go on with the hive just published.
  if (e == 0)
    open_hive(*s_.hive());
  return e;
}

std::uint32_t key_exists(Session &s, std::int64_t id) {
  Stmt q(s.statement("SELECT 1 FROM keys WHERE id = ?1"));
  q.bind(1, id);
  int rc = q.step();
  if (rc == SQLITE_ROW)
    return 0;
  return rc == SQLITE_DONE ? kErrorKeyDeleted : sql_error(rc);
}

namespace {

std::uint32_t find_child(Session &s, std::int64_t parent, std::u16string_view name, std::int64_t &id,
                         std::u16string &stored) {
  Stmt q(s.statement("SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2"));
  q.bind(1, parent).bind_blob(2, regtext::fold_name(name));
  int rc = q.step();
  if (rc == SQLITE_ROW) {
    id = q.integer(0);
    stored = regtext::utf16le_units(q.blob(1));
    return 0;
  }
  return rc == SQLITE_DONE ? kErrorFileNotFound : sql_error(rc);
}

std::uint32_t add_child(Session &s, WriteTxn &txn, std::int64_t parent, std::u16string_view name,
                        std::int64_t &id) {
  Stmt q(s.statement("INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)"));
  q.bind(1, parent).bind_blob(2, regtext::utf16le_bytes(name)).bind_blob(3, regtext::fold_name(name));
  std::uint32_t e = sql_error(q.step());
  if (e != 0)
    return e;
  id = sqlite3_last_insert_rowid(s.db());
  return txn.note(parent, kRegNotifyChangeName);
}

} // namespace

std::uint32_t walk(Session &s, Root root, const Place &base, const std::vector<std::u16string_view> &names,
                   std::uint32_t view, WriteTxn *txn, Place &out, bool *created) {
  out = base;
  if (names.empty())
    return key_exists(s, base.id);
  bool wow32 = (view & kKeyWow64_32Key) != 0;
  auto step = [&](std::u16string_view name) -> std::uint32_t {
    std::int64_t id = 0;
    std::u16string stored;
    std::uint32_t e = find_child(s, out.id, name, id, stored);
    if (e == kErrorFileNotFound && txn != nullptr) {
      e = add_child(s, *txn, out.id, name, id);
      stored = name;
      if (e == 0 && created != nullptr)
        *created = true;
    }
    if (e == kErrorFileNotFound && key_exists(s, out.id) != 0)
      e = kErrorKeyDeleted;
    if (e != 0)
      return e;
    out.id = id;
    if (!out.path.empty())
      out.path.push_back(u'\\');
    out.path += stored;
    return 0;
  };
  for (std::u16string_view name : names) {
    bool at_machine_root = root == Root::kLocalMachine && out.id == root_id(root) && out.path.empty();
    bool below_software = out.software;
    out.software = false;
    std::uint32_t e = 0;
    if (below_software && wow32 && !equal_nocase(name, u"WOW6432Node"))
      e = step(u"WOW6432Node");
    if (e == 0)
      e = step(name);
    if (e != 0)
      return e;
    out.software = at_machine_root && equal_nocase(name, u"Software");
  }
  if (out.software && wow32) {
    out.software = false;
    return step(u"WOW6432Node");
  }
  return 0;
}

std::uint32_t read_value(Session &s, std::int64_t key, std::string_view fold, std::uint32_t &type,
                         std::string &data) {
  Stmt q(s.statement("SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2"));
  q.bind(1, key).bind_blob(2, fold);
  int rc = q.step();
  if (rc == SQLITE_ROW) {
    type = static_cast<std::uint32_t>(q.integer(0));
    data.assign(q.blob(1));
    return 0;
  }
  if (rc != SQLITE_DONE)
    return sql_error(rc);
  std::uint32_t e = key_exists(s, key);
  return e != 0 ? e : kErrorFileNotFound;
}

std::uint32_t write_value(Session &s, WriteTxn &txn, std::int64_t key, std::u16string_view name,
                          std::uint32_t type, std::string_view data) {
  std::string fold = regtext::fold_name(name);
  {
    Stmt update(s.statement("UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND fold = ?2"));
    update.bind(1, key).bind_blob(2, fold).bind(3, type).bind_blob(4, data);
    std::uint32_t e = sql_error(update.step());
    if (e != 0)
      return e;
  }
  if (sqlite3_changes(s.db()) == 0) {
    Stmt insert(s.statement("INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"));
    insert.bind(1, key)
        .bind_blob(2, regtext::utf16le_bytes(name))
        .bind_blob(3, fold)
        .bind(4, type)
        .bind_blob(5, data);
    std::uint32_t e = sql_error(insert.step());
    if (e != 0)
      return e;
  }
  return txn.note(key, kRegNotifyChangeLastSet);
}

std::uint32_t delete_subtree(Session &s, WriteTxn &txn, std::int64_t key, std::int64_t parent) {
  std::uint32_t e = txn.note(parent, kRegNotifyChangeName);
  if (e != 0)
    return e;
  Stmt q(s.statement("WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON"
                     " k.parent = t.id) DELETE FROM keys WHERE id IN t"));
  q.bind(1, key);
  return sql_error(q.step());
}

std::uint32_t list_subkeys(Session &s, std::int64_t key,
                           std::vector<std::pair<std::int64_t, std::u16string>> &out) {
  Stmt q(s.statement("SELECT id, name FROM keys WHERE parent = ?1 ORDER BY fold"));
  q.bind(1, key);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW)
    out.emplace_back(q.integer(0), regtext::utf16le_units(q.blob(1)));
  return sql_error(rc);
}

std::uint32_t list_values(Session &s, std::int64_t key, std::vector<StoredValue> &out) {
  Stmt q(s.statement("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id"));
  q.bind(1, key);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW)
    out.push_back({regtext::utf16le_units(q.blob(0)), static_cast<std::uint32_t>(q.integer(1)),
                   std::string(q.blob(2))});
  return sql_error(rc);
}

std::uint32_t resolve_handle(RegKey *key, RegKey &holder, RegKey *&out) {
  Root root;
  if (key == kHkeyClassesRoot)
    root = Root::kClassesRoot;
  else if (key == kHkeyCurrentUser)
    root = Root::kCurrentUser;
  else if (key == kHkeyLocalMachine)
    root = Root::kLocalMachine;
  else if (key == nullptr || key->tag != RegKey::kTag)
    return kErrorInvalidHandle;
  else {
    out = key;
    return 0;
  }
  holder.hive = current_hive(root);
  holder.root = root;
  holder.access = kKeyAllAccess;
  holder.place.id = root_id(root);
  out = &holder;
  return 0;
}

} // namespace reg

void registry_set_lock_timeout_ms(unsigned ms) noexcept { reg::g_timeout_ms = ms; }

void registry_set_temporary_hook(void (*hook)(const char *path)) noexcept { reg::g_temporary_hook = hook; }

std::size_t registry_hives_in_use() noexcept {
  std::lock_guard<std::mutex> g(reg::g_hives_lock);
  return reg::g_hives == nullptr ? 0 : reg::g_hives->used.size();
}

} // namespace platform
