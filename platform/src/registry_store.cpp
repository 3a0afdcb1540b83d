// Hives as SQLite databases: where they lie, how they are made, opened and
// checked, and the statements every registry operation is built from.
#include "registry_store.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "registry_testing.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/last_error.h"
#include "tavro/platform/text.h"

namespace platform {
namespace reg {
namespace {

// 'TAVR': the application id every hive carries, and the schema version.
constexpr int kApplicationId = 0x54415652;
constexpr int kSchemaVersion = 1;
// Change records kept for the watches; a watch that fell further behind
// wakes (a spurious wake is harmless, a lost one is not).
constexpr int kChangesKept = 4096;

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

std::mutex g_hives_lock;
std::vector<Hive *> *g_hives = nullptr; // every hive used; never freed
Hive *g_current[2] = {nullptr, nullptr};
std::atomic<unsigned> g_timeout_ms{10000};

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

// Writers of a hive take turns. A writer waiting for the hive's write lock
// holds the turnstile (an OFD lock on the hive's ".lock" file), so the
// writer that just committed cannot take the write lock again before it:
// two busy writers alternate instead of one starving the other until its
// wait times out.
class Turnstile {
public:
  explicit Turnstile(const Hive &h) {
    fd_ = ::open((h.path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                 h.kind == HiveKind::kMachine ? 0644 : 0600);
    if (fd_ < 0)
      return; // no turnstile: the write lock alone still serialises writers
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    auto since = std::chrono::steady_clock::now();
    while (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
      if ((errno != EAGAIN && errno != EACCES && errno != EINTR) ||
          std::chrono::steady_clock::now() - since >= lock_timeout()) {
        error_ =
            errno == EAGAIN || errno == EACCES || errno == EINTR ? kErrorTimeout : error_from_errno(errno);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Turnstile() {
    if (fd_ >= 0)
      ::close(fd_); // releases the lock
  }
  Turnstile(const Turnstile &) = delete;
  Turnstile &operator=(const Turnstile &) = delete;
  std::uint32_t error() const { return error_; }

private:
  int fd_ = -1;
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

// A hive has our application id, our schema version and our tables.
bool is_hive(sqlite3 *db) {
  sqlite3_stmt *st = nullptr;
  const char *sql = "SELECT (SELECT application_id FROM pragma_application_id()),"
                    " (SELECT user_version FROM pragma_user_version()),"
                    " (SELECT count(*) FROM sqlite_schema WHERE type = 'table'"
                    "  AND name IN ('keys', 'vals', 'changes'))";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
    return false;
  bool ok = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == kApplicationId &&
            sqlite3_column_int(st, 1) == kSchemaVersion && sqlite3_column_int(st, 2) == 3;
  sqlite3_finalize(st);
  return ok;
}

// Makes a new hive file: the schema is written into a temporary file that
// is then linked into place, so no process ever sees a half-made hive and
// a hive another process made meanwhile is kept.
std::uint32_t create_hive(Hive &h) {
  bool machine = h.kind == HiveKind::kMachine;
  if (!make_folders(h.folder, machine ? 0755 : 0700))
    return get_last_error();
  std::string tmp = h.folder + "/." + hive_file_name(h.kind) + ".new-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0)
    return error_from_errno(errno);
  ::fchmod(fd, machine ? 0644 : 0600);
  ::close(fd);
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::uint32_t e = rc == SQLITE_OK ? exec_on(db, kSchema) : sql_error(rc);
  sqlite3_close_v2(db);
  if (e == 0 && ::link(tmp.c_str(), h.path.c_str()) != 0 && errno != EEXIST)
    e = error_from_errno(errno);
  ::unlink(tmp.c_str());
  int dir = ::open(h.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return e;
}

// An empty hive in memory stands for one that does not exist and cannot be
// made by this process: it reads as empty and refuses writes.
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
  h.writable = false;
  h.absent = true;
  return 0;
}

std::uint32_t open_hive(Hive &h) {
  struct stat st {};
  if (::stat(h.path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return error_from_errno(errno);
    std::uint32_t e = create_hive(h);
    if (e == kErrorAccessDenied || e == kErrorWriteProtect || e == kErrorFileNotFound ||
        e == kErrorPathNotFound)
      return open_absent(h);
    if (e != 0)
      return e;
  }
  if (::access(h.path.c_str(), R_OK) != 0)
    return kErrorAccessDenied;
  h.writable = ::access(h.path.c_str(), W_OK) == 0 && ::access(h.folder.c_str(), W_OK) == 0;
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(h.path.c_str(), &db, h.writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                           nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return rc == SQLITE_CANTOPEN ? kErrorBadDb : sql_error(rc);
  }
  configure(db);
  sqlite3_busy_handler(db, wait_for_lock, nullptr);
  if (!is_hive(db)) {
    sqlite3_close_v2(db);
    return kErrorBadDb;
  }
  h.db = db;
  h.pid = getpid();
  h.absent = false;
  return 0;
}

// Connections never cross a fork: the child drops the parent's and opens
// its own. The handlers hold every hive's lock over the fork, so no
// connection is in use while the child's copy is taken.
void lock_all_hives() {
  g_hives_lock.lock();
  if (g_hives != nullptr)
    for (Hive *h : *g_hives)
      h->lock.lock();
}

void unlock_all_hives() {
  if (g_hives != nullptr)
    for (Hive *h : *g_hives)
      h->lock.unlock();
  g_hives_lock.unlock();
}

void unlock_all_hives_in_child() {
  if (g_hives != nullptr) {
    for (Hive *h : *g_hives) {
      close_connection(*h);
      h->lock.unlock();
    }
  }
  g_hives_lock.unlock();
}

struct ForkHandlers {
  ForkHandlers() { pthread_atfork(lock_all_hives, unlock_all_hives, unlock_all_hives_in_child); }
};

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
  default:
    return kErrorRegistryIoFailed;
  }
}

Hive *current_hive(Root root) {
  static ForkHandlers handlers;
  HiveKind kind = root == Root::kCurrentUser ? HiveKind::kUser : HiveKind::kMachine;
  std::string folder = hive_folder(kind);
  std::string path = folder + "/" + hive_file_name(kind);
  Hive *old = nullptr;
  Hive *found = nullptr;
  {
    std::lock_guard<std::mutex> g(g_hives_lock);
    Hive *&current = g_current[static_cast<int>(kind)];
    if (current != nullptr && current->path == path)
      return current;
    if (g_hives == nullptr)
      g_hives = new std::vector<Hive *>;
    for (Hive *h : *g_hives)
      if (h->path == path)
        found = h;
    if (found == nullptr) {
      found = new Hive;
      found->kind = kind;
      found->path = path;
      found->folder = folder;
      g_hives->push_back(found);
    }
    old = current;
    current = found;
  }
  // A hive that is no longer current (the environment moved the registry)
  // gives its connection back; a handle still open on it reopens one.
  if (old != nullptr) {
    std::lock_guard<std::mutex> g(old->lock);
    close_connection(*old);
  }
  return found;
}

void for_each_hive(void (*fn)(Hive *)) {
  std::vector<Hive *> hives;
  {
    std::lock_guard<std::mutex> g(g_hives_lock);
    if (g_hives != nullptr)
      hives = *g_hives;
  }
  for (Hive *h : hives)
    fn(h);
}

unsigned lock_timeout_ms() { return g_timeout_ms.load(); }

Session::Session(Hive *hive) : guard_(hive->lock), hive_(hive) {
  if (hive->db != nullptr && (hive->pid != getpid() || hive->absent))
    close_connection(*hive); // a forked child, or a hive file that may exist now
  if (hive->db == nullptr)
    error_ = open_hive(*hive);
}

sqlite3_stmt *Session::statement(const char *sql) {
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
  Turnstile turn(*s.hive());
  error_ = turn.error();
  if (error_ == 0)
    error_ = s.exec(exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
  active_ = error_ == 0;
}

WriteTxn::~WriteTxn() {
  if (active_)
    s_.exec("ROLLBACK");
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

std::uint32_t WriteTxn::commit() {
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

} // namespace platform
