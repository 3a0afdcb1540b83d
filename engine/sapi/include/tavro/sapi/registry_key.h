// RegistryKey: one key of a voice's configuration, opened on demand and
// closed again after every read, so that a change made by the settings
// dialog or an administrator is seen by the next read. The engine library
// and the dialog library are built from this one definition and hand
// objects to each other, so its members and their order stay as they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
struct RegKey;
struct GUID;
} // namespace platform

// Texts of a voice key are read into buffers of this many units.
constexpr int kRegistryTextUnits = 260;

// Set (never cleared) when a class key asks for per-user registry mode;
// RegistryKey::init and VoiceSettings::open copy it into the keys they set
// up.
extern std::atomic<std::uint8_t> perUserRegistryMode;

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
  // Sets the path (when not null) and the access mask, and the root from
  // the process-wide per-user setting.
  void init(const char *path, std::uint32_t access);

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
  // them separated by ';' (split by splitList). Empty when missing or of
  // another type. readStringList reads any value by those rules.
  std::vector<std::string> readPlsList();
  std::vector<std::u16string> readGlobalPlsW();
  std::vector<std::string> readStringList(const char *name);

  // A REG_SZ of at most 80 bytes holding a class id in registry form.
  bool readClsid(const char *name, platform::GUID *out);

  // Writers open the key and return the result of the write: false when the
  // key cannot be opened or the value cannot be set (no right, no room).
  bool writeDword(const char16_t *name, std::uint32_t value);
  bool writeDword(const char *name, std::uint32_t value);
  // A REG_SZ of the text and its terminator.
  bool writeString(const char *name, const char *text);
  // "GlobalPLS" as a REG_MULTI_SZ: each location and a NUL, then two more
  // NULs (an empty list is 4 bytes of NULs).
  bool writeGlobalPls(const std::vector<std::u16string> &locations);

  const std::string &path() const { return path_; }
  std::uint32_t access() const { return access_; }
  bool perUser() const { return perUser_ != 0; }
  bool isOpen() const { return handle_ != nullptr; }

private:
  template <class Char> bool query(const Char *name, std::uint32_t type, void *out, std::uint32_t &size);
  template <class Char>
  bool write(const Char *name, std::uint32_t type, const void *data, std::uint32_t size);
  template <class Char> std::vector<std::basic_string<Char>> readList(const Char *name);

  std::string path_;
  std::uint32_t access_ = 0;
  platform::RegKey *handle_ = nullptr;
  std::uint8_t perUser_ = 0;
};

// Splits a list at ';': blanks around each item go, empty items are dropped.
std::vector<std::string> splitList(std::string_view text);
std::vector<std::u16string> splitList(std::u16string_view text);

// The items of a list value's data as the list readers take them: a REG_SZ
// up to its first NUL, split; every non-empty string of a REG_MULTI_SZ up
// to the data's end; nothing for any other type.
std::vector<std::string> listValueItems(std::uint32_t type, std::string_view data);
std::vector<std::u16string> listValueItems(std::uint32_t type, std::u16string_view data);

// The REG_MULTI_SZ data writeGlobalPls stores for the locations.
std::u16string globalPlsData(const std::vector<std::u16string> &locations);
