// The phone converters' registration on a temporary registry: where each
// operation stops, and the list values it cannot read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/speech/phone_converters.h"
#include "tavro/testsupport/files.h"

namespace {

using namespace platform;
using speech::PhoneConverterOutcome;

// SetUp points the platform registry at a fresh temporary folder for each test, and TearDown
// clears the variable.
class PhoneConverters : public ::testing::Test {
protected:
  void SetUp() override { ::setenv("TAVRO_REGISTRY_DIR", registry.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TAVRO_REGISTRY_DIR"); }

  // Builds the Tokens key for a view: the 32-bit view lives below WOW6432Node, and any other view
  // at the native path. An empty below gives the Tokens key itself.
  static std::string path(const char *below, std::uint32_t view = kKeyWow64_64Key) {
    std::string tokens = view == kKeyWow64_32Key
                             ? "Software\\WOW6432Node\\Microsoft\\Speech\\PhoneConverters\\Tokens"
                             : "Software\\Microsoft\\Speech\\PhoneConverters\\Tokens";
    return *below != '\0' ? tokens + "\\" + below : tokens;
  }
  // Creates a key below the Tokens key (its native path) and sets a value.
  static void set(const char *below, const char *name, std::uint32_t type, const std::string &bytes) {
    RegKey *k = nullptr;
    // The key is made even when name is null; that is how the tests create the Tokens and
    // Attributes keys without values.
    ASSERT_EQ(reg_create_key(kHkeyLocalMachine, path(below).c_str(), kKeyAllAccess, &k, nullptr), 0u);
    if (name != nullptr) {
      EXPECT_EQ(reg_set_value(k, utf8_to_utf16(name).c_str(), type, bytes.data(),
                              static_cast<std::uint32_t>(bytes.size())),
                0u);
    }
    reg_close_key(k);
  }
  // Gives the UTF-16 bytes of text with their terminator, as a text value is stored; "411" gives 8
  // bytes.
  static std::string wide(const std::string &text) {
    std::u16string w = utf8_to_utf16(text);
    return std::string(reinterpret_cast<const char *>(w.c_str()), (w.size() + 1) * 2);
  }
  // The universal converter's list, or "<none>".
  static std::string universalList(std::uint32_t view = kKeyWow64_64Key) {
    RegKey *k = nullptr;
    std::string out = "<none>";
    if (reg_open_key(kHkeyLocalMachine, path("Universal\\Attributes", view).c_str(), kKeyRead, &k) != 0)
      return out;
    char16_t data[4096];
    std::uint32_t size = sizeof data, type = 0;
    // Only a text value holding at least its terminator counts. size / 2 - 1 drops the terminator,
    // so 8 bytes read back as three characters.
    if (reg_query_value(k, u"Language", &type, data, &size) == 0 && type == kRegSz && size >= 2)
      out = utf16_to_utf8(std::u16string(data, size / 2 - 1));
    reg_close_key(k);
    return out;
  }
  // Prints an outcome as "stage error", for example "2.5 13", so a test states in one string where
  // an operation stopped and with which code.
  static std::string outcome(PhoneConverterOutcome o) {
    return o.ok() ? "ok" : std::string(o.stage) + " " + std::to_string(o.error);
  }

  testsupport::TempDir registry;
};

// Creation stops at the first missing piece: without the Tokens key it stops at the first stage.
TEST_F(PhoneConverters, CreateStopsWhereItFails) {
  EXPECT_EQ(outcome(speech::createUniversalPhoneConverter(u"409", kKeyWow64_64Key)), "1 2")
      << "no Tokens key";
  set("", nullptr, 0, "");
  // An empty language passes the key checks and is refused at a later stage, leaving nothing
  // written.
  EXPECT_EQ(outcome(speech::createUniversalPhoneConverter(u"", kKeyWow64_64Key)), "6 87");
  EXPECT_EQ(universalList(), "<none>") << "an empty language writes nothing";
  EXPECT_EQ(outcome(speech::createUniversalPhoneConverter(u"409", kKeyWow64_64Key)), "ok");
  EXPECT_EQ(universalList(), "409");
  // Writing in the native view leaves the 32-bit view without even a Tokens key, so creating there
  // stops at the first stage.
  EXPECT_EQ(universalList(kKeyWow64_32Key), "<none>") << "the 32-bit view is a tree of its own";
  EXPECT_EQ(outcome(speech::createUniversalPhoneConverter(u"409", kKeyWow64_32Key)), "1 2");
}

// Adding checks the Tokens key, then the universal converter's key, then its Language list, and
// each failure stops at its own stage.
TEST_F(PhoneConverters, AddReadsOnlyTerminatedTextLists) {
  EXPECT_EQ(outcome(speech::addLangToUniversalPhoneConverter(u"409", kKeyWow64_64Key)), "1 2")
      << "no Tokens key";
  set("", nullptr, 0, "");
  EXPECT_EQ(outcome(speech::addLangToUniversalPhoneConverter(u"409", kKeyWow64_64Key)), "2 2")
      << "no universal converter";
  set("Universal\\Attributes", nullptr, 0, "");
  EXPECT_EQ(outcome(speech::addLangToUniversalPhoneConverter(u"409", kKeyWow64_64Key)), "2.5 2") << "no list";

  // Only a UTF-16 text ending in its terminator, with an even byte count, is read as a list. 2048
  // characters plus the terminator make 4098 bytes and are refused with an error of their own;
  // 2047 characters fit.
  struct Case {
    std::uint32_t type;
    std::string bytes;
    const char *result;
    const char *why;
  } cases[] = {
      {kRegDword, std::string("\x09\x04\0\0", 4), "2.5 13", "a number"},
      {kRegSz, std::string("4\0001\0001\0", 6), "2.5 13", "a text without its terminator"},
      {kRegSz, std::string("4\0001\0001", 5), "2.5 13", "an odd byte count"},
      {kRegSz, "", "2.5 13", "no bytes at all"},
      {kRegSz, wide(std::string(2048, '1')), "2.5 234", "2048 characters do not fit"},
      {kRegExpandSz, wide("411"), "ok", "an expandable text is a list too"},
      {kRegSz, wide(std::string(2047, '1')), "ok", "2047 characters fit"},
  };
  // Each case replaces the list before adding. The accepted ones append ";409" to what was there,
  // so the last case leaves 2047 ones followed by ";409".
  for (const Case &c : cases) {
    set("Universal\\Attributes", "Language", c.type, c.bytes);
    EXPECT_EQ(outcome(speech::addLangToUniversalPhoneConverter(u"409", kKeyWow64_64Key)), c.result) << c.why;
  }
  EXPECT_EQ(universalList(), std::string(2047, '1') + ";409");
  // An empty language is refused at a stage of its own and leaves the list as it was.
  EXPECT_EQ(outcome(speech::addLangToUniversalPhoneConverter(u"", kKeyWow64_64Key)), "3 87");
  EXPECT_EQ(universalList(), std::string(2047, '1') + ";409") << "an empty language writes nothing";
}

} // namespace
