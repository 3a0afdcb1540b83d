// The registry records of an installed voice: the product and voice keys
// the engine reads, the voice's own engine class, its speech-API voice
// token, the universal phone converter's languages, and their removal.
// Every failure throws std::runtime_error with the message the installer
// logs. Registry paths keep the registry's '\'.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {
struct RegKey;
}

// Sections of a voice's .ini file, ordered by key (plain code-unit order).
using IniMap = std::map<std::u16string, std::u16string>;

enum class IniValueKind { kString = 0, kDword = 1, kMultiString = 2 };

// Access masks: the voice's keys in the 32-bit view, the engine's class and
// token keys in the native view.
constexpr std::uint32_t kVoiceKeyCreate = 0x2021F;
constexpr std::uint32_t kNativeKeyWrite = 0x2001F;
constexpr std::uint32_t kTokenRead32 = 0x20219;

constexpr char16_t kTavroKeyPath[] = u"Software\\TAVRO";
constexpr char16_t kVoiceTokensPath[] = u"Software\\Microsoft\\Speech\\Voices\\Tokens";
// The vendor attribute of every voice token.
constexpr char16_t kTokenVendor[] = u"TAVRO";

// "TAVRO SAPI OEM " + vendor + " " + integration.
std::u16string productName(const std::u16string &vendor, const std::u16string &integration);

// True for a class id in registry form: 38 characters, a GUID in braces.
bool isClassIdText(std::u16string_view text);

// The product key and the voice key below it (32-bit view), created when
// missing and open for writing while the object lives.
class VoiceKey {
public:
  // Throws "Failed to create TAVRO key in windows registry.".
  VoiceKey(const std::u16string &productName, const std::u16string &voiceName);
  ~VoiceKey();
  VoiceKey(const VoiceKey &) = delete;
  VoiceKey &operator=(const VoiceKey &) = delete;

  // The "CLSID" the voice key holds when it is a class id, else empty.
  std::u16string storedClassId();
  // Writes a REG_SZ with its terminator; throws "Failed to save value in
  // registry key.".
  void writeString(const char16_t *name, const std::u16string &value);
  platform::RegKey *handle() const { return voice_; }

private:
  platform::RegKey *product_ = nullptr;
  platform::RegKey *voice_ = nullptr;
};

// Writes every entry of the map into the open key in key order: REG_SZ the
// text; REG_DWORD the text read as the runtime's wide decimal conversion
// reads it (leading blanks and a sign, up to the first non-digit, 0 when no
// number, clamped to 32 bits); REG_MULTI_SZ the items between ';' (empty
// ones dropped), each with its NUL, and a final NUL. Throws "Failed to save
// value in registry key.".
void writeIniValues(platform::RegKey *key, const IniMap &map, IniValueKind kind);

// The class key HKCR\CLSID\{id} with "interface" = "oem" and its
// InprocServer32 naming the engine library with threading model "Both".
void registerEngineClass(const std::u16string &classId, const std::u16string &modulePath);

// The voice token "TAVRO SAPI OEM vendor integration voice" from the info
// section (its "Name2" names the token, its "Language" is a value, the rest
// are attributes after "Vendor") leading to the class id, with the three UI
// sub-keys. Info keys are found without regard to case.
void registerVoiceToken(const std::u16string &voiceName, const std::u16string &vendor,
                        const std::u16string &integration, IniMap info, const std::u16string &classId);

// The phone converters of the 64-bit view (tavro/speech/phone_converters.h).
// Whether a phone converter lists the language (hexadecimal text, compared
// without regard to case) among the ';'-separated items of its "Language"
// attribute; when none does, adds it to the universal converter's list and
// reports whether that worked. False without any change for an empty
// language, and whenever a key or value cannot be read or written.
bool findOrAddPhoneConverterLanguage(const std::u16string &language);

// Writes the universal phone converter (class id, phone map) and makes its
// "Language" list the languages it had plus this one. Throws "Failed to open
// SAPI phone converters registry key." or "Failed to create SAPI universal
// phone converter in registry." (also for an empty language, which writes
// nothing).
void createPhoneConverterToken(const std::u16string &language);

// Removes the voice's token, its class and its voice key (the product key
// with its last voice), unless a 32-bit token of the same name still needs
// the voice's keys. A voice key without a class id in registry form stops
// the removal before the class, with "Failed to open voice subkey in TAVRO
// key.".
void removeVoiceRecords(const std::u16string &vendor, const std::u16string &integration,
                        const std::u16string &voiceName);
