// VoiceSettings: the registry view of one voice, its product key and its
// voice key (product key path + "\" + voice name), each read-only and
// writable, in the 32-bit registry view. The engine builds one for the
// settings dialog, which reads and writes through it, so the members and
// their order are shared by both libraries.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tavro/sapi/registry_key.h"

// Access masks of the keys: KEY_READ with KEY_WOW64_32KEY, and that with
// KEY_SET_VALUE.
constexpr std::uint32_t kVoiceKeyRead = 0x20219;
constexpr std::uint32_t kVoiceKeyWrite = 0x2021B;

// Set (never cleared) when a class key asks for per-user registry mode;
// VoiceSettings::open copies it into the keys it sets up.
extern std::atomic<std::uint8_t> perUserRegistryMode;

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
  std::string readStringA(const std::string &name);
  std::string readStringA(const char *name);

  // A REG_SZ of the product key into a 260-byte buffer.
  bool readProductString(const char *name, char *out);
  // The REG_DWORD "GUI lang" of the product key.
  bool readGuiLanguage(std::uint32_t *out);
  // "Language" read as hexadecimal (as scanf's %x reads it); 0 when missing
  // or not a number.
  std::uint32_t readLanguage();
  // The voice key's "GlobalPLS" list.
  std::vector<std::string> readGlobalPls();

  // The user lexicon file of the voice: LexiconData as it stands when it is
  // an absolute path; below InstallDir when it is a relative path with a
  // folder; a bare file name is the user's copy under the application-data
  // folder (+ "/" + productName) when that opens, else the file under
  // InstallDir. False (out untouched) when LexiconData or the folder it
  // needs is missing.
  bool lexiconFilePath(std::u16string &out);
  // Where the user's copy of a bare-named lexicon lies (the settings dialog
  // saves there): the application-data folder, created when missing, +
  // "/" + productName + "/" + LexiconData. False, out untouched, for a
  // LexiconData that is missing or has a folder, or without a product name.
  bool userLexiconCopyPath(std::u16string &out);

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
  bool codePathTrusted(CodePath kind, const std::string &value);
  std::string machineInstallDir();
};
