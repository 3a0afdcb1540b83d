// RegistryKey: one key of a voice's configuration, opened on demand and
// closed again after every read, so that a change made by the settings
// dialog or an administrator is seen by the next read. The engine library
// and the dialog library are built from this one definition and hand
// objects to each other, so its members and their order stay as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
struct RegKey;
}

// Texts of a voice key are read into buffers of this many units.
constexpr int kRegistryTextUnits = 260;

class RegistryKey {
public:
  RegistryKey() = default;
  // Closes a handle that is still open.
  virtual ~RegistryKey();
  RegistryKey(const RegistryKey &) = delete;
  RegistryKey &operator=(const RegistryKey &) = delete;

  // Sets the path below the root, the access mask and the root
  // (HKEY_CURRENT_USER when perUser, else HKEY_LOCAL_MACHINE); an open
  // handle is left as it is.
  void assign(const std::string &path, std::uint32_t access, bool perUser);

  // Opens the key unless a handle is held; false when it cannot be opened.
  bool open();
  // Closes the handle when one is held.
  void close();

  // A REG_DWORD of at most 4 bytes into out (a shorter value fills only its
  // bytes). False when the key or value is missing, of another type or size.
  bool readDword(const char16_t *name, std::uint32_t *out);
  bool readDword(const char *name, std::uint32_t *out);

  // A REG_SZ that fits out with its terminator: 260 units for the wide
  // form, size bytes of UTF-8 for the narrow one. out ends in a NUL.
  bool readString(const char16_t *name, char16_t *out);
  bool readString(const char *name, char *out, int size);

  // The value "GlobalPLS": a REG_MULTI_SZ of paths or URIs, or a REG_SZ of
  // them separated by ';'. Empty when missing or of another type.
  std::vector<std::string> readPlsList();

  const std::string &path() const { return path_; }
  std::uint32_t access() const { return access_; }
  bool perUser() const { return perUser_ != 0; }
  bool isOpen() const { return handle_ != nullptr; }

private:
  template <class Char> bool query(const Char *name, std::uint32_t type, void *out, std::uint32_t &size);

  std::string path_;
  std::uint32_t access_ = 0;
  platform::RegKey *handle_ = nullptr;
  std::uint8_t perUser_ = 0;
};

// Splits a list at ';': blanks around each item go, empty items are dropped.
std::vector<std::string> splitList(std::string_view text);
