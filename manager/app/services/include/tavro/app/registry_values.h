// The manager's registry reads and writes: an owning key handle and typed
// value access. Every key under HKEY_LOCAL_MACHINE "Software\TAVRO" is opened
// in the 32-bit view, where the manager (a 32-bit program) and the engine
// keep them.
#pragma once

#include <cstdint>
#include <string>

#include "tavro/platform/registry.h"

namespace manager::registry {

// HKEY_LOCAL_MACHINE "Software\TAVRO" and the manager's key below it.
inline constexpr char16_t kTavroKey[] = u"SOFTWARE\\TAVRO";
inline constexpr char16_t kManagerKey[] = u"SOFTWARE\\TAVRO\\TAVRO Pilothub";
// The view flag every open of those keys carries.
inline constexpr std::uint32_t kTavroView = platform::kKeyWow64_32Key;

// Closes its key when it goes; null when nothing is open.
class Key {
public:
  Key() = default;
  explicit Key(platform::RegKey *key) : key_(key) {}
  ~Key() { reset(); }
  Key(Key &&other) noexcept : key_(other.release()) {}
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;

  // Opens (or, with create, opens or creates) subkey below parent; false
  // with the error number.
  bool open(platform::RegKey *parent, const char16_t *subkey, std::uint32_t access,
            std::uint32_t *error = nullptr);
  bool create(platform::RegKey *parent, const char16_t *subkey, std::uint32_t access,
              std::uint32_t *error = nullptr);

  platform::RegKey *get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  // Hands the key over (the caller closes it).
  platform::RegKey *release();
  void reset();

private:
  platform::RegKey *key_ = nullptr;
};

// A REG_SZ or REG_EXPAND_SZ value of at most maxCharacters characters (up to
// its first NUL); false when it is missing, of another type or longer.
bool readString(platform::RegKey *key, const char16_t *name, std::size_t maxCharacters, std::u16string &out);
// A REG_DWORD (4 bytes) or REG_QWORD (8 bytes) value; false otherwise.
bool readDword(platform::RegKey *key, const char16_t *name, std::uint32_t &out);
bool readQword(platform::RegKey *key, const char16_t *name, std::uint64_t &out);

// Writes the value (a text with its terminating NUL); the error number.
std::uint32_t writeString(platform::RegKey *key, const char16_t *name, const std::u16string &text);
std::uint32_t writeDword(platform::RegKey *key, const char16_t *name, std::uint32_t value);
std::uint32_t writeQword(platform::RegKey *key, const char16_t *name, std::uint64_t value);

} // namespace manager::registry
