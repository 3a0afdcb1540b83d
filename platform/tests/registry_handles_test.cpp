// Handle values of open keys for 32-bit callers, and the native paths they
// name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

#include "registry_fixture.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/text.h"

namespace {

using namespace platform;
using regtest::Key;
using regtest::Registry;

// The native path a handle value names, or the error as "error N".
std::string nativePath(std::uint32_t value) {
  std::u16string path;
  std::uint32_t e = reg_key_native_path(value, path);
  // A zero result from reg_key_native_path means success; any other result comes back as its
  // number in text, so value 0 compares as "error 6".
  return e == 0 ? utf16_to_utf8(path) : "error " + std::to_string(e);
}

// The three predefined roots are expected to have the fixed values 0x80000000 to 0x80000002; every
// other open key gets a value the registry picks, which is checked by its form instead.
TEST_F(Registry, HandleValuesNameKeysByTheirNativePath) {
  // The same path made through the 32-bit view and the 64-bit view: only the 32-bit key is
  // expected under WOW6432Node.
  Key acme32(create(kHkeyLocalMachine, "Software\\Acme\\Setup", kKeyWow64_32Key));
  Key software32(create(kHkeyLocalMachine, "Software", kKeyWow64_32Key));
  Key acme64(create(kHkeyLocalMachine, "Software\\Acme\\Setup", kKeyWow64_64Key));
  Key cls(create(kHkeyClassesRoot, "CLSID\\{5AAA2F9F-5166-3D12-BCF3-376F0B50E4EE}"));
  Key user(create(kHkeyCurrentUser, "Software\\Tavro"));
  // The user hive's native path ends with the effective user id, so the expected paths are built
  // from it.
  std::string uid = std::to_string(::geteuid());
  struct Case {
    RegKey *key;
    std::uint32_t value; // 0: the one the registry gives
    std::string path;
  } cases[] = {
      {kHkeyClassesRoot, 0x80000000u, "\\REGISTRY\\MACHINE\\SOFTWARE\\Classes"},
      {kHkeyCurrentUser, 0x80000001u, "\\REGISTRY\\USER\\" + uid},
      {kHkeyLocalMachine, 0x80000002u, "\\REGISTRY\\MACHINE"},
      {acme32.get(), 0, "\\REGISTRY\\MACHINE\\Software\\WOW6432Node\\Acme\\Setup"},
      {software32.get(), 0, "\\REGISTRY\\MACHINE\\Software\\WOW6432Node"},
      {acme64.get(), 0, "\\REGISTRY\\MACHINE\\Software\\Acme\\Setup"},
      {cls.get(), 0, "\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\CLSID\\{5AAA2F9F-5166-3D12-BCF3-376F0B50E4EE}"},
      {user.get(), 0, "\\REGISTRY\\USER\\" + uid + "\\Software\\Tavro"},
  };
  // Values already handed out in this test; a repeat would mean one value names two keys.
  std::set<std::uint32_t> given;
  for (const Case &c : cases) {
    std::uint32_t value = reg_key_handle_value(c.key);
    if (c.value != 0) {
      EXPECT_EQ(value, c.value) << c.path;
    } else {
      // A picked value is nonzero, a multiple of 4 and below 0x80000000, so it stays apart from
      // the roots' values.
      EXPECT_TRUE(value != 0 && value % 4 == 0 && value < 0x80000000u) << std::hex << value;
      EXPECT_TRUE(given.insert(value).second) << "a value names one key";
    }
    EXPECT_EQ(reg_key_handle_value(c.key), value) << "asked again";
    EXPECT_EQ(nativePath(value), c.path);
  }
  // A null key has no value, and value 0 names no key.
  EXPECT_EQ(reg_key_handle_value(nullptr), 0u);
  EXPECT_EQ(nativePath(0), "error 6");
}

// A value stops naming its key once the key is deleted (error 1018) or its handle is closed (error
// 6).
TEST_F(Registry, HandleValuesEndWithTheirKey) {
  Key parent(create(kHkeyLocalMachine, "Software\\Acme"));
  Key deleted(create(kHkeyLocalMachine, "Software\\Acme\\Gone"));
  std::uint32_t deletedValue = reg_key_handle_value(deleted.get());
  ASSERT_EQ(reg_delete_key(parent.get(), "Gone", 0), 0u);
  EXPECT_EQ(nativePath(deletedValue), "error 1018") << "a key deleted under its handle";

  // The parent's value is shown to resolve before the close, so the later error 6 comes from the
  // close and not from a bad value.
  std::uint32_t closedValue = reg_key_handle_value(parent.get());
  ASSERT_EQ(nativePath(closedValue), "\\REGISTRY\\MACHINE\\Software\\Acme");
  parent.reset();
  EXPECT_EQ(nativePath(closedValue), "error 6") << "a closed key's value names nothing";
}

} // namespace
