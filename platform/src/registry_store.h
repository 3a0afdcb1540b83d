// The registry's storage: hives as SQLite databases, one connection per hive
// and process (reopened after a fork, and when a new machine hive was
// published), statements, transactions and the walk from a key to its
// sub-keys. Internal to the platform library.
//
// The user hive is the user's own file (0600), changed in place under
// SQLite's locks and journal; a new one is written whole under a temporary
// name, its journal in memory, and linked into place. The machine hive is published read-only: a writer takes
// the lock in a folder only the hive's owner may enter, copies the hive
// there, applies its transaction to the copy, syncs it and renames it into
// place; readers open the published file immutable, so they take no lock
// and see a whole snapshot, and no reader can hold up a writer.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reg_text.h"
#include "tavro/platform/registry.h"

namespace platform {

namespace reg {

using regtext::Root;

enum class HiveKind { kMachine, kUser };

// One hive file, kept while the process uses it: while it is the current
// hive of its kind, or a handle or a watch refers to it. The connection is
// opened on first use and dropped (never closed) in a forked child.
struct Hive {
  HiveKind kind;
  std::string path;
  std::string folder;
  std::mutex lock; // guards everything below and every use of db
  sqlite3 *db = nullptr;
  int pid = 0;           // the process that opened db
  bool writable = false; // the process may write the hive (an absent one: may make it)
  bool absent = false;   // no file yet: an empty hive in memory, until the first write makes the file
  dev_t dev = 0;         // the file db reads (a machine hive's published file)
  ino_t ino = 0;
  std::unordered_map<const char *, sqlite3_stmt *> statements;
};

// A hive in use; the last reference lets it go. No hive's lock may be held
// where a reference can be the last one dropped.
using HivePtr = std::shared_ptr<Hive>;

// The hive that holds a root now (TAVRO_REGISTRY_DIR and the environment
// are read on every call). Takes no hive's lock: an operation that needs
// two hives looks both up before it opens a session on either.
HivePtr current_hive(Root root);

// The first key id of each root in its hive.
constexpr std::int64_t root_id(Root root) { return root == Root::kClassesRoot ? 2 : 1; }

// Why the hive's file is refused for its owner ("<file> belongs to another
// user", which every call on the hive reports as 5); "" when it is not (no
// such file, not a regular file, or a trusted owner's).
std::string owner_refusal(const Hive &hive);

// Maps an SQLite result code to a system error number. Called right after
// the call that gave rc: an I/O error whose failed system call was a write
// past the process's file-size limit gives 223, as a full disk gives 112.
std::uint32_t sql_error(int rc);

// A cached statement, reset when the object goes.
class Stmt {
public:
  explicit Stmt(sqlite3_stmt *s) : s_(s) {}
  ~Stmt() {
    if (s_ != nullptr) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Stmt(const Stmt &) = delete;
  Stmt &operator=(const Stmt &) = delete;

  bool ok() const { return s_ != nullptr; }
  Stmt &bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt &bind_blob(int i, std::string_view v) {
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt &bind_text(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int step() { return sqlite3_step(s_); }
  std::int64_t integer(int i) { return sqlite3_column_int64(s_, i); }
  std::string_view blob(int i) {
    const void *p = sqlite3_column_blob(s_, i);
    int n = sqlite3_column_bytes(s_, i);
    return p == nullptr ? std::string_view() : std::string_view(static_cast<const char *>(p), n);
  }

private:
  sqlite3_stmt *s_;
};

// Exclusive use of a hive's connection for one operation, opening it when
// needed (a missing hive file reads as an empty hive and is not made). The
// caller holds a reference to the hive while the session lives. error() is
// the hive's fault (1009 no hive, 5 unreadable or another user's ...).
class Session {
public:
  explicit Session(Hive *hive);
  explicit Session(const HivePtr &hive) : Session(hive.get()) {}
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  std::uint32_t error() const { return error_; }
  bool writable() const { return hive_->writable; }
  Hive *hive() const { return hive_; }
  sqlite3 *db() const { return hive_->db; }
  // A cached statement; its ok() is false when it cannot be prepared.
  sqlite3_stmt *statement(const char *sql);
  // Runs a statement without results; the system error number.
  std::uint32_t exec(const char *sql);

private:
  std::unique_lock<std::mutex> guard_;
  Hive *hive_;
  std::uint32_t error_ = 0;
};

// A read snapshot: one shared lock for a series of reads.
class ReadTxn {
public:
  explicit ReadTxn(Session &s);
  ~ReadTxn();
  std::uint32_t error() const { return error_; }

private:
  Session &s_;
  std::uint32_t error_;
};

class Publisher;

// One write transaction. Changes are noted for the watches (each key and
// kind once); commit() writes them and commits (for the machine hive:
// publishes the new hive), anything else rolls back. During a machine
// hive's transaction the session's connection is the writer's copy.
// commit() is prepare() and then publish(): prepare() commits, for the
// machine hive into the writer's copy only, which nobody sees until
// publish() renames it into place (still holding the writers' lock); a
// prepared copy that is never published is dropped with the object.
class WriteTxn {
public:
  WriteTxn(Session &s, bool exclusive = false);
  ~WriteTxn();
  std::uint32_t error() const { return error_; }
  std::uint32_t note(std::int64_t key, std::uint32_t kind);
  std::uint32_t commit();
  std::uint32_t prepare();
  std::uint32_t publish();

private:
  Session &s_;
  std::uint32_t error_;
  bool active_;
  std::unordered_set<std::int64_t> noted_[2];
  std::unique_ptr<Publisher> publisher_; // the machine hive's writer, while it writes
};

// Where a key lies: its id, whether it is HKLM\Software in the native view
// (below which the 32-bit view redirects), and its path below the root.
struct Place {
  std::int64_t id = 0;
  bool software = false;
  std::u16string path;
};

// Follows the names below base; with txn, creates the missing keys (created
// tells whether any was). kKeyWow64_32Key in view redirects HKLM\Software.
std::uint32_t walk(Session &s, Root root, const Place &base, const std::vector<std::u16string_view> &names,
                   std::uint32_t view, WriteTxn *txn, Place &out, bool *created);

// 0 when the key exists, else 1018.
std::uint32_t key_exists(Session &s, std::int64_t id);

// Reads a value by folded name: 0 with type and data, 2 when missing.
std::uint32_t read_value(Session &s, std::int64_t key, std::string_view fold, std::uint32_t &type,
                         std::string &data);

// Creates or replaces a value inside txn.
std::uint32_t write_value(Session &s, WriteTxn &txn, std::int64_t key, std::u16string_view name,
                          std::uint32_t type, std::string_view data);

// Deletes a key and everything below it inside txn.
std::uint32_t delete_subtree(Session &s, WriteTxn &txn, std::int64_t key, std::int64_t parent);

// The sub-keys (id, stored name) of a key in folded-name order.
std::uint32_t list_subkeys(Session &s, std::int64_t key,
                           std::vector<std::pair<std::int64_t, std::u16string>> &out);

// The values of a key in creation order.
struct StoredValue {
  std::u16string name;
  std::uint32_t type;
  std::string data;
};
std::uint32_t list_values(Session &s, std::int64_t key, std::vector<StoredValue> &out);

// Lock waits of every connection, in milliseconds.
unsigned lock_timeout_ms();

} // namespace reg

// An open key handle.
struct RegKey {
  static constexpr std::uint32_t kTag = 0x52474B59u; // live handles carry it
  std::uint32_t tag = kTag;
  reg::HivePtr hive;
  reg::Root root = reg::Root::kLocalMachine;
  std::uint32_t access = 0;
  reg::Place place;
};

namespace reg {

// The handle an operation works on: key itself, or for a predefined root a
// handle made in holder for the hive that holds the root now. 6 for a null
// or closed handle.
std::uint32_t resolve_handle(RegKey *key, RegKey &holder, RegKey *&out);

} // namespace reg
} // namespace platform
