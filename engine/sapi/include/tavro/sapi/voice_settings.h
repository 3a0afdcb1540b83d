// VoiceSettings: the registry view of one voice, its product key and its
// voice key (product key path + "\" + voice name), each read-only and
// writable, in the 32-bit registry view. The engine builds one for the
// settings dialog, which reads and writes through it, so the members and
// their order are shared by both libraries.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/platform/trusted.h"
#include "tavro/sapi/registry_key.h"

// Access masks of the keys: KEY_READ with KEY_WOW64_32KEY, and that with
// KEY_SET_VALUE.
constexpr std::uint32_t kVoiceKeyRead = 0x20219;
constexpr std::uint32_t kVoiceKeyWrite = 0x2021B;

// The product and voice parts of a voice token's id (or of its key's name),
// which name the voice's keys: the id's last key name split at its last
// blank ("TAVRO SAPI OEM acme app" and "brena22"), each part at most 259
// characters. False when there is no blank.
bool voiceKeyNames(std::u16string_view tokenId, std::string &voicePart, std::string &productPart);

// The product key of a product part: "Software\Tavro\" + the part.
std::string productKeyPath(const std::string &productPart);

class VoiceSettings {
public:
  VoiceSettings() = default;
  VoiceSettings(const VoiceSettings &) = delete;
  VoiceSettings &operator=(const VoiceSettings &) = delete;

  // Closes every key, then sets up the product keys (path when given; masks
  // and root always), the voice keys and the voice name (when a voice is
  // given), the product and display names (when given). Opens nothing;
  // always true.
  bool open(const char *productKeyPath, const char *voiceName, const char *productName,
            const char16_t *displayName);
  // Closes the four keys and clears the voice and product names.
  void close();

  // The product or voice name, null when empty.
  const char *productNameOrNull() const;
  const char *voiceNameOrNull() const;

  // A REG_DWORD of the voice key (a shorter one zero-extended), else def.
  std::uint32_t readDword(const char16_t *name, std::uint32_t def);
  std::uint32_t readDword(const char *name, std::uint32_t def);

  // A REG_SZ of the voice key of up to 259 units (wide) or bytes (narrow);
  // empty when missing. VoiceLib64, InstallDir and QtDir name code: they
  // are read from the machine hive only and read as empty unless the
  // trusted-code helper (tavro/platform/trusted.h) accepts them: InstallDir
  // and QtDir folders below the install root, VoiceLib64 a file below
  // InstallDir.
  std::u16string readStringW(const char16_t *name);
  std::u16string readStringW(std::u16string name) { return readStringW(name.c_str()); }
  std::string readStringA(const std::string &name);
  std::string readStringA(const char *name);
  // The same REG_SZ into a caller's buffer of size bytes; false when it is
  // missing, of another type or does not fit.
  bool readString(const char *name, char *buffer, int size);
  // A REG_DWORD of the voice key into out; false (out untouched) when missing.
  bool readDwordValue(const char16_t *name, std::uint32_t &out);
  bool readDwordValue(const char *name, std::uint32_t &out);
  // A string value read as hexadecimal (as scanf's %x reads it); def when
  // it is missing or holds no hexadecimal digit first.
  std::uint32_t readHexInt(const char16_t *name, std::uint32_t def);
  // A class id of the voice key (RegistryKey::readClsid).
  bool readClsid(const char *name, platform::GUID *out);
  // Why the machine hive's value of a code path (VoiceLib64, InstallDir,
  // QtDir) reads as empty: the helper's message, which names the refused
  // file or folder; empty when the value is missing, accepted, or no code
  // path.
  std::string codePathRefusal(const char *name);
  // A code path's REG_SZ as the machine hive holds it, unchecked (for naming
  // a path the helper refuses); none when missing.
  std::optional<std::string> machineCodePath(const char *name);

  // A REG_SZ of the product key into a 260-byte buffer.
  bool readProductString(const char *name, char *out);
  // The REG_DWORD "GUI lang" of the product key.
  bool readGuiLanguage(std::uint32_t *out);
  // "Language" read as hexadecimal (as scanf's %x reads it); 0 when missing
  // or not a number.
  std::uint32_t readLanguage();
  // The voice key's "GlobalPLS" list, narrow and wide, and any list value.
  std::vector<std::string> readGlobalPls();
  std::vector<std::u16string> readGlobalPlsW();
  std::vector<std::string> readStringList(const char *name);

  // Writers of the writable keys; each returns the write's result.
  bool writeGlobalPls(const std::vector<std::u16string> &locations);
  bool writeVoiceDword(const char16_t *name, std::uint32_t value);
  bool writeVoiceDword(const char *name, std::uint32_t value);
  bool writeProductDword(const char *name, std::uint32_t value);
  bool writeProductString(const char *name, const char *text);

  // The user lexicon file of the voice, where the engine reads it: the
  // user's copy when it opens, else the shipped file. False (out untouched)
  // when LexiconData or the folder it needs is missing.
  bool lexiconFilePath(std::u16string &out);
  // Where the user's copy of LexiconData lies (the settings dialog saves
  // there), whether LexiconData is relative or absolute: the
  // application-data folder, created when missing, + "/" + productName +
  // "/" + the file-name part of LexiconData. False, out untouched, for a
  // LexiconData that is missing or ends in '/', or without a product name:
  // such a lexicon has no copy.
  bool userLexiconCopyPath(std::u16string &out);
  // The lexicon shipped with the voice: LexiconData when it is absolute,
  // else InstallDir + "/" + LexiconData. False when either is missing.
  bool shippedLexiconPath(std::u16string &out);

  RegistryKey productKey;
  RegistryKey productKeyWritable;
  RegistryKey voiceKey;
  RegistryKey voiceKeyWritable;
  std::string voiceName;
  std::string productName;
  std::u16string displayName;

private:
  enum class CodePath { kNone, kInstallDir, kVoiceLib, kQtDir };
  static CodePath codePathOf(std::u16string_view name);
  bool codePathTrusted(CodePath kind, const std::string &value, platform::TrustFailure *why = nullptr);
  std::string machineInstallDir(platform::TrustFailure *why = nullptr);
};
