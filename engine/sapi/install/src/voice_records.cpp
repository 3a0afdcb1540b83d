// The registry records of an installed voice.
#include "tavro/sapi_install/voice_records.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "tavro/platform/com.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/speech/phone_converters.h"

using namespace platform;

namespace {

using Key = RegKeyHandle;

// Every failure in this file throws runtime_error, and the installer's runLogged writes the
// message to the log.
[[noreturn]] void fail(const char *message) { throw std::runtime_error(message); }

constexpr char kSaveFailed[] = "Failed to save value in registry key.";

// Sizes above 32 bits are refused before the narrowing cast, so a truncated length is never
// passed. Any nonzero registry result counts as failure.
bool setValue(RegKey *key, const char16_t *name, std::uint32_t type, const void *data, std::size_t size) {
  return size <= UINT32_MAX && reg_set_value(key, name, type, data, static_cast<std::uint32_t>(size)) == 0;
}

// A REG_SZ with its terminator.
bool setString(RegKey *key, const char16_t *name, const std::u16string &value) {
  // The byte count includes the terminator, so "abc" is stored as 8 bytes.
  return setValue(key, name, kRegSz, value.c_str(), (value.size() + 1) * sizeof(char16_t));
}

// A REG_SZ or REG_EXPAND_SZ of at most units UTF-16 units that ends with
// its terminator, without the terminator; false for anything else.
bool readText(RegKey *key, const char16_t *name, std::size_t units, std::u16string &out) {
  std::vector<char16_t> buffer(units);
  std::uint32_t type = 0;
  auto size = static_cast<std::uint32_t>(units * sizeof(char16_t));
  if (reg_query_value(key, name, &type, buffer.data(), &size) != 0)
    return false;
  // The stored value must be REG_SZ or REG_EXPAND_SZ, a whole number of UTF-16 units, and at least
  // one unit that ends in NUL. A 10-byte value holds 5 units, and the text is the first 4.
  if ((type != kRegSz && type != kRegExpandSz) || size < 2 || size % 2 != 0 || buffer[size / 2 - 1] != 0)
    return false;
  out.assign(buffer.data(), size / 2 - 1);
  return true;
}

// The items of a ';' list, each followed by its NUL, and a final NUL.
std::u16string multiStringBlock(std::u16string_view text) {
  // "a;;b" gives a, NUL, b, NUL, NUL. Empty items are dropped, and empty text gives only the final
  // NUL.
  std::u16string block;
  while (!text.empty()) {
    std::size_t semicolon = text.find(u';');
    std::u16string_view item = text.substr(0, semicolon);
    if (!item.empty()) {
      block += item;
      block += u'\0';
    }
    text.remove_prefix(semicolon == std::u16string_view::npos ? text.size() : semicolon + 1);
  }
  block += u'\0';
  return block;
}

// The info entry of that name, found without regard to case.
IniMap::const_iterator findInfo(const IniMap &info, std::u16string_view name) {
  // Scans linearly in map order, so when two keys differ only in case, the first one in that order
  // wins.
  for (auto it = info.begin(); it != info.end(); ++it)
    if (equal_nocase(it->first, name))
      return it;
  return info.end();
}

std::u16string infoValue(const IniMap &info, std::u16string_view name) {
  auto it = findInfo(info, name);
  return it == info.end() ? std::u16string() : it->second;
}

} // namespace

// Names both the product key under the TAVRO key and the prefix of the voice token. For example,
// vendor "ven" and integration "int" give "TAVRO SAPI OEM ven int". Uninstall rebuilds the name
// from the same two options to find the records.
std::u16string productName(const std::u16string &vendor, const std::u16string &integration) {
  return u"TAVRO SAPI OEM " + vendor + u" " + integration;
}

bool isClassIdText(std::u16string_view text) {
  GUID guid{};
  return guid_from_string(text, guid);
}

// Opens or creates the product key and then the voice key below it. If the second step fails, the
// product key is closed here, because a constructor that throws never runs the destructor.
VoiceKey::VoiceKey(const std::u16string &productName, const std::u16string &voiceName) {
  std::u16string path = std::u16string(kTavroKeyPath) + u"\\" + productName;
  if (reg_create_key(kHkeyLocalMachine, path.c_str(), kVoiceKeyCreate, &product_, nullptr) != 0 ||
      reg_create_key(product_, voiceName.c_str(), kVoiceKeyCreate, &voice_, nullptr) != 0) {
    if (product_ != nullptr)
      reg_close_key(product_);
    fail("Failed to create TAVRO key in windows registry.");
  }
}

VoiceKey::~VoiceKey() {
  reg_close_key(voice_);
  reg_close_key(product_);
}

// Returns the stored CLSID only if it reads back within 64 units and parses as a class id.
// Anything else gives empty, and install then uses its freshly generated id, so a reinstall keeps
// a valid existing class.
std::u16string VoiceKey::storedClassId() {
  std::u16string id;
  if (readText(voice_, u"CLSID", 128 / sizeof(char16_t), id) && isClassIdText(id))
    return id;
  return {};
}

void VoiceKey::writeString(const char16_t *name, const std::u16string &value) {
  if (!setString(voice_, name, value))
    fail(kSaveFailed);
}

// Writes each entry under its own name, in map order. The first failed write throws and leaves the
// earlier values written. DWORD text goes through lenient_int32, and multi-string text is a ';'
// list turned into a block.
void writeIniValues(RegKey *key, const IniMap &map, IniValueKind kind) {
  for (const auto &[name, text] : map) {
    bool ok = false;
    switch (kind) {
    case IniValueKind::kString:
      ok = setString(key, name.c_str(), text);
      break;
    case IniValueKind::kDword: {
      std::int32_t value = platform::lenient_int32(text);
      ok = setValue(key, name.c_str(), kRegDword, &value, sizeof value);
      break;
    }
    case IniValueKind::kMultiString: {
      std::u16string block = multiStringBlock(text);
      ok = setValue(key, name.c_str(), kRegMultiSz, block.data(), block.size() * sizeof(char16_t));
      break;
    }
    }
    if (!ok)
      fail(kSaveFailed);
  }
}

// Under HKCR\CLSID\<id>, InprocServer32 gets the module path as its default value and
// ThreadingModel "Both". The class key itself gets interface "oem".
void registerEngineClass(const std::u16string &classId, const std::u16string &modulePath) {
  std::u16string path = u"CLSID\\" + classId;
  Key cls, server;
  if (reg_create_key(kHkeyClassesRoot, path.c_str(), kNativeKeyWrite, cls.out(), nullptr) != 0 ||
      reg_create_key(cls.get(), u"InprocServer32", kNativeKeyWrite, server.out(), nullptr) != 0)
    fail("Failed to create CLSID key in windows registry.");
  if (!setString(server.get(), u"", modulePath) || !setString(server.get(), u"ThreadingModel", u"Both") ||
      !setString(cls.get(), u"interface", u"oem"))
    fail(kSaveFailed);
}

// info is taken by value because Name2 is erased from the copy before the rest is written to
// Attributes. The token's default value and a value named by the Language entry both hold Name2,
// or empty when it is absent. The && chain stops at the first failed step and throws, leaving the
// keys already made.
void registerVoiceToken(const std::u16string &voiceName, const std::u16string &vendor,
                        const std::u16string &integration, IniMap info, const std::u16string &classId) {
  std::u16string path =
      std::u16string(kVoiceTokensPath) + u"\\" + productName(vendor, integration) + u" " + voiceName;
  std::u16string name2 = infoValue(info, u"Name2");
  std::u16string language = infoValue(info, u"Language");
  Key token, attributes, ui, addRemoveWord, engineProperties, config;
  bool ok =
      reg_create_key(kHkeyLocalMachine, path.c_str(), kNativeKeyWrite, token.out(), nullptr) == 0 &&
      setString(token.get(), u"", name2) && setString(token.get(), language.c_str(), name2) &&
      setString(token.get(), u"CLSID", classId) &&
      reg_create_key(token.get(), u"Attributes", kNativeKeyWrite, attributes.out(), nullptr) == 0 &&
      setString(attributes.get(), u"Vendor", kTokenVendor) &&
      reg_create_key(token.get(), u"UI", kNativeKeyWrite, ui.out(), nullptr) == 0 &&
      reg_create_key(ui.get(), u"AddRemoveWord", kNativeKeyWrite, addRemoveWord.out(), nullptr) == 0 &&
      setString(addRemoveWord.get(), u"CLSID", classId) &&
      reg_create_key(ui.get(), u"EngineProperties", kNativeKeyWrite, engineProperties.out(), nullptr) == 0 &&
      setString(engineProperties.get(), u"CLSID", classId) &&
      reg_create_key(ui.get(), u"TAVRO Config", kNativeKeyWrite, config.out(), nullptr) == 0 &&
      setString(config.get(), u"CLSID", classId);
  if (!ok)
    fail("Failed to create TAVRO SAPI token.");
  if (auto it = findInfo(info, u"Name2"); it != info.end())
    info.erase(it);
  writeIniValues(attributes.get(), info, IniValueKind::kString);
}

bool findOrAddPhoneConverterLanguage(const std::u16string &language) {
  return speech::addLangToUniversalPhoneConverter(language, kKeyWow64_64Key).ok();
}

void createPhoneConverterToken(const std::u16string &language) {
  speech::PhoneConverterOutcome outcome = speech::createUniversalPhoneConverter(language, kKeyWow64_64Key);
  if (outcome.ok())
    return;
  // Only the stage text "1" selects the open-failure message. Any other failed stage reports the
  // create failure.
  if (std::string_view(outcome.stage) == "1")
    fail("Failed to open SAPI phone converters registry key.");
  fail("Failed to create SAPI universal phone converter in registry.");
}

void removeVoiceRecords(const std::u16string &vendor, const std::u16string &integration,
                        const std::u16string &voiceName) {
  std::u16string product = productName(vendor, integration);
  std::u16string tokenName = product + u" " + voiceName;

  // 1. A 32-bit token of the same name keeps the voice's keys.
  bool token32 = false;
  {
    Key key;
    std::u16string path = std::u16string(kVoiceTokensPath) + u"\\" + tokenName;
    // Only whether this key opens is used; the handle is not read.
    token32 = reg_open_key(kHkeyLocalMachine, path.c_str(), kTokenRead32, key.out()) == 0;
  }

  // 2. The token; one that is gone already counts as removed.
  {
    Key tokens;
    if (reg_open_key(kHkeyLocalMachine, kVoiceTokensPath, kNativeKeyWrite, tokens.out()) != 0)
      fail("Failed to open SAPI tokens key.");
    std::uint32_t e = reg_delete_tree(tokens.get(), tokenName.c_str());
    if (e != 0 && e != 2)
      fail("Failed to remove SAPI voice token.");
  }

  // 3. The class id of the voice key. Anything but a class id would name
  // the wrong key below HKCR\CLSID (an empty one the whole of it).
  std::u16string productPath = std::u16string(kTavroKeyPath) + u"\\" + product;
  std::u16string classId;
  {
    Key voice;
    std::u16string path = productPath + u"\\" + voiceName;
    // A missing voice key, an unreadable CLSID, or one that does not parse throws before any class
    // key is touched. By then, though, the token removed in step 2 is already gone.
    if (reg_open_key(kHkeyLocalMachine, path.c_str(), kTokenRead32, voice.out()) != 0 ||
        !readText(voice.get(), u"CLSID", 128 / sizeof(char16_t), classId) || !isClassIdText(classId))
      fail("Failed to open voice subkey in TAVRO key.");
  }

  // 4. The class.
  {
    Key classes;
    if (reg_open_key(kHkeyClassesRoot, u"CLSID", kNativeKeyWrite, classes.out()) != 0)
      fail("Failed to open HKCR key.");
    std::uint32_t e = reg_delete_tree(classes.get(), classId.c_str());
    if (e != 0 && e != 2)
      fail("Failed to remove CLSID from windows registry.");
  }

  // 5. The voice key, and the product key with its last voice.
  if (token32)
    return;
  // If the reported count cannot be read, the product key is kept.
  std::uint32_t voicesLeft = 0;
  {
    Key productKey;
    if (reg_open_key(kHkeyLocalMachine, productPath.c_str(), kVoiceKeyCreate, productKey.out()) != 0 ||
        reg_delete_tree(productKey.get(), voiceName.c_str()) != 0)
      fail("Failed to remove voice key in windows registry.");
    if (reg_query_info_key(productKey.get(), &voicesLeft, nullptr) != 0)
      return;
  }
  // The product key is deleted only when no voice key is reported left under it, so other voices
  // of the same vendor and integration keep their keys.
  if (voicesLeft != 0)
    return;
  Key tavro;
  if (reg_open_key(kHkeyLocalMachine, kTavroKeyPath, kVoiceKeyCreate, tavro.out()) != 0 ||
      reg_delete_tree(tavro.get(), product.c_str()) != 0)
    fail("Failed to remove vendor subkey from TAVRO key");
}
