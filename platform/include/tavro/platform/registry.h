// The registry: a persistent hierarchical store of typed values shared by
// every process, with the Windows registry's semantics. The machine hive
// (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT) and the per-user hive
// (HKEY_CURRENT_USER) are SQLite databases under /var/lib/tavro/registry/
// and $XDG_DATA_HOME/tavro/registry/ (both in $TAVRO_REGISTRY_DIR when set).
// A missing hive reads as an empty one; only a write makes it.
//
// Every function returns a system error number (errors.h): 0 on success,
// 2 for a missing key or value, 5 for a missing right, a hive the caller
// may not write or a hive file that belongs to another user (see
// reg_hive_owner_refusal), 87 for bad arguments, 234 for a short buffer,
// 259 at the end of an enumeration, 1009 for a file that is no hive (a
// link, not a regular file, or not whole), 1018 for a key
// deleted under an open handle and 1460 when a lock wait times out. Names
// compare without regard to case and keep the case they were created with.
// The wide calls take UTF-16 names and data; the narrow calls take UTF-8
// names, and give and take the data of the string types (1, 2, 7) as UTF-8,
// with sizes in UTF-8 bytes. Every write is one transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/platform/export.h"

namespace platform {

struct Event;

// An open key. The predefined roots below are never closed.
struct RegKey;

inline RegKey *const kHkeyClassesRoot = reinterpret_cast<RegKey *>(std::uintptr_t{0x80000000u});
inline RegKey *const kHkeyCurrentUser = reinterpret_cast<RegKey *>(std::uintptr_t{0x80000001u});
inline RegKey *const kHkeyLocalMachine = reinterpret_cast<RegKey *>(std::uintptr_t{0x80000002u});

// Value types.
enum : std::uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// Access rights and views.
enum : std::uint32_t {
  kKeyQueryValue = 0x1,
  kKeySetValue = 0x2,
  kKeyCreateSubKey = 0x4,
  kKeyEnumerateSubKeys = 0x8,
  kKeyNotify = 0x10,
  kKeyWow64_64Key = 0x100,
  kKeyWow64_32Key = 0x200,
  kKeyDelete = 0x10000,
  kKeyRead = 0x20019,
  kKeyWrite = 0x20006,
  kKeyAllAccess = 0xF003F,
};

// Dispositions of reg_create_key.
enum : std::uint32_t { kRegCreatedNewKey = 1, kRegOpenedExistingKey = 2 };

// Filters of reg_notify_change.
enum : std::uint32_t {
  kRegNotifyChangeName = 0x1,       // a sub-key created or deleted
  kRegNotifyChangeAttributes = 0x2, // never raised: keys have no attributes
  kRegNotifyChangeLastSet = 0x4,    // a value set or deleted
  kRegNotifyChangeSecurity = 0x8,   // never raised: keys have no own security
};

// Opens subkey (null or empty: the key itself) below parent with the access
// mask; kKeyWow64_32Key selects the 32-bit view, in which HKLM\Software\X
// is HKLM\Software\WOW6432Node\X. Key names may not be empty, ".", "..",
// contain '/' or control characters, or be longer than 255 units (87).
TAVRO_PLATFORM_API std::uint32_t reg_open_key(RegKey *parent, const char16_t *subkey, std::uint32_t access,
                                              RegKey **out) noexcept;
TAVRO_PLATFORM_API std::uint32_t reg_open_key(RegKey *parent, const char *subkey, std::uint32_t access,
                                              RegKey **out) noexcept;

// Opens or creates subkey and every missing key on its path; disposition
// (may be null) tells which. Creating needs kKeyCreateSubKey on parent.
TAVRO_PLATFORM_API std::uint32_t reg_create_key(RegKey *parent, const char16_t *subkey, std::uint32_t access,
                                                RegKey **out, std::uint32_t *disposition) noexcept;
TAVRO_PLATFORM_API std::uint32_t reg_create_key(RegKey *parent, const char *subkey, std::uint32_t access,
                                                RegKey **out, std::uint32_t *disposition) noexcept;

// Closes a key; pending watches on it are signalled. Roots are accepted.
TAVRO_PLATFORM_API std::uint32_t reg_close_key(RegKey *key) noexcept;

// Reads a value (kKeyQueryValue). type and data may be null; size is the
// buffer size in bytes on entry and the data size on return. With data and
// a short buffer: 234 and the needed size, the buffer untouched. Data
// without size: 87.
TAVRO_PLATFORM_API std::uint32_t reg_query_value(RegKey *key, const char16_t *name, std::uint32_t *type,
                                                 void *data, std::uint32_t *size) noexcept;
TAVRO_PLATFORM_API std::uint32_t reg_query_value(RegKey *key, const char *name, std::uint32_t *type,
                                                 void *data, std::uint32_t *size) noexcept;

// Creates or replaces a value (kKeySetValue); a replaced value keeps its
// place in the enumeration order.
TAVRO_PLATFORM_API std::uint32_t reg_set_value(RegKey *key, const char16_t *name, std::uint32_t type,
                                               const void *data, std::uint32_t size) noexcept;
TAVRO_PLATFORM_API std::uint32_t reg_set_value(RegKey *key, const char *name, std::uint32_t type,
                                               const void *data, std::uint32_t size) noexcept;

// Deletes a value (kKeySetValue).
TAVRO_PLATFORM_API std::uint32_t reg_delete_value(RegKey *key, const char16_t *name) noexcept;
TAVRO_PLATFORM_API std::uint32_t reg_delete_value(RegKey *key, const char *name) noexcept;

// Deletes subkey, which must have no sub-keys (else 5); view is
// kKeyWow64_32Key, kKeyWow64_64Key or 0.
TAVRO_PLATFORM_API std::uint32_t reg_delete_key(RegKey *parent, const char16_t *subkey,
                                                std::uint32_t view) noexcept;
TAVRO_PLATFORM_API std::uint32_t reg_delete_key(RegKey *parent, const char *subkey,
                                                std::uint32_t view) noexcept;

// Deletes subkey with everything below it; with a null or empty subkey,
// deletes every value and sub-key of key but keeps the key itself. The view
// is the handle's.
TAVRO_PLATFORM_API std::uint32_t reg_delete_tree(RegKey *key, const char16_t *subkey) noexcept;
TAVRO_PLATFORM_API std::uint32_t reg_delete_tree(RegKey *key, const char *subkey) noexcept;

// The index-th sub-key name in folded-name order (kKeyEnumerateSubKeys).
// name_size: units (narrow: bytes) of the buffer, terminator included, on
// entry; the name's length without terminator on return; 234 with the
// needed size (terminator included) when short; 259 past the end.
TAVRO_PLATFORM_API std::uint32_t reg_enum_key(RegKey *key, std::uint32_t index, char16_t *name,
                                              std::uint32_t *name_size) noexcept;
TAVRO_PLATFORM_API std::uint32_t reg_enum_key(RegKey *key, std::uint32_t index, char *name,
                                              std::uint32_t *name_size) noexcept;

// The index-th value in creation order (kKeyQueryValue): its name as for
// reg_enum_key, and type and data as for reg_query_value (each may be null).
TAVRO_PLATFORM_API std::uint32_t reg_enum_value(RegKey *key, std::uint32_t index, char16_t *name,
                                                std::uint32_t *name_size, std::uint32_t *type, void *data,
                                                std::uint32_t *data_size) noexcept;
TAVRO_PLATFORM_API std::uint32_t reg_enum_value(RegKey *key, std::uint32_t index, char *name,
                                                std::uint32_t *name_size, std::uint32_t *type, void *data,
                                                std::uint32_t *data_size) noexcept;

// The number of sub-keys and values of a key (kKeyQueryValue); either may
// be null.
TAVRO_PLATFORM_API std::uint32_t reg_query_info_key(RegKey *key, std::uint32_t *subkeys,
                                                    std::uint32_t *values) noexcept;

// A one-shot watch on key (kKeyNotify): event is set after the first
// committed change of any process that matches filter (a kRegNotifyChange*
// set) on the key, or below it with watch_subtree; also when the key is
// deleted or the handle closed. Asynchronous calls return at once (event
// required, and it must outlive the watch); others wait for the change
// (event ignored). The watch is not inherited by a forked child.
TAVRO_PLATFORM_API std::uint32_t reg_notify_change(RegKey *key, bool watch_subtree, std::uint32_t filter,
                                                   Event *event, bool asynchronous) noexcept;

// The registry's text form: a first line "TAVRO Registry 1", then for every
// key a line "[ROOT\path]" with the key's names as stored, its values in
// creation order as "name"=data lines (@ for the default value) and a blank
// line. Data: "text" (REG_SZ), expand:"text", multi:"a","b", dword:8 hex
// digits, qword:16 hex digits, hex:bytes, or hex(type):bytes for any data
// the other forms cannot give byte for byte. Quoted texts are UTF-8 with
// \\ \" \n \r \t and \uXXXX escapes.
TAVRO_PLATFORM_API extern const char kRegTextHeader[];

// Appends the text of key (its header, values and, when recursive, the
// sub-keys below it, each in enumeration order; otherwise the headers of its
// direct sub-keys), read in one snapshot, to out. A null key writes every
// root. The header line is not written.
TAVRO_PLATFORM_API std::uint32_t reg_export(RegKey *key, bool recursive, std::string &out) noexcept;

// One value line of the text form ("name"=data and a line end).
TAVRO_PLATFORM_API std::string reg_value_text(std::u16string_view name, std::uint32_t type, const void *data,
                                              std::uint32_t size);

// Where reg_import found a fault: the 1-based line (0 when the fault is not
// on one line) and a message of one line that gives the reason (for a hive
// that cannot be written, which hive and why: "the user hive: Permission
// denied").
struct RegTextError {
  int line = 0;
  std::string message;
};

// Creates the keys and sets the values of a registry text, each hive in one
// transaction, with the given view (0 or kKeyWow64_32Key) for the paths.
// Nothing is changed when any line is bad (87, with the line), a hive may
// not be written (5), a lock wait times out (1460) or a hive cannot commit:
// the machine hive's new file is published only after the user hive has
// committed.
TAVRO_PLATFORM_API std::uint32_t reg_import(std::string_view text, std::uint32_t view,
                                            RegTextError *error) noexcept;

// Why the file of the hive that holds key (a root or an open key) is
// refused for its owner, which every call on that hive reports as 5:
// "<file> belongs to another user" when the file is neither the caller's
// nor, for the machine hive, root's; "" otherwise (also for a missing file).
TAVRO_PLATFORM_API std::string reg_hive_owner_refusal(RegKey *key);

// An open key, closed when the holder goes.
class RegKeyHandle {
public:
  RegKeyHandle() = default;
  ~RegKeyHandle() {
    if (key_ != nullptr)
      reg_close_key(key_);
  }
  RegKeyHandle(const RegKeyHandle &) = delete;
  RegKeyHandle &operator=(const RegKeyHandle &) = delete;
  // Where reg_open_key and reg_create_key leave the key.
  RegKey **out() { return &key_; }
  RegKey *get() const { return key_; }

private:
  RegKey *key_ = nullptr;
};

// Handle values as 32-bit callers hold them: the roots are 0x80000000
// (HKCR), 0x80000001 (HKCU) and 0x80000002 (HKLM); any other open key gets a
// value of its own when first asked (a multiple of 4 below 0x80000000),
// which names it until the key is closed. 0 for a null or closed key.
TAVRO_PLATFORM_API std::uint32_t reg_key_handle_value(RegKey *key) noexcept;

// The native path of the key a handle value names: "\REGISTRY\MACHINE" for
// HKLM, "\REGISTRY\MACHINE\SOFTWARE\Classes" for HKCR and
// "\REGISTRY\USER\" and the effective user id for HKCU, then the key's
// names as stored, the 32-bit view's "WOW6432Node" among them. A value is
// only looked up, never taken for a pointer: 6 for one that names no open
// key, 1018 for a key deleted since it was opened.
TAVRO_PLATFORM_API std::uint32_t reg_key_native_path(std::uint32_t handle_value,
                                                     std::u16string &out) noexcept;

} // namespace platform
