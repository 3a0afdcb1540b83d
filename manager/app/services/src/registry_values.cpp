// Registry keys and typed values of the manager.
#include "tavro/app/registry_values.h"

#include <cstring>
#include <vector>

namespace manager::registry {

bool Key::open(platform::RegKey *parent, const char16_t *subkey, std::uint32_t access, std::uint32_t *error) {
  // Any key already held is closed first; on failure key_ is left null, and the error code is
  // still written when asked for.
  reset();
  std::uint32_t e = platform::reg_open_key(parent, subkey, access, &key_);
  if (e != 0)
    key_ = nullptr;
  if (error != nullptr)
    *error = e;
  return e == 0;
}

bool Key::create(platform::RegKey *parent, const char16_t *subkey, std::uint32_t access,
                 std::uint32_t *error) {
  reset();
  // Like open, but the key is created when missing; the disposition is not asked for.
  std::uint32_t e = platform::reg_create_key(parent, subkey, access, &key_, nullptr);
  if (e != 0)
    key_ = nullptr;
  if (error != nullptr)
    *error = e;
  return e == 0;
}

platform::RegKey *Key::release() {
  // Hands the key to the caller without closing it; this Key then holds nothing and reset will not
  // close it.
  platform::RegKey *key = key_;
  key_ = nullptr;
  return key;
}

void Key::reset() {
  if (key_ != nullptr)
    platform::reg_close_key(key_);
  key_ = nullptr;
}

bool readString(platform::RegKey *key, const char16_t *name, std::size_t maxCharacters, std::u16string &out) {
  // Room for the characters and a terminator, as a fixed buffer reads it.
  std::vector<char16_t> buffer(maxCharacters + 1, u'\0');
  // The size is in bytes: for maxCharacters 260, that is 261 units, 522 bytes.
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size() * sizeof(char16_t));
  std::uint32_t type = 0;
  if (platform::reg_query_value(key, name, &type, buffer.data(), &size) != 0)
    return false;
  if (type != platform::kRegSz && type != platform::kRegExpandSz)
    return false;
  // The value may lack its terminator or hold text after one, so the length counts the units
  // before the first null within the bytes returned.
  std::size_t units = size / sizeof(char16_t);
  std::size_t length = 0;
  while (length < units && buffer[length] != u'\0')
    ++length;
  // A value filling every unit with no null is too long: with maxCharacters 3, four non-null units
  // give length 4 and fail.
  if (length > maxCharacters)
    return false;
  out.assign(buffer.data(), length);
  return true;
}

namespace {

template <typename T>
bool readFixed(platform::RegKey *key, const char16_t *name, std::uint32_t wanted, T &out) {
  T value{};
  std::uint32_t size = sizeof value;
  std::uint32_t type = 0;
  // A value of the wrong type or size fails, and out is left unchanged on any failure.
  if (platform::reg_query_value(key, name, &type, &value, &size) != 0 || type != wanted ||
      size != sizeof value)
    return false;
  out = value;
  return true;
}

} // namespace

bool readDword(platform::RegKey *key, const char16_t *name, std::uint32_t &out) {
  return readFixed(key, name, platform::kRegDword, out);
}

bool readQword(platform::RegKey *key, const char16_t *name, std::uint64_t &out) {
  return readFixed(key, name, platform::kRegQword, out);
}

std::uint32_t writeString(platform::RegKey *key, const char16_t *name, const std::u16string &text) {
  // The size counts the terminator: "abc" is written as 8 bytes.
  return platform::reg_set_value(key, name, platform::kRegSz, text.c_str(),
                                 static_cast<std::uint32_t>((text.size() + 1) * sizeof(char16_t)));
}

std::uint32_t writeDword(platform::RegKey *key, const char16_t *name, std::uint32_t value) {
  return platform::reg_set_value(key, name, platform::kRegDword, &value, sizeof value);
}

std::uint32_t writeQword(platform::RegKey *key, const char16_t *name, std::uint64_t value) {
  return platform::reg_set_value(key, name, platform::kRegQword, &value, sizeof value);
}

} // namespace manager::registry
