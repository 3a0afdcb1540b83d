// The registry's functions: keys, values, enumeration, export and import.
#include "tavro/platform/registry.h"

#include <cstring>
#include <new>
#include <optional>

#include "registry_handles.h"
#include "registry_store.h"
#include "registry_watch.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/text.h"

namespace platform {

using reg::Place;
using reg::Root;
using reg::Session;
using reg::Stmt;
using reg::WriteTxn;

namespace {

// Rights that change the hive: refused on a hive the process may not write.
constexpr std::uint32_t kWriteRights =
    kKeySetValue | kKeyCreateSubKey | 0x20 | kKeyDelete | 0x40000 | 0x80000;
// Both view flags together: resolve_subkey and reg_import refuse a request that sets both, and
// handle_view keeps only these bits of a handle's access.
constexpr std::uint32_t kBothViews = kKeyWow64_32Key | kKeyWow64_64Key;

// The handle an operation works on: the caller's, or one made for a root.
struct Target {
  // Holds the handle made when the caller names a root, so key may point into this Target; the
  // Target must stay in place while key is in use.
  RegKey root_key;
  // The handle that hive, root, place and access are read through; callers use it only after
  // resolve returned 0.
  RegKey *key = nullptr;
};

// Fills t through reg::resolve_handle; a nonzero result ends the operation before t.key is
// touched.
std::uint32_t resolve(RegKey *key, Target &t) { return reg::resolve_handle(key, t.root_key, t.key); }

// The common start of an operation on a key: the handle, the right it
// needs (0 for none) and a session on its hive.
std::uint32_t start(RegKey *key, std::uint32_t right, Target &t, std::optional<Session> &s) {
  std::uint32_t e = resolve(key, t);
  if (e != 0)
    return e;
  // Every bit of right must be granted; a right of 0 always passes. Export asks for kKeyQueryValue
  // and kKeyEnumerateSubKeys together, so a handle with only one of them is refused.
  if ((t.key->access & right) != right)
    return kErrorAccessDenied;
  // The session is engaged even when it failed; callers dereference s only after this returned 0.
  s.emplace(t.key->hive);
  return s->error();
}

// The row an enumeration asked for; 259 past the end, 1018 when the key is
// gone.
std::uint32_t enumerated_row(Session &s, Stmt &q, std::int64_t key) {
  // The query holds at most one row (LIMIT 1 OFFSET index), so one step decides.
  int rc = q.step();
  if (rc == SQLITE_ROW)
    return 0;
  if (rc != SQLITE_DONE)
    return reg::sql_error(rc);
  // An empty result means either an index past the end or a key deleted under the handle;
  // key_exists tells them apart, and its error wins.
  std::uint32_t e = reg::key_exists(s, key);
  return e != 0 ? e : kErrorNoMoreItems;
}

// Runs a public entry's body: what it throws is a failed allocation.
template <class Body> std::uint32_t guarded(Body &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
}

// The predefined roots are compared by pointer; reg_close_key returns 0 for them without freeing
// anything.
bool is_predefined(const RegKey *key) {
  return key == kHkeyClassesRoot || key == kHkeyCurrentUser || key == kHkeyLocalMachine;
}

// The view of a handle, for the calls that take none.
std::uint32_t handle_view(const RegKey *key) {
  // Gives 0 for a root, a null pointer or a pointer whose tag does not match; otherwise only the
  // view bits of the handle's access. reg_delete_tree takes its view from here.
  return is_predefined(key) || key == nullptr || key->tag != RegKey::kTag ? 0 : key->access & kBothViews;
}

// The three types whose data is stored as UTF-16LE text and converted for the narrow entries.
bool is_string_type(std::uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Narrow data: the string types as UTF-8, everything else unchanged.
std::string narrow_data(std::uint32_t type, const std::string &data) {
  // Stored bytes become units (an odd last byte is dropped) and then UTF-8; other types come back
  // as stored.
  return is_string_type(type) ? utf16_to_utf8(regtext::utf16le_units(data)) : data;
}

// The narrow set's counterpart: a kRegSz of "ab" with size 2 becomes 4 stored bytes. Exactly size
// bytes are taken; no terminator is required or added.
std::string wide_data(std::uint32_t type, const void *data, std::uint32_t size) {
  std::string_view bytes(static_cast<const char *>(data), size);
  return is_string_type(type) ? regtext::utf16le_bytes(utf8_to_utf16(bytes)) : std::string(bytes);
}

// A null name becomes an empty name, here and in name_view.
std::u16string wide_name(const char *name) {
  return name != nullptr ? utf8_to_utf16(name) : std::u16string();
}
std::u16string_view name_view(const char16_t *name) {
  return name != nullptr ? std::u16string_view(name) : std::u16string_view();
}

// Copies data out as the query functions do.
std::uint32_t deliver(std::uint32_t t, const std::string &bytes, std::uint32_t *type, void *data,
                      std::uint32_t *size) {
  // The type is written even when no size is given.
  if (type != nullptr)
    *type = t;
  // Without a size nothing is copied and the call succeeds.
  if (size == nullptr)
    return 0;
  auto n = static_cast<std::uint32_t>(bytes.size());
  // A short buffer gets the needed count and kErrorMoreData and no bytes: *size 4 with 10 bytes
  // stored leaves *size 10. A null data pointer only reports the size.
  if (data != nullptr && *size < n) {
    *size = n;
    return kErrorMoreData;
  }
  if (data != nullptr)
    std::memcpy(data, bytes.data(), n);
  *size = n;
  return 0;
}

// Copies a name out: the buffer holds size units with the terminator.
template <class Char>
std::uint32_t deliver_name(std::basic_string_view<Char> name, Char *out, std::uint32_t *size) {
  // Unlike value data, a name always needs both a buffer and its size.
  if (out == nullptr || size == nullptr)
    return kErrorInvalidParameter;
  // The needed count includes the terminator, while success reports the length without it: for
  // "Run", *size 3 gives *size 4 and kErrorMoreData; *size 4 copies "Run" and a terminator and
  // sets *size 3.
  auto needed = static_cast<std::uint32_t>(name.size() + 1);
  if (*size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  *size = static_cast<std::uint32_t>(name.size());
  return 0;
}

// The handle below which subkey lies, and subkey's names; both views at
// once and bad names are refused.
std::uint32_t resolve_subkey(RegKey *parent, std::u16string_view subkey, std::uint32_t access, Target &t,
                             std::vector<std::u16string_view> &names) {
  // The view check comes first, so a request for both views fails even on a bad handle.
  if ((access & kBothViews) == kBothViews)
    return kErrorInvalidParameter;
  std::uint32_t e = resolve(parent, t);
  // The path is split only after the handle resolved, so resolve's error takes precedence over a
  // bad name.
  if (e == 0 && !regtext::split_key_path(subkey, names))
    e = kErrorInvalidParameter;
  return e;
}

std::uint32_t open_or_create(RegKey *parent, std::u16string_view subkey, std::uint32_t access, RegKey **out,
                             bool create, std::uint32_t *disposition) {
  // out is checked before anything else and then cleared, so every failure leaves it null.
  if (out == nullptr)
    return kErrorInvalidParameter;
  *out = nullptr;
  Target t;
  std::vector<std::u16string_view> names;
  std::uint32_t e = resolve_subkey(parent, subkey, access, t, names);
  if (e != 0)
    return e;
  Session s(t.key->hive);
  if (s.error() != 0)
    return s.error();
  // Asking for any right that changes the hive is refused on a hive the process may not write,
  // even when only opening.
  if ((access & kWriteRights) != 0 && !s.writable())
    return kErrorAccessDenied;
  Place place;
  {
    // One shared lock for the whole walk, not one per key on the path.
    reg::ReadTxn snapshot(s);
    // The walk below runs read-only (no transaction), so a missing name ends it with
    // kErrorFileNotFound instead of creating the key.
    e = snapshot.error();
    if (e == 0)
      e = reg::walk(s, t.key->root, t.key->place, names, access, nullptr, place, nullptr);
  }
  bool created = false;
  // Only a missing key leads to creation; it needs kKeyCreateSubKey on the parent's handle and a
  // writable hive.
  if (e == kErrorFileNotFound && create) {
    if ((t.key->access & kKeyCreateSubKey) == 0 || !s.writable())
      return kErrorAccessDenied;
    // The walk is repeated from the start under the write lock, since the read snapshot was
    // already released; created tells whether the walk made a key.
    WriteTxn txn(s);
    e = txn.error();
    if (e == 0)
      e = reg::walk(s, t.key->root, t.key->place, names, access, &txn, place, &created);
    if (e == 0)
      e = txn.commit();
  }
  if (e != 0)
    return e;
  // nothrow so that a failed allocation returns an error; the new handle takes hive and root from
  // the parent, the place from the walk and the access as requested.
  auto *key = new (std::nothrow) RegKey;
  if (key == nullptr)
    return kErrorNotEnoughMemory;
  key->hive = t.key->hive;
  key->root = t.key->root;
  key->access = access;
  key->place = std::move(place);
  *out = key;
  // Reached only on success; an open leaves created false, so it reports kRegOpenedExistingKey.
  if (disposition != nullptr)
    *disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
  return 0;
}

std::uint32_t query_value(RegKey *key, std::u16string_view name, std::uint32_t &type, std::string &data,
                          bool has_size, bool has_data) {
  // A data buffer without a size has nowhere to report its length.
  if (has_data && !has_size)
    return kErrorInvalidParameter;
  Target t;
  std::optional<Session> s;
  std::uint32_t e = start(key, kKeyQueryValue, t, s);
  // The value is looked up by its folded name, so names match regardless of case.
  return e != 0 ? e : reg::read_value(*s, t.key->place.id, regtext::fold_name(name), type, data);
}

std::uint32_t set_value(RegKey *key, std::u16string_view name, std::uint32_t type, const std::string &data) {
  // The limit counts UTF-16 units and is checked before the handle is resolved.
  if (name.size() > regtext::kMaxValueName)
    return kErrorInvalidParameter;
  Target t;
  std::optional<Session> s;
  std::uint32_t e = start(key, kKeySetValue, t, s);
  if (e != 0)
    return e;
  if (!s->writable())
    return kErrorAccessDenied;
  // The write is committed only when it succeeded; otherwise the transaction is dropped without
  // commit.
  WriteTxn txn(*s);
  e = txn.error();
  if (e == 0)
    e = reg::write_value(*s, txn, t.key->place.id, name, type, data);
  return e != 0 ? e : txn.commit();
}

std::uint32_t delete_value(RegKey *key, std::u16string_view name) {
  Target t;
  std::optional<Session> session;
  std::uint32_t e = start(key, kKeySetValue, t, session);
  if (e != 0)
    return e;
  Session &s = *session;
  if (!s.writable())
    return kErrorAccessDenied;
  WriteTxn txn(s);
  if (txn.error() != 0)
    return txn.error();
  {
    // Matches by folded name, so any case of the name deletes the value.
    Stmt q(s.statement("DELETE FROM vals WHERE key = ?1 AND fold = ?2"));
    q.bind(1, t.key->place.id).bind_blob(2, regtext::fold_name(name));
    e = reg::sql_error(q.step());
  }
  // No row deleted means the key is gone (key_exists reports that) or it has no such value,
  // kErrorFileNotFound.
  if (e == 0 && sqlite3_changes(s.db()) == 0) {
    e = reg::key_exists(s, t.key->place.id);
    return e != 0 ? e : kErrorFileNotFound;
  }
  // A change note is made only when a value was actually removed.
  if (e == 0)
    e = txn.note(t.key->place.id, kRegNotifyChangeLastSet);
  return e != 0 ? e : txn.commit();
}

std::uint32_t parent_of(Session &s, std::int64_t id, std::int64_t &parent) {
  Stmt q(s.statement("SELECT parent FROM keys WHERE id = ?1"));
  q.bind(1, id);
  int rc = q.step();
  // No row means the key was deleted under the handle.
  if (rc != SQLITE_ROW)
    return rc == SQLITE_DONE ? kErrorKeyDeleted : reg::sql_error(rc);
  parent = q.integer(0);
  return 0;
}

bool has_subkeys(Session &s, std::int64_t id) {
  Stmt q(s.statement("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
  q.bind(1, id);
  // LIMIT 1 stops at the first child found.
  return q.step() == SQLITE_ROW;
}

// Only a root's place has an empty path.
bool is_root_id(const Place &p) { return p.path.empty(); }

// Deletes subkey below key: the whole tree, or only a key without sub-keys.
std::uint32_t delete_key(RegKey *key, std::u16string_view subkey, std::uint32_t view, bool tree) {
  Target t;
  std::vector<std::u16string_view> names;
  // The view is passed as access, so the both-views check applies here too.
  std::uint32_t e = resolve_subkey(key, subkey, view, t, names);
  if (e != 0)
    return e;
  Session s(t.key->hive);
  if (s.error() != 0)
    return s.error();
  if (!s.writable())
    return kErrorAccessDenied;
  WriteTxn txn(s);
  if (txn.error() != 0)
    return txn.error();
  Place place;
  // No transaction is passed, so a missing key is reported, never created.
  e = reg::walk(s, t.key->root, t.key->place, names, view, nullptr, place, nullptr);
  if (e != 0)
    return e;
  // An empty subkey with tree set clears the handle's own key and needs kKeySetValue on the
  // handle.
  if (tree && names.empty()) {
    // Empties the key itself: its sub-keys and values go, the key stays.
    if ((t.key->access & kKeySetValue) == 0)
      return kErrorAccessDenied;
    std::vector<std::pair<std::int64_t, std::u16string>> children;
    e = reg::list_subkeys(s, place.id, children);
    // Each direct child's subtree is deleted in turn; the first error stops the loop.
    for (std::size_t i = 0; e == 0 && i < children.size(); ++i)
      e = reg::delete_subtree(s, txn, children[i].first, place.id);
    if (e == 0) {
      Stmt q(s.statement("DELETE FROM vals WHERE key = ?1"));
      q.bind(1, place.id);
      e = reg::sql_error(q.step());
    }
    // sqlite3_changes refers to the last statement, the values DELETE, so this note is made only
    // when values were removed.
    if (e == 0 && sqlite3_changes(s.db()) > 0)
      e = txn.note(place.id, kRegNotifyChangeLastSet);
    return e != 0 ? e : txn.commit();
  }
  // A root is never deleted, and a plain delete refuses a key that still has sub-keys; both give
  // kErrorAccessDenied.
  if (is_root_id(place) || (!tree && has_subkeys(s, place.id)))
    return kErrorAccessDenied;
  std::int64_t parent = 0;
  // delete_subtree needs the parent id, read fresh from the keys table.
  e = parent_of(s, place.id, parent);
  if (e == 0)
    e = reg::delete_subtree(s, txn, place.id, parent);
  return e != 0 ? e : txn.commit();
}

// Runs an enumeration query on the key opened with access (?1 bound to the
// key, ?2 to index) and hands its row to read; the enumeration's error when
// there is no such row.
template <class Read>
std::uint32_t enumerate_row(RegKey *key, std::uint32_t access, const char *sql, std::uint32_t index,
                            Read &&read) {
  Target t;
  std::optional<Session> s;
  std::uint32_t e = start(key, access, t, s);
  if (e != 0)
    return e;
  Stmt q(s->statement(sql));
  q.bind(1, t.key->place.id).bind(2, index);
  // Each call re-runs the query, so index i is the i-th row in the hive's current state.
  e = enumerated_row(*s, q, t.key->place.id);
  return e != 0 ? e : read(q);
}

// A stored name given to the caller in its width.
template <class Char>
std::uint32_t deliver_stored_name(const std::u16string &stored, Char *name, std::uint32_t *name_size) {
  // Narrow callers get UTF-8, so the sizes they see count UTF-8 bytes; the converted temporary
  // lives until deliver_name returns.
  if constexpr (sizeof(Char) == 1)
    return deliver_name(std::string_view(utf16_to_utf8(stored)), name, name_size);
  else
    return deliver_name(std::u16string_view(stored), name, name_size);
}

template <class Char>
std::uint32_t enum_key(RegKey *key, std::uint32_t index, Char *name, std::uint32_t *name_size) {
  // Name and size are checked before the handle, so they fail even for a bad key.
  if (name == nullptr || name_size == nullptr)
    return kErrorInvalidParameter;
  // Ordering by fold makes the index follow names compared regardless of case.
  return enumerate_row(
      key, kKeyEnumerateSubKeys, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2",
      index,
      [&](Stmt &q) { return deliver_stored_name(regtext::utf16le_units(q.blob(0)), name, name_size); });
}

template <class Char>
std::uint32_t enum_value(RegKey *key, std::uint32_t index, Char *name, std::uint32_t *name_size,
                         std::uint32_t *type, void *data, std::uint32_t *data_size) {
  if (name == nullptr || name_size == nullptr || (data != nullptr && data_size == nullptr))
    return kErrorInvalidParameter;
  // Values are ordered by row id, not by name.
  return enumerate_row(
      key, kKeyQueryValue, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
      index, [&](Stmt &q) {
        auto value_type = static_cast<std::uint32_t>(q.integer(1));
        std::string bytes(q.blob(2));
        if constexpr (sizeof(Char) == 1)
          bytes = narrow_data(value_type, bytes);
        // The name is delivered first; a short name buffer fails before any data is copied.
        std::uint32_t e = deliver_stored_name(regtext::utf16le_units(q.blob(0)), name, name_size);
        return e != 0 ? e : deliver(value_type, bytes, type, data, data_size);
      });
}

// Writes one key and, when recursive, everything below it, in one snapshot.
std::uint32_t export_key(RegKey *key, bool recursive, std::string &out) {
  Target t;
  std::optional<Session> session;
  std::uint32_t e = start(key, kKeyQueryValue | kKeyEnumerateSubKeys, t, session);
  if (e != 0)
    return e;
  Session &s = *session;
  // One read snapshot covers the whole walk, so the text reflects a single state of the hive.
  reg::ReadTxn snapshot(s);
  if (snapshot.error() != 0)
    return snapshot.error();
  // A handle whose key was deleted fails here before anything is written.
  e = reg::key_exists(s, t.key->place.id);
  // A depth-first stack of ids and paths relative to the root, starting at the handle's key.
  std::vector<std::pair<std::int64_t, std::u16string>> stack{{t.key->place.id, t.key->place.path}};
  std::string text;
  while (e == 0 && !stack.empty()) {
    auto [id, path] = std::move(stack.back());
    stack.pop_back();
    // Each key gives its header line, its value lines and a blank line.
    regtext::format_key(t.key->root, path, text);
    std::vector<reg::StoredValue> values;
    e = reg::list_values(s, id, values);
    for (const reg::StoredValue &v : values)
      regtext::format_value(v.name, v.type, v.data, text);
    text.push_back('\n');
    std::vector<std::pair<std::int64_t, std::u16string>> children;
    if (e == 0)
      e = reg::list_subkeys(s, id, children);
    // Below a root, whose path is empty, child paths get no leading backslash.
    std::u16string prefix = path.empty() ? path : path + u"\\";
    // Without recursion the children appear as header lines only, with no values, and the walk
    // ends after the first key.
    if (!recursive) {
      for (const auto &child : children)
        regtext::format_key(t.key->root, prefix + child.second, text);
      break;
    }
    // Children are pushed in reverse so they pop in listed order: A, B, C are pushed as C, B, A
    // and A is written next, with its whole subtree before B.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.emplace_back(it->first, prefix + it->second);
  }
  // The text joins out only when the whole export succeeded.
  if (e == 0)
    out += text;
  return e;
}

} // namespace

std::uint32_t reg_open_key(RegKey *parent, const char16_t *subkey, std::uint32_t access,
                           RegKey **out) noexcept {
  // Wide names are used in place; the narrow overloads convert theirs to UTF-16 first.
  return guarded([&] { return open_or_create(parent, name_view(subkey), access, out, false, nullptr); });
}

std::uint32_t reg_open_key(RegKey *parent, const char *subkey, std::uint32_t access, RegKey **out) noexcept {
  return guarded([&] { return open_or_create(parent, wide_name(subkey), access, out, false, nullptr); });
}

std::uint32_t reg_create_key(RegKey *parent, const char16_t *subkey, std::uint32_t access, RegKey **out,
                             std::uint32_t *disposition) noexcept {
  return guarded([&] { return open_or_create(parent, name_view(subkey), access, out, true, disposition); });
}

std::uint32_t reg_create_key(RegKey *parent, const char *subkey, std::uint32_t access, RegKey **out,
                             std::uint32_t *disposition) noexcept {
  return guarded([&] { return open_or_create(parent, wide_name(subkey), access, out, true, disposition); });
}

std::uint32_t reg_close_key(RegKey *key) noexcept {
  if (is_predefined(key))
    return 0;
  if (key == nullptr || key->tag != RegKey::kTag)
    return kErrorInvalidHandle;
  // The handle's watch and stored value state are dropped before it is freed.
  reg::watch_handle_closed(key);
  reg::forget_handle_value(key);
  key->tag = 0;
  delete key;
  return 0;
}

std::uint32_t reg_query_value(RegKey *key, const char16_t *name, std::uint32_t *type, void *data,
                              std::uint32_t *size) noexcept {
  return guarded([&]() -> std::uint32_t {
    std::uint32_t t = 0;
    std::string bytes;
    std::uint32_t e = query_value(key, name_view(name), t, bytes, size != nullptr, data != nullptr);
    return e != 0 ? e : deliver(t, bytes, type, data, size);
  });
}

std::uint32_t reg_query_value(RegKey *key, const char *name, std::uint32_t *type, void *data,
                              std::uint32_t *size) noexcept {
  return guarded([&]() -> std::uint32_t {
    std::uint32_t t = 0;
    std::string bytes;
    std::uint32_t e = query_value(key, wide_name(name), t, bytes, size != nullptr, data != nullptr);
    // The narrow query converts string data, so the size reported is the UTF-8 length, not the
    // stored one.
    return e != 0 ? e : deliver(t, narrow_data(t, bytes), type, data, size);
  });
}

std::uint32_t reg_set_value(RegKey *key, const char16_t *name, std::uint32_t type, const void *data,
                            std::uint32_t size) noexcept {
  // Null data is accepted only with size 0, which stores empty data.
  if (data == nullptr && size != 0)
    return kErrorInvalidParameter;
  return guarded([&] {
    return set_value(key, name_view(name), type, std::string(static_cast<const char *>(data), size));
  });
}

std::uint32_t reg_set_value(RegKey *key, const char *name, std::uint32_t type, const void *data,
                            std::uint32_t size) noexcept {
  if (data == nullptr && size != 0)
    return kErrorInvalidParameter;
  // The narrow set converts string data from UTF-8, so size counts the caller's UTF-8 bytes.
  return guarded([&] { return set_value(key, wide_name(name), type, wide_data(type, data, size)); });
}

std::uint32_t reg_delete_value(RegKey *key, const char16_t *name) noexcept {
  return guarded([&] { return delete_value(key, name_view(name)); });
}

std::uint32_t reg_delete_value(RegKey *key, const char *name) noexcept {
  return guarded([&] { return delete_value(key, wide_name(name)); });
}

std::uint32_t reg_delete_key(RegKey *parent, const char16_t *subkey, std::uint32_t view) noexcept {
  return guarded([&] { return delete_key(parent, name_view(subkey), view, false); });
}

std::uint32_t reg_delete_key(RegKey *parent, const char *subkey, std::uint32_t view) noexcept {
  // A plain delete takes the caller's view; reg_delete_tree takes the handle's own.
  return guarded([&] { return delete_key(parent, wide_name(subkey), view, false); });
}

std::uint32_t reg_delete_tree(RegKey *key, const char16_t *subkey) noexcept {
  return guarded([&] { return delete_key(key, name_view(subkey), handle_view(key), true); });
}

std::uint32_t reg_delete_tree(RegKey *key, const char *subkey) noexcept {
  return guarded([&] { return delete_key(key, wide_name(subkey), handle_view(key), true); });
}

std::uint32_t reg_enum_key(RegKey *key, std::uint32_t index, char16_t *name,
                           std::uint32_t *name_size) noexcept {
  return guarded([&] { return enum_key(key, index, name, name_size); });
}

std::uint32_t reg_enum_key(RegKey *key, std::uint32_t index, char *name, std::uint32_t *name_size) noexcept {
  return guarded([&] { return enum_key(key, index, name, name_size); });
}

std::uint32_t reg_enum_value(RegKey *key, std::uint32_t index, char16_t *name, std::uint32_t *name_size,
                             std::uint32_t *type, void *data, std::uint32_t *data_size) noexcept {
  return guarded([&] { return enum_value(key, index, name, name_size, type, data, data_size); });
}

std::uint32_t reg_enum_value(RegKey *key, std::uint32_t index, char *name, std::uint32_t *name_size,
                             std::uint32_t *type, void *data, std::uint32_t *data_size) noexcept {
  return guarded([&] { return enum_value(key, index, name, name_size, type, data, data_size); });
}

std::uint32_t reg_query_info_key(RegKey *key, std::uint32_t *subkeys, std::uint32_t *values) noexcept {
  return guarded([&]() -> std::uint32_t {
    Target t;
    std::optional<Session> s;
    std::uint32_t e = start(key, kKeyQueryValue, t, s);
    if (e != 0)
      return e;
    // One statement gives the sub-key count, the value count and whether the key still exists.
    Stmt q(s->statement(
        "SELECT (SELECT count(*) FROM keys WHERE parent = ?1),"
        " (SELECT count(*) FROM vals WHERE key = ?1), EXISTS(SELECT 1 FROM keys WHERE id = ?1)"));
    q.bind(1, t.key->place.id);
    int rc = q.step();
    if (rc != SQLITE_ROW)
      return reg::sql_error(rc);
    // A deleted key gives kErrorKeyDeleted rather than counts of zero.
    if (q.integer(2) == 0)
      return kErrorKeyDeleted;
    if (subkeys != nullptr)
      *subkeys = static_cast<std::uint32_t>(q.integer(0));
    if (values != nullptr)
      *values = static_cast<std::uint32_t>(q.integer(1));
    return 0;
  });
}

std::uint32_t reg_export(RegKey *key, bool recursive, std::string &out) noexcept {
  return guarded([&]() -> std::uint32_t {
    if (key != nullptr)
      return export_key(key, recursive, out);
    // With no handle, each root is exported whole in turn; an error stops the loop but keeps the
    // roots already appended to out.
    for (RegKey *root : {kHkeyClassesRoot, kHkeyCurrentUser, kHkeyLocalMachine}) {
      std::uint32_t e = export_key(root, true, out);
      if (e != 0)
        return e;
    }
    return 0;
  });
}

const char kRegTextHeader[] = "TAVRO Registry 1";

std::string reg_value_text(std::u16string_view name, std::uint32_t type, const void *data,
                           std::uint32_t size) {
  std::string out;
  // Formats one value line from size bytes of data.
  regtext::format_value(name, type, std::string_view(static_cast<const char *>(data), size), out);
  return out;
}

std::string reg_hive_owner_refusal(RegKey *key) {
  RegKey holder;
  RegKey *target = nullptr;
  // A handle that does not resolve gives an empty string.
  if (reg::resolve_handle(key, holder, target) != 0)
    return {};
  return reg::owner_refusal(*target->hive);
}

namespace {

// Why a hive cannot take an import, as one phrase: its file's owner when
// the registry refused it for that, else the error's own text.
std::string hive_fault(const char *hive_name, const reg::Hive &hive, std::uint32_t e) {
  // Only kErrorAccessDenied consults the owner; when that yields nothing, the error's own text
  // follows the hive's name, as in "the user hive: " and the reason.
  std::string why = e == kErrorAccessDenied ? reg::owner_refusal(hive) : std::string();
  return std::string(hive_name) + ": " + (why.empty() ? system_error_reason(e) : why);
}

} // namespace

std::uint32_t reg_import(std::string_view text, std::uint32_t view, RegTextError *error) noexcept {
  return guarded([&]() -> std::uint32_t {
    RegTextError local;
    // With no error given, faults go to a local that is discarded.
    RegTextError &err = error != nullptr ? *error : local;
    // Cleared first so that a success reports no line or message.
    err = RegTextError{};
    std::vector<regtext::Key> keys;
    if ((view & kBothViews) == kBothViews)
      return kErrorInvalidParameter;
    // A text that does not parse changes nothing; parse has filled err.
    if (!regtext::parse(text, keys, err))
      return kErrorInvalidParameter;
    // The machine hive (HKLM, HKCR) and the user hive, each locked for the
    // whole import; both are held until both commit. Both are looked up
    // before either is locked, and the machine hive is locked first, as the
    // fork handlers do.
    bool need[2] = {false, false};
    // Every root but the current user (HKLM and HKCR) goes to the machine hive, index 0.
    for (const auto &k : keys)
      need[k.root == Root::kCurrentUser ? 1 : 0] = true;
    const Root hive_roots[2] = {Root::kLocalMachine, Root::kCurrentUser};
    const char *const hive_names[2] = {"the machine hive", "the user hive"};
    reg::HivePtr hives[2];
    // Both hives are looked up before any session opens, as the comment above requires.
    for (int i = 0; i < 2; ++i)
      if (need[i])
        hives[i] = reg::current_hive(hive_roots[i]);
    std::optional<Session> sessions[2];
    std::optional<WriteTxn> txns[2];
    for (int i = 0; i < 2; ++i) {
      if (!need[i])
        continue;
      sessions[i].emplace(hives[i]);
      std::uint32_t e = sessions[i]->error();
      if (e == 0 && !sessions[i]->writable())
        e = kErrorAccessDenied;
      if (e == 0) {
        // The second argument is true only when both hives take part in the import.
        txns[i].emplace(*sessions[i], need[0] && need[1]);
        e = txns[i]->error();
      }
      // A hive that cannot be opened or locked ends the import; transactions already begun are
      // dropped uncommitted as the function returns.
      if (e != 0) {
        err.message = hive_fault(hive_names[i], *hives[i], e);
        return e;
      }
    }
    for (const auto &k : keys) {
      int i = k.root == Root::kCurrentUser ? 1 : 0;
      Session &s = *sessions[i];
      // Keys are applied in text order; a walk given a transaction creates every missing key on
      // the path.
      std::vector<std::u16string_view> names(k.names.begin(), k.names.end());
      Place root_place;
      // The walk starts from the root's place, of which only the id is set.
      root_place.id = reg::root_id(k.root);
      Place place;
      std::uint32_t e = reg::walk(s, k.root, root_place, names, view, &*txns[i], place, nullptr);
      for (std::size_t v = 0; e == 0 && v < k.values.size(); ++v)
        e = reg::write_value(s, *txns[i], place.id, k.values[v].name, k.values[v].type, k.values[v].data);
      // The failing key's line is reported; everything written so far is dropped uncommitted.
      if (e != 0) {
        err.line = k.line;
        err.message = system_error_reason(e);
        return e;
      }
    }
    // The machine hive's new file is made before the user hive commits, and
    // published only after it: a user hive that fails to commit leaves the
    // machine hive as it was too.
    const struct {
      int hive;
      std::uint32_t (WriteTxn::*run)();
    } steps[] = {{0, &WriteTxn::prepare}, {1, &WriteTxn::commit}, {0, &WriteTxn::publish}};
    for (const auto &step : steps) {
      // A hive the text did not use is skipped; a machine-only import runs prepare and then
      // publish.
      if (!txns[step.hive])
        continue;
      // Calls the step's member function on that hive's transaction.
      std::uint32_t e = (*txns[step.hive].*step.run)();
      if (e != 0) {
        err.message = hive_fault(hive_names[step.hive], *hives[step.hive], e);
        return e;
      }
    }
    return 0;
  });
}

} // namespace platform
