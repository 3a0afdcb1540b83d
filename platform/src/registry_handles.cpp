// Handle values of open keys and the native paths they name.
#include "registry_handles.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "registry_store.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/text.h"

namespace platform {

using reg::Place;
using reg::Root;

namespace {

constexpr std::uint32_t kClassesRootValue = 0x80000000u;
constexpr std::uint32_t kCurrentUserValue = 0x80000001u;
constexpr std::uint32_t kLocalMachineValue = 0x80000002u;
constexpr std::uint32_t kFirstValue = 0x4;
constexpr std::uint32_t kLastValue = 0x7FFFFFFCu;

// Values given to open keys, both ways. Made once and never destroyed, so
// keys closed by static destructors still find it.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<std::uint32_t, RegKey *> keys;
  std::unordered_map<const RegKey *, std::uint32_t> values;
  // Starts at 0, so the first value given is 4.
  std::uint32_t last = 0;
};

HandleTable &table();

// The table's lock is held over a fork, so a child never finds it taken.
void lock_table() { table().lock.lock(); }
void unlock_table() { table().lock.unlock(); }

HandleTable &table() {
  // Made on the first call only, on the heap and never deleted; the fork handlers are registered
  // once, together with it.
  static HandleTable *t = [] {
    auto *made = new HandleTable;
    pthread_atfork(lock_table, unlock_table, unlock_table);
    return made;
  }();
  return *t;
}

// The next free value after the last one given, wrapping round.
std::uint32_t next_free_value(HandleTable &t) {
  std::uint32_t v = t.last;
  do {
    // Values are multiples of 4 from kFirstValue to kLastValue, skipping any still in use: with
    // last at 0 the next is 4, and after kLastValue it wraps round to 4.
    v = v >= kLastValue ? kFirstValue : v + 4;
  } while (t.keys.count(v) != 0);
  t.last = v;
  return v;
}

std::u16string root_path(Root root) {
  switch (root) {
  case Root::kClassesRoot:
    return u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes";
  case Root::kCurrentUser:
    // Keyed by effective user id; uid 1000 gives \REGISTRY\USER\1000.
    return u"\\REGISTRY\\USER\\" + utf8_to_utf16(std::to_string(::geteuid()));
  case Root::kLocalMachine:
    break;
  }
  return u"\\REGISTRY\\MACHINE";
}

} // namespace

namespace reg {

void forget_handle_value(const RegKey *key) {
  HandleTable &t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.values.find(key);
  if (it == t.values.end())
    return;
  // Both maps are erased together, so each stays the inverse of the other.
  t.keys.erase(it->second);
  t.values.erase(it);
}

} // namespace reg

// The three predefined roots get fixed values and never enter the table; a null or untagged
// pointer, or any exception, gives 0.
std::uint32_t reg_key_handle_value(RegKey *key) noexcept {
  if (key == kHkeyClassesRoot)
    return kClassesRootValue;
  if (key == kHkeyCurrentUser)
    return kCurrentUserValue;
  if (key == kHkeyLocalMachine)
    return kLocalMachineValue;
  if (key == nullptr || key->tag != RegKey::kTag)
    return 0;
  try {
    HandleTable &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // A key asked for twice keeps the value it was given first.
    auto it = t.values.find(key);
    if (it != t.values.end())
      return it->second;
    std::uint32_t v = next_free_value(t);
    t.keys.emplace(v, key);
    try {
      t.values.emplace(key, v);
    } catch (...) {
      t.keys.erase(v);
      throw;
    }
    return v;
  } catch (...) {
    return 0;
  }
}

// Fills out and returns 0, or returns an error code and leaves out as it was.
std::uint32_t reg_key_native_path(std::uint32_t handle_value, std::u16string &out) noexcept {
  try {
    Root root = Root::kLocalMachine;
    reg::HivePtr hive;
    Place place;
    if (handle_value == kClassesRootValue || handle_value == kCurrentUserValue ||
        handle_value == kLocalMachineValue) {
      out = root_path(handle_value == kClassesRootValue   ? Root::kClassesRoot
                      : handle_value == kCurrentUserValue ? Root::kCurrentUser
                                                          : Root::kLocalMachine);
      return 0;
    }
    {
      HandleTable &t = table();
      std::lock_guard<std::mutex> guard(t.lock);
      auto it = t.keys.find(handle_value);
      if (it == t.keys.end())
        return kErrorInvalidHandle;
      // The key's fields are copied under the table lock, which is let go before any database
      // work.
      root = it->second->root;
      hive = it->second->hive;
      place = it->second->place;
    }
    reg::Session s(hive);
    if (s.error() != 0)
      return s.error();
    // A key deleted since it was opened fails here instead of naming a stale path.
    std::uint32_t e = reg::key_exists(s, place.id);
    if (e != 0)
      return e;
    std::u16string path = root_path(root);
    // A root key's place has an empty path, so no separator is added.
    if (!place.path.empty())
      path += u"\\" + place.path;
    out = std::move(path);
    return 0;
  } catch (...) {
    // Any exception, such as a failed string allocation, is reported as lack of memory.
    return kErrorNotEnoughMemory;
  }
}

} // namespace platform
