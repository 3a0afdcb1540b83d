// The registry on real hives in a temporary folder: keys, names, views,
// types, sizes, enumeration, rights, deleted keys, bad hives and locks.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "registry_fixture.h"
#include "registry_testing.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/text.h"

namespace {

using namespace platform;
using regtest::Key;
using regtest::Registry;

std::string bytes(const void *p, std::size_t n) { return std::string(static_cast<const char *>(p), n); }

// Each case runs against what the cases before it left, in order. The first create makes
// Software\Tavro, so the next two report it as opened; the third shows that case folds and that
// one trailing backslash is accepted. Opening "Missing\Deeper" under an existing key fails with
// file-not-found and does not make the middle key.
TEST_F(Registry, CreateReportsWhetherTheKeyIsNewAndOpenFindsIt) {
  // A path under HKLM, whether to call create or open, and the error and disposition each case
  // expects.
  struct Case {
    const char *path;
    bool create;
    std::uint32_t error;
    std::uint32_t disposition;
  } cases[] = {
      {"Software\\Tavro", true, 0, kRegCreatedNewKey},
      {"Software\\Tavro", true, 0, kRegOpenedExistingKey},
      {"SOFTWARE\\TAVRO\\", true, 0, kRegOpenedExistingKey}, // case folds; one trailing backslash is allowed
      {"Software\\Tavro\\Voice", true, 0, kRegCreatedNewKey},
      {"Software\\Tavro\\Voice", false, 0, 0},
      {"Software\\Missing", false, kErrorFileNotFound, 0},
      {"Software\\Tavro\\Missing\\Deeper", false, kErrorFileNotFound, 0},
  };
  for (const Case &c : cases) {
    Key k;
    std::uint32_t disposition = 0;
    // Only create is handed the disposition pointer, so every open case expects it to stay at its
    // starting 0.
    std::uint32_t e = c.create ? reg_create_key(kHkeyLocalMachine, c.path, kKeyRead, k.out(), &disposition)
                               : reg_open_key(kHkeyLocalMachine, c.path, kKeyRead, k.out());
    EXPECT_EQ(e, c.error) << c.path;
    EXPECT_EQ(disposition, c.disposition) << c.path;
    // A handle comes back exactly when the call returned 0.
    EXPECT_EQ(k.get() != nullptr, c.error == 0) << c.path;
  }
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheCaseTheyWereMadeWith) {
  // The non-ASCII name lets the later open with "äRGER" check that case folding reaches beyond
  // ASCII.
  Key made(create(kHkeyLocalMachine, "Software\\Tavro\\Ärger"));
  ASSERT_EQ(set_dword(made.get(), "MixedCase", 7), 0u);
  Key upper;
  ASSERT_EQ(reg_open_key(kHkeyLocalMachine, "SOFTWARE\\TAVRO\\äRGER", kKeyRead, upper.out()), 0u);
  EXPECT_EQ(dword(upper.get(), "MIXEDcase"), 7);

  // Opened in lower case, yet enumeration below still gives the stored "Tavro".
  Key software;
  ASSERT_EQ(reg_open_key(kHkeyLocalMachine, "software", kKeyRead, software.out()), 0u);
  char name[64];
  std::uint32_t size = sizeof name;
  ASSERT_EQ(reg_enum_key(software.get(), 0, name, &size), 0u);
  EXPECT_STREQ(name, "Tavro");
  // A successful enumeration reports 5, the length without the terminator. The short-buffer case
  // in ShortBuffersGive234 reports the size with it.
  EXPECT_EQ(size, 5u);
  size = sizeof name;
  ASSERT_EQ(reg_enum_value(upper.get(), 0, name, &size, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "MixedCase");
  // A handle keeps the names as they are stored, whatever it was opened with.
  EXPECT_EQ(exported(upper.get()),
            "[HKEY_LOCAL_MACHINE\\Software\\Tavro\\Ärger]\n\"MixedCase\"=dword:00000007\n\n");
}

TEST_F(Registry, RefusesBadKeyNames) {
  // Dot components, a forward slash, a leading backslash, an empty component made by a double
  // backslash, and control characters are each refused.
  const char *bad[] = {".", "..",        "a\\.\\b", "a\\..",     "a/b",
                       "/", "\\leading", "a\\\\b",  "tab\there", "bell\a"};
  for (const char *path : bad) {
    Key k;
    EXPECT_EQ(reg_create_key(kHkeyCurrentUser, path, kKeyAllAccess, k.out(), nullptr), kErrorInvalidParameter)
        << path;
  }
  // 256 characters are refused while 255 are accepted, so 255 is the longest single name that gets
  // in.
  std::string long_name(256, 'x');
  Key k;
  EXPECT_EQ(reg_create_key(kHkeyCurrentUser, long_name.c_str(), kKeyAllAccess, k.out(), nullptr),
            kErrorInvalidParameter);
  EXPECT_EQ(reg_create_key(kHkeyCurrentUser, long_name.substr(1).c_str(), kKeyAllAccess, k.out(), nullptr),
            0u);
  // A lone surrogate cannot be a key name either.
  const char16_t lone[] = {u'a', 0xD800, 0};
  // 0xD800 is a high surrogate with no low surrogate after it, so the name is no valid UTF-16.
  EXPECT_EQ(reg_create_key(kHkeyCurrentUser, lone, kKeyAllAccess, k.out(), nullptr), kErrorInvalidParameter);
}

TEST_F(Registry, ThirtyTwoBitViewOfSoftwareIsASeparateTree) {
  // Made through the 32-bit view, the key lands under Software\WOW6432Node. The 64-bit view and
  // the default view both miss it, and only the literal WOW6432Node path finds it.
  Key w32(create(kHkeyLocalMachine, "Software\\Vendor", kKeyWow64_32Key));
  ASSERT_EQ(set_dword(w32.get(), "Bits", 32), 0u);
  Key k;
  EXPECT_EQ(reg_open_key(kHkeyLocalMachine, "Software\\Vendor", kKeyRead | kKeyWow64_64Key, k.out()),
            kErrorFileNotFound);
  EXPECT_EQ(reg_open_key(kHkeyLocalMachine, "Software\\Vendor", kKeyRead, k.out()), kErrorFileNotFound);
  ASSERT_EQ(reg_open_key(kHkeyLocalMachine, "Software\\WOW6432Node\\Vendor", kKeyRead, k.out()), 0u);
  EXPECT_EQ(dword(k.get(), "Bits"), 32);

  // From a handle of Software itself, and for the Software key alone.
  Key software;
  ASSERT_EQ(reg_open_key(kHkeyLocalMachine, "Software", kKeyRead, software.out()), 0u);
  // The 32-bit flag still redirects when the path is relative to a handle of Software itself.
  ASSERT_EQ(reg_open_key(software.get(), "Vendor", kKeyRead | kKeyWow64_32Key, k.out()), 0u);
  EXPECT_EQ(dword(k.get(), "Bits"), 32);
  Key redirected;
  // A Software handle opened through the 32-bit view passes the redirection on to children opened
  // from it, even when they are opened without the flag.
  ASSERT_EQ(reg_open_key(kHkeyLocalMachine, "Software", kKeyRead | kKeyWow64_32Key, redirected.out()), 0u);
  ASSERT_EQ(reg_open_key(redirected.get(), "Vendor", kKeyRead, k.out()), 0u);
  EXPECT_EQ(dword(k.get(), "Bits"), 32);

  // Only HKLM\Software is redirected.
  Key user(create(kHkeyCurrentUser, "Software\\Vendor", kKeyWow64_32Key));
  // The same flag under HKCU changes nothing, so the plain path finds the key.
  EXPECT_EQ(reg_open_key(kHkeyCurrentUser, "Software\\Vendor", kKeyRead, k.out()), 0u);
  // Asking for both views at once is refused.
  EXPECT_EQ(
      reg_open_key(kHkeyLocalMachine, "Software", kKeyRead | kKeyWow64_32Key | kKeyWow64_64Key, k.out()),
      kErrorInvalidParameter);
}

// Data is stored as given, without any check against its type. This covers a DWORD of three bytes,
// text without its terminator, an odd byte count for expandable text, and an unknown type 0x12345.
TEST_F(Registry, ValuesKeepTheirTypeAndBytes) {
  // sizeof sz is 10: four UTF-16 units plus the terminator. bytes(sz, 8) below drops the
  // terminator.
  const char16_t sz[] = u"text";
  const std::uint8_t dword[] = {1, 2, 3, 4};
  const std::uint8_t qword[] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char *why;
    std::uint32_t type;
    std::string data;
  } cases[] = {
      {"a terminated text", kRegSz, bytes(sz, sizeof sz)},
      {"a text without its terminator", kRegSz, bytes(sz, 8)},
      {"an odd number of bytes", kRegExpandSz, "abc"},
      {"a DWORD", kRegDword, bytes(dword, 4)},
      {"a DWORD of three bytes", kRegDword, bytes(dword, 3)},
      {"a QWORD", kRegQword, bytes(qword, 8)},
      {"empty binary data", kRegBinary, ""},
      {"binary data with NUL bytes", kRegBinary, std::string("\0\xff\0", 3)},
      {"a list", kRegMultiSz, bytes(u"a\0bc\0", 12)},
      {"a type of our own", 0x12345, "x"},
      {"no type", kRegNone, "y"},
  };
  Key k(create(kHkeyCurrentUser, "Types"));
  for (const Case &c : cases) {
    // Each case's description doubles as its value name, converted to UTF-16 so the wide calls are
    // used.
    ASSERT_EQ(reg_set_value(k.get(), utf8_to_utf16(c.why).c_str(), c.type, c.data.data(),
                            static_cast<std::uint32_t>(c.data.size())),
              0u)
        << c.why;
  }
  // The index i is also the enumeration index, because values enumerate in the order they were
  // set, which is the order of cases.
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    std::uint32_t type = 0;
    char buf[64] = {};
    std::uint32_t size = sizeof buf;
    ASSERT_EQ(reg_query_value(k.get(), utf8_to_utf16(c.why).c_str(), &type, buf, &size), 0u) << c.why;
    EXPECT_EQ(type, c.type) << c.why;
    EXPECT_EQ(std::string(buf, size), c.data) << c.why;
    // Enumeration gives the same, in creation order.
    char16_t name[64];
    // The name size counts char16_t units, not bytes.
    std::uint32_t name_size = 64;
    size = sizeof buf;
    ASSERT_EQ(reg_enum_value(k.get(), i, name, &name_size, &type, buf, &size), 0u) << c.why;
    EXPECT_EQ(utf16_to_utf8(std::u16string(name, name_size)), c.why);
    EXPECT_EQ(std::string(buf, size), c.data) << c.why;
  }
}

TEST_F(Registry, NarrowCallsTakeAndGiveUtf8WithUtf8Sizes) {
  Key k(create(kHkeyCurrentUser, "Narrow"));
  // Written through the narrow call, the text is 7 bytes plus a terminator, so 8 bytes. Read wide,
  // it is 5 units plus a terminator, so 6 units of 2 bytes, which is 12.
  const std::string text = "Grüße"; // 7 bytes in UTF-8, 5 units in UTF-16
  ASSERT_EQ(set_text(k.get(), "Größe", text), 0u);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // Looking up "GRÖßE" finds "Größe": Ö folds to ö and ß stays as it is. A null data pointer
  // returns only the type and the size.
  ASSERT_EQ(reg_query_value(k.get(), "GRÖßE", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 8u);
  char narrow[16];
  size = sizeof narrow;
  ASSERT_EQ(reg_query_value(k.get(), "Größe", nullptr, narrow, &size), 0u);
  EXPECT_EQ(std::string(narrow, size), text + '\0');
  char16_t wide[16];
  size = sizeof wide;
  ASSERT_EQ(reg_query_value(k.get(), u"Größe", nullptr, wide, &size), 0u);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::u16string(wide, 6), std::u16string(u"Grüße", 6));

  // Lists convert item by item; numbers and binary data are not touched.
  ASSERT_EQ(reg_set_value(k.get(), "List", kRegMultiSz, "ä\0b\0", 5), 0u);
  size = sizeof wide;
  ASSERT_EQ(reg_query_value(k.get(), u"List", nullptr, wide, &size), 0u);
  EXPECT_EQ(std::u16string(wide, size / 2), std::u16string(u"ä\0b\0", 4));
  // A DWORD read through the narrow call comes back as its 4 raw bytes, unconverted.
  ASSERT_EQ(set_dword(k.get(), "Number", 0x00C3A400), 0u);
  size = sizeof narrow;
  ASSERT_EQ(reg_query_value(k.get(), "Number", &type, narrow, &size), 0u);
  EXPECT_EQ(size, 4u);
}

TEST_F(Registry, ShortBuffersGive234WithTheNeededSize) {
  Key k(create(kHkeyCurrentUser, "Sizes"));
  ASSERT_EQ(reg_set_value(k.get(), "Ten", kRegBinary, "0123456789", 10), 0u);
  char buf[16] = "untouched";
  std::uint32_t size = 4;
  // On a short buffer, size is set to the 10 bytes needed and the buffer is not written.
  EXPECT_EQ(reg_query_value(k.get(), "Ten", nullptr, buf, &size), kErrorMoreData);
  EXPECT_EQ(size, 10u);
  EXPECT_STREQ(buf, "untouched");
  size = 0;
  // A null data pointer with a size reports the size and succeeds.
  EXPECT_EQ(reg_query_value(k.get(), "Ten", nullptr, nullptr, &size), 0u);
  EXPECT_EQ(size, 10u);
  // Data without a size pointer is refused. Neither pointer at all only checks that the value
  // exists.
  EXPECT_EQ(reg_query_value(k.get(), "Ten", nullptr, buf, nullptr), kErrorInvalidParameter);
  EXPECT_EQ(reg_query_value(k.get(), "Ten", nullptr, nullptr, nullptr), 0u); // existence only

  Key sub(create(k.get(), "LongerName"));
  char name[4];
  std::uint32_t name_size = sizeof name;
  EXPECT_EQ(reg_enum_key(k.get(), 0, name, &name_size), kErrorMoreData);
  // "LongerName" is 10 characters, and the needed size adds 1 for the terminator.
  EXPECT_EQ(name_size, 11u); // with the terminator
  name_size = sizeof name;
  // "Ten" plus its terminator fits in 4, and no data buffer is needed to enumerate a name.
  EXPECT_EQ(reg_enum_value(k.get(), 0, name, &name_size, nullptr, nullptr, nullptr), 0u); // "Ten" fits
  EXPECT_STREQ(name, "Ten");
}

// Sub-keys come in order of their folded names: a, b, C. Values come in creation order. Setting
// "Z" replaces "z" in place and keeps its name and position, deleting "y" removes it, and "w" is
// added last. That gives z, x, w, with z now 2.
TEST_F(Registry, SubKeysEnumerateByFoldedNameAndValuesInCreationOrder) {
  Key k(create(kHkeyCurrentUser, "Order"));
  for (const char *sub : {"b", "C", "a"})
    Key(create(k.get(), sub));
  for (const char *name : {"z", "y", "x"})
    ASSERT_EQ(set_dword(k.get(), name, 1), 0u);
  ASSERT_EQ(set_dword(k.get(), "Z", 2), 0u); // replaced in place, name kept
  ASSERT_EQ(reg_delete_value(k.get(), "y"), 0u);
  ASSERT_EQ(set_dword(k.get(), "w", 3), 0u);

  std::vector<std::string> keys;
  std::vector<std::string> values;
  char name[16];
  std::uint32_t size = sizeof name;
  std::uint32_t e;
  // size is reset before each call because the call overwrites it. The loop stops at the first
  // non-zero result, which must be no-more-items.
  for (std::uint32_t i = 0; (e = reg_enum_key(k.get(), i, name, &size)) == 0; ++i, size = sizeof name)
    keys.push_back(name);
  EXPECT_EQ(e, kErrorNoMoreItems);
  size = sizeof name;
  for (std::uint32_t i = 0; (e = reg_enum_value(k.get(), i, name, &size, nullptr, nullptr, nullptr)) == 0;
       ++i, size = sizeof name)
    values.push_back(name);
  EXPECT_EQ(e, kErrorNoMoreItems);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "C"}));
  EXPECT_EQ(values, (std::vector<std::string>{"z", "x", "w"}));
  EXPECT_EQ(dword(k.get(), "z"), 2);
  std::uint32_t subkeys = 0;
  std::uint32_t count = 0;
  ASSERT_EQ(reg_query_info_key(k.get(), &subkeys, &count), 0u);
  EXPECT_EQ(subkeys, 3u);
  EXPECT_EQ(count, 3u);
}

TEST_F(Registry, MissingKeysAndValuesGive2) {
  Key k(create(kHkeyCurrentUser, "Present"));
  Key none;
  EXPECT_EQ(reg_open_key(kHkeyCurrentUser, "Absent", kKeyRead, none.out()), kErrorFileNotFound);
  // dword() gives the error negated when the read fails, so -2 means file-not-found.
  EXPECT_EQ(dword(k.get(), "absent"), -2);
  EXPECT_EQ(reg_delete_value(k.get(), "absent"), kErrorFileNotFound);
  EXPECT_EQ(reg_delete_key(kHkeyCurrentUser, "Absent", 0), kErrorFileNotFound);
  EXPECT_EQ(reg_delete_tree(kHkeyCurrentUser, "Absent\\Deeper"), kErrorFileNotFound);
}

// Each case opens Rights with exactly the access mask it names and runs one operation through that
// handle.
TEST_F(Registry, EachOperationNeedsItsRight) {
  Key(create(kHkeyCurrentUser, "Rights\\Sub"));
  struct Case {
    const char *operation;
    std::uint32_t access;
    std::uint32_t (*run)(RegKey *);
    std::uint32_t expected;
  } cases[] = {
      {"query", kKeyQueryValue, [](RegKey *k) { return reg_query_value(k, "", nullptr, nullptr, nullptr); },
       kErrorFileNotFound},
      {"query", kKeySetValue, [](RegKey *k) { return reg_query_value(k, "", nullptr, nullptr, nullptr); },
       kErrorAccessDenied},
      {"set", kKeyRead, [](RegKey *k) { return set_dword(k, "v", 1); }, kErrorAccessDenied},
      {"set", kKeySetValue, [](RegKey *k) { return set_dword(k, "v", 1); }, 0},
      {"delete value", kKeyRead, [](RegKey *k) { return reg_delete_value(k, "v"); }, kErrorAccessDenied},
      {"enumerate keys", kKeyQueryValue,
       [](RegKey *k) {
         char n[8];
         std::uint32_t s = sizeof n;
         return reg_enum_key(k, 0, n, &s);
       },
       kErrorAccessDenied},
      {"enumerate keys", kKeyEnumerateSubKeys,
       [](RegKey *k) {
         char n[8];
         std::uint32_t s = sizeof n;
         return reg_enum_key(k, 0, n, &s);
       },
       0},
      {"create a sub-key", kKeyRead | kKeySetValue,
       [](RegKey *k) {
         RegKey *sub = nullptr;
         return reg_create_key(k, "New", kKeyRead, &sub, nullptr);
       },
       kErrorAccessDenied},
      {"open an existing sub-key", kKeyQueryValue,
       [](RegKey *k) {
         Key sub;
         return reg_create_key(k, "Sub", kKeyRead, sub.out(), nullptr);
       },
       0},
      {"notify", kKeyQueryValue, [](RegKey *k) { return reg_notify_change(k, false, 4, nullptr, false); },
       kErrorAccessDenied},
  };
  for (const Case &c : cases) {
    Key k;
    ASSERT_EQ(reg_open_key(kHkeyCurrentUser, "Rights", c.access, k.out()), 0u);
    EXPECT_EQ(c.run(k.get()), c.expected) << c.operation << " with access " << c.access;
  }
}

TEST_F(Registry, KeyDeletedUnderAnOpenHandleGives1018) {
  Key k(create(kHkeyCurrentUser, "Doomed\\Child"));
  Key parent(create(kHkeyCurrentUser, "Doomed"));
  // Both handles now refer to deleted keys. Every call through them fails with key-deleted,
  // including opening "" under them.
  ASSERT_EQ(reg_delete_tree(kHkeyCurrentUser, "Doomed"), 0u);
  for (RegKey *h : {k.get(), parent.get()}) {
    // dword() returns the error negated.
    EXPECT_EQ(dword(h, "v"), -static_cast<long long>(kErrorKeyDeleted));
    EXPECT_EQ(set_dword(h, "v", 1), kErrorKeyDeleted);
    char n[8];
    std::uint32_t s = sizeof n;
    EXPECT_EQ(reg_enum_key(h, 0, n, &s), kErrorKeyDeleted);
    EXPECT_EQ(reg_query_info_key(h, nullptr, nullptr), kErrorKeyDeleted);
    Key sub;
    EXPECT_EQ(reg_create_key(h, "Sub", kKeyAllAccess, sub.out(), nullptr), kErrorKeyDeleted);
    EXPECT_EQ(reg_open_key(h, "", kKeyRead, sub.out()), kErrorKeyDeleted);
  }
  // A new key of the same name is another key.
  Key again(create(kHkeyCurrentUser, "Doomed"));
  // The new key made under the same name does not bring the old handle back.
  EXPECT_EQ(set_dword(parent.get(), "v", 1), kErrorKeyDeleted);
}

TEST_F(Registry, DeletingAKeyWithSubKeysNeedsTheTreeDelete) {
  Key k(create(kHkeyCurrentUser, "Tree\\A\\B"));
  Key tree(create(kHkeyCurrentUser, "Tree"));
  ASSERT_EQ(set_dword(tree.get(), "v", 1), 0u);
  // A key with sub-keys is refused with access-denied. Deleting the deepest key first lets its
  // parent go.
  EXPECT_EQ(reg_delete_key(kHkeyCurrentUser, "Tree\\A", 0), kErrorAccessDenied);
  EXPECT_EQ(reg_delete_key(kHkeyCurrentUser, "Tree\\A\\B", 0), 0u);
  EXPECT_EQ(reg_delete_key(kHkeyCurrentUser, "Tree\\A", 0), 0u);
  Key(create(kHkeyCurrentUser, "Tree\\C\\D"));
  // An empty sub-key empties the key and keeps it.
  EXPECT_EQ(reg_delete_tree(tree.get(), static_cast<const char *>(nullptr)), 0u);
  // Both counts start at 9, so a call that did not write them would fail the checks below.
  std::uint32_t subkeys = 9;
  std::uint32_t values = 9;
  ASSERT_EQ(reg_query_info_key(tree.get(), &subkeys, &values), 0u);
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 0u);
  // Roots stay.
  EXPECT_EQ(reg_delete_key(kHkeyCurrentUser, "", 0), kErrorAccessDenied);
}

// Creating keys first makes sure both hive files exist. The user hive is owner-only (0600) and the
// machine hive is readable by all (0644).
TEST_F(Registry, HiveFilesHaveTheirModes) {
  Key(create(kHkeyCurrentUser, "Software"));
  Key(create(kHkeyLocalMachine, "Software"));
  struct stat st {};
  ASSERT_EQ(::stat(user_hive().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(machine_hive().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Text, an empty file and another SQLite database each give bad-db on both open and create. The
// file's bytes are unchanged afterwards, so even an empty file is not turned into a hive.
TEST_F(Registry, FileThatIsNoHiveGives1009AndStaysUntouched) {
  // Another program's SQLite database.
  std::string other = dir.file("other.db");
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  struct Case {
    const char *what;
    std::string content;
  } cases[] = {
      {"text", "this is not a database\n"},
      {"an empty file", ""},
      {"another database", testsupport::read_file(other)},
  };
  for (const Case &c : cases) {
    testsupport::write_file(machine_hive(), c.content);
    Key k;
    EXPECT_EQ(reg_open_key(kHkeyLocalMachine, "Software", kKeyRead, k.out()), kErrorBadDb) << c.what;
    EXPECT_EQ(reg_create_key(kHkeyLocalMachine, "Software", kKeyAllAccess, k.out(), nullptr), kErrorBadDb)
        << c.what;
    EXPECT_EQ(testsupport::read_file(machine_hive()), c.content) << c.what;
  }
}

TEST_F(Registry, LockTimeoutIsAnErrorAndTheWriteCanBeRepeated) {
  Key k(create(kHkeyCurrentUser, "Locked"));
  sqlite3 *db = nullptr;
  // A second connection holding an exclusive transaction keeps the registry from both writing and
  // reading until the 200 ms timeout ends.
  ASSERT_EQ(sqlite3_open(user_hive().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  registry_set_lock_timeout_ms(200);
  EXPECT_EQ(set_dword(k.get(), "v", 1), kErrorTimeout);
  EXPECT_EQ(dword(k.get(), "v"), -static_cast<long long>(kErrorTimeout));
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  registry_set_lock_timeout_ms(10000); // the registry's own default again
  // -2 shows that the timed-out write left nothing behind, and the same write then succeeds.
  EXPECT_EQ(dword(k.get(), "v"), -2);
  EXPECT_EQ(set_dword(k.get(), "v", 1), 0u);
  EXPECT_EQ(dword(k.get(), "v"), 1);
}

TEST_F(Registry, MachineHiveRefusesAnUnprivilegedWriter) {
  // Only root can drop to another user. Every folder above the temporary one must let others
  // search it, or the test is skipped.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to drop to another user";
  for (auto p = dir.path().parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      GTEST_SKIP() << "other users cannot reach the temporary folder " << p;
  }
  Key k(create(kHkeyLocalMachine, "Software\\Shared"));
  ASSERT_EQ(set_dword(k.get(), "v", 5), 0u);
  // The temporary folder is opened to others so that user 65534 can reach the hives.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Every failed expectation sets one bit of the exit status.
    int failed = 0;
    // The group is dropped first, because once the user is no longer root it cannot change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(255);
    RegKey *r = nullptr;
    // Reading is allowed because the machine hive is 0644.
    if (reg_open_key(kHkeyLocalMachine, "Software\\Shared", kKeyRead, &r) != 0 || dword(r, "v") != 5)
      failed |= 1;
    RegKey *w = nullptr;
    if (reg_open_key(kHkeyLocalMachine, "Software\\Shared", kKeyRead | kKeySetValue, &w) !=
        kErrorAccessDenied)
      failed |= 2;
    if (reg_create_key(kHkeyLocalMachine, "Software\\Other", kKeyRead, &w, nullptr) != kErrorAccessDenied)
      failed |= 4;
    // This also tries to set a value directly on the HKLM root.
    if (set_dword(kHkeyLocalMachine, "v", 1) != kErrorAccessDenied)
      failed |= 8;
    if (reg_delete_tree(kHkeyLocalMachine, "Software") != kErrorAccessDenied)
      failed |= 16;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent still reads 5, so none of the child's attempts changed the hive.
  EXPECT_EQ(dword(k.get(), "v"), 5);
}

TEST_F(Registry, ThreadsShareTheConnection) {
  constexpr int kThreads = 6;
  constexpr int kValues = 60;
  std::vector<std::thread> threads;
  std::vector<int> errors(kThreads, 0);
  // Each thread writes 60 values under a key of its own through the one shared connection. Each
  // errors slot is written by one thread only and read after join.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &errors] {
      RegKey *k = nullptr;
      std::string path = "Threads\\T" + std::to_string(t);
      if (reg_create_key(kHkeyCurrentUser, path.c_str(), kKeyAllAccess, &k, nullptr) != 0) {
        ++errors[t];
        return;
      }
      for (int i = 0; i < kValues; ++i)
        errors[t] += set_dword(k, ("v" + std::to_string(i)).c_str(), static_cast<std::uint32_t>(i)) != 0;
      reg_close_key(k);
    });
  }
  for (std::thread &th : threads)
    th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errors[t], 0);
    Key k;
    ASSERT_EQ(reg_open_key(kHkeyCurrentUser, ("Threads\\T" + std::to_string(t)).c_str(), kKeyRead, k.out()),
              0u);
    std::uint32_t values = 0;
    ASSERT_EQ(reg_query_info_key(k.get(), nullptr, &values), 0u);
    EXPECT_EQ(values, static_cast<std::uint32_t>(kValues));
  }
}

TEST_F(Registry, ForkedChildUsesItsOwnConnection) {
  Key k(create(kHkeyCurrentUser, "Fork"));
  ASSERT_EQ(set_dword(k.get(), "parent", 1), 0u);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reads the parent's value and writes its own through the inherited handle. _exit
  // leaves without running the test framework's exit code, so it reports 0 only if both calls
  // worked.
  if (child == 0)
    ::_exit(dword(k.get(), "parent") == 1 && set_dword(k.get(), "child", 2) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent sees the child's value and can still write afterwards.
  EXPECT_EQ(dword(k.get(), "child"), 2);
  EXPECT_EQ(set_dword(k.get(), "after", 3), 0u);
}

TEST_F(Registry, ExportWritesStoredNamesAndEveryTypeInItsForm) {
  Key k(create(kHkeyCurrentUser, "Software\\Export"));
  // sizeof list - 2 below drops the literal's own terminator, so the list ends in one NUL.
  const char16_t list[] = u"a.pls\0b \"q\"\0";
  const char16_t lone[] = {u'x', 0xDC00, 0};
  // Stored little-endian, these bytes export as qword 80000000000000ff.
  const std::uint8_t q[] = {0xff, 0, 0, 0, 0, 0, 0, 0x80};
  ASSERT_EQ(set_text(k.get(), "", "default"), 0u);
  ASSERT_EQ(set_dword(k.get(), "Dword", 0x81), 0u);
  ASSERT_EQ(reg_set_value(k.get(), "Qword", kRegQword, q, 8), 0u);
  ASSERT_EQ(set_text(k.get(), "Expand", "$HOME\\x", kRegExpandSz), 0u);
  ASSERT_EQ(reg_set_value(k.get(), u"List", kRegMultiSz, list, sizeof list - 2), 0u);
  ASSERT_EQ(reg_set_value(k.get(), u"Lone", kRegSz, lone, sizeof lone), 0u);
  ASSERT_EQ(reg_set_value(k.get(), "Tab\tLine\n", kRegSz, "x", 1), 0u);
  ASSERT_EQ(reg_set_value(k.get(), "Blob", kRegBinary, "\x01\xab", 2), 0u);
  // A DWORD of one byte cannot be shown as dword:, so it is exported as hex(4).
  ASSERT_EQ(reg_set_value(k.get(), "Short", kRegDword, "\x01", 1), 0u);
  Key(create(k.get(), "Sub"));
  EXPECT_EQ(exported(k.get()), "[HKEY_CURRENT_USER\\Software\\Export]\n"
                               "@=\"default\"\n"
                               "\"Dword\"=dword:00000081\n"
                               "\"Qword\"=qword:80000000000000ff\n"
                               "\"Expand\"=expand:\"$HOME\\\\x\"\n"
                               "\"List\"=multi:\"a.pls\",\"b \\\"q\\\"\"\n"
                               "\"Lone\"=\"x\\udc00\"\n"
                               "\"Tab\\tLine\\n\"=hex(1):78,00\n" // narrow data: "x" without its terminator
                               "\"Blob\"=hex:01,ab\n"
                               "\"Short\"=hex(4):01\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Export\\Sub]\n"
                               "\n");
  std::string shallow;
  // With false as its second argument, the export still contains Sub's header after a blank line.
  ASSERT_EQ(reg_export(k.get(), false, shallow), 0u);
  EXPECT_NE(shallow.find("\n\n[HKEY_CURRENT_USER\\Software\\Export\\Sub]\n"), std::string::npos);
}

TEST_F(Registry, ImportIsAllOrNothingAndNamesTheBadLine) {
  Key k(create(kHkeyCurrentUser, "Import"));
  ASSERT_EQ(set_dword(k.get(), "kept", 1), 0u);
  // Every bad import below must leave the registry's export exactly as it is here.
  std::string before = exported(nullptr);
  struct Case {
    const char *text;
    int line;
  } cases[] = {
      {"TAVRO Registry 1\n[HKCU\\Import]\n\"kept\"=dword:2\n[HKCU\\Import\\New]\n\"x\"=dword:zz\n", 5},
      {"TAVRO Registry 1\n[HKCU\\Import]\n\"kept\"=dword:2\n[HKLM\\A\\..\\B]\n", 4},
      {"TAVRO Registry 1\n\"x\"=dword:1\n", 2},
      {"TAVRO Registry 2\n", 1},
      {"TAVRO Registry 1\n[HKCU\\Import]\n\"x\"=\"unterminated\n", 3},
      {"TAVRO Registry 1\n[HKEY_SOMEWHERE\\Import]\n", 2},
      {"TAVRO Registry 1\n[HKCU\\Import]\n\"x\"=multi:\"a\",\n", 3},
  };
  for (const Case &c : cases) {
    RegTextError error;
    EXPECT_EQ(reg_import(c.text, 0, &error), kErrorInvalidParameter) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_FALSE(error.message.empty()) << c.text;
  }
  // The first case had already set kept=2 on an earlier line, and that did not happen either, so
  // an import applies all of its lines or none of them.
  EXPECT_EQ(exported(nullptr), before);
  RegTextError error;
  // CRLF line ends, a blank line, a ";" comment and spaces after a header are all accepted. The
  // 32-bit flag sends HKLM\Software\Imported under WOW6432Node.
  ASSERT_EQ(reg_import("TAVRO Registry 1\r\n\r\n; both hives\r\n[HKCU\\Import]\r\n\"kept\"=dword:2\r\n"
                       "[HKLM\\Software\\Imported]  \r\n@=\"x\"\r\n",
                       kKeyWow64_32Key, &error),
            0u)
      << error.message;
  EXPECT_EQ(dword(k.get(), "kept"), 2);
  Key imported;
  EXPECT_EQ(reg_open_key(kHkeyLocalMachine, "Software\\WOW6432Node\\Imported", kKeyRead, imported.out()), 0u);
}

} // namespace
