// VoiceSettings: the voice's keys, the reads of its values, the code-path
// check and the user lexicon's path.
#include "tavro/sapi/voice_settings.h"

#include "tavro/platform/file.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"
#include "tavro/platform/trusted.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/sapi/text_conversions.h"

// Nonzero picks the current-user hive. RegistryKey::init and VoiceSettings::open read it when
// called, so keys already assigned keep their hive.
std::atomic<std::uint8_t> perUserRegistryMode{0};

namespace {

// Reads hexadecimal the way scanf's %x does: blanks, a sign, an optional
// 0x, then digits up to the first other character; false without digits.
bool scanHex(std::u16string_view text, std::uint32_t &out) {
  std::size_t i = 0;
  while (i < text.size() && platform::is_c_blank(text[i]))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
    negative = text[i++] == u'-';
  // The prefix is skipped only when a hex digit follows, so "0x" alone or "0xg" reads the 0 and
  // succeeds with 0, as scanf would.
  if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
      platform::digit_value(text[i + 2]) < 16)
    i += 2;
  platform::DigitRun digits = platform::read_digits(text.substr(i), 16);
  if (digits.count == 0)
    return false;
  // For example, " -0x1A" skips the blank, takes the sign and the prefix and reads 26, which
  // negated in unsigned arithmetic gives 0xFFFFFFE6.
  out = negative ? 0u - digits.wrapped : digits.wrapped;
  return true;
}

// The text after the last '/'.
std::u16string fileNamePart(const std::u16string &path) { return path.substr(path.rfind(u'/') + 1); }

// Whether the lexicon file at path opens for reading (a regular file; a pipe
// is never waited on).
bool readable(const std::u16string &path) {
  platform::File *f = platform::file_open_input(platform::utf16_to_utf8(path).c_str(), 0);
  if (f == nullptr)
    return false;
  // Only whether the file opens counts; it is closed straight away.
  platform::file_close(f);
  return true;
}

// Whether the trusted-code helper accepts path from base down; why not in
// *why when given.
bool trusted(const std::string &path, const std::string &base, platform::TrustedKind kind,
             platform::TrustFailure *why) {
  platform::UniqueFd checked(platform::trusted_open(base, path, kind, why));
  // Only whether trusted_open returned a descriptor counts.
  return static_cast<bool>(checked);
}

} // namespace

bool voiceKeyNames(std::u16string_view id, std::string &voicePart, std::string &productPart) {
  // The id splits at its last blank. The voice part follows the blank, and the product part runs
  // from after the last backslash before it; each is at most 259 units. For u"A\\B C" that is "C"
  // and "B", and a backslash after the blank is ignored as a start. Without a blank, both outputs
  // stay untouched.
  std::size_t blank = id.rfind(u' ');
  if (blank == std::u16string_view::npos)
    return false;
  std::size_t slash = id.rfind(u'\\');
  std::size_t start = slash == std::u16string_view::npos || slash > blank ? 0 : slash + 1;
  voicePart = ansiFromWide(std::u16string(id.substr(blank + 1, 259)));
  productPart = ansiFromWide(std::u16string(id.substr(start, std::min<std::size_t>(blank - start, 259))));
  return true;
}

std::string productKeyPath(const std::string &productPart) { return "Software\\Tavro\\" + productPart; }

bool VoiceSettings::open(const char *productKeyPath, const char *voice, const char *product,
                         const char16_t *display) {
  // Earlier handles are closed and the names cleared before the keys are reassigned; the result is
  // always true.
  close();
  bool perUser = perUserRegistryMode.load() != 0;
  // A null product key path keeps productKey's current one, and all four keys share one hive.
  std::string path = productKeyPath != nullptr ? std::string(productKeyPath) : productKey.path();
  productKey.assign(path, kVoiceKeyRead, perUser);
  productKeyWritable.assign(path, kVoiceKeyWrite, perUser);
  // Without a voice, the voice keys keep their previous paths while voiceName stays cleared.
  if (voice != nullptr) {
    std::string voicePath = path + "\\" + voice;
    voiceKey.assign(voicePath, kVoiceKeyRead, perUser);
    voiceKeyWritable.assign(voicePath, kVoiceKeyWrite, perUser);
    voiceName = voice;
  }
  if (product != nullptr)
    productName = product;
  if (display != nullptr)
    displayName = display;
  return true;
}

// displayName is not cleared here; open overwrites it only when one is given.
void VoiceSettings::close() {
  productKey.close();
  productKeyWritable.close();
  voiceKey.close();
  voiceKeyWritable.close();
  voiceName.clear();
  productName.clear();
}

const char *VoiceSettings::productNameOrNull() const {
  return productName.empty() ? nullptr : productName.c_str();
}

const char *VoiceSettings::voiceNameOrNull() const { return voiceName.empty() ? nullptr : voiceName.c_str(); }

std::uint32_t VoiceSettings::readDword(const char16_t *name, std::uint32_t def) {
  std::uint32_t value = 0;
  // def covers every failed read: a missing value, another type or a size above 4 bytes.
  return voiceKey.readDword(name, &value) ? value : def;
}

std::uint32_t VoiceSettings::readDword(const char *name, std::uint32_t def) {
  std::uint32_t value = 0;
  return voiceKey.readDword(name, &value) ? value : def;
}

VoiceSettings::CodePath VoiceSettings::codePathOf(std::u16string_view name) {
  // Names compare without regard to case; only these three are code paths.
  if (platform::equal_nocase(name, u"InstallDir"))
    return CodePath::kInstallDir;
  if (platform::equal_nocase(name, u"VoiceLib64"))
    return CodePath::kVoiceLib;
  if (platform::equal_nocase(name, u"QtDir"))
    return CodePath::kQtDir;
  return CodePath::kNone;
}

std::optional<std::string> VoiceSettings::machineCodePath(const char *name) {
  // Code paths come from the machine hive whatever the registry mode.
  RegistryKey machine;
  machine.assign(voiceKey.path(), voiceKey.access(), false);
  // A narrow value must fit kRegistryTextUnits bytes with its terminator.
  char buf[kRegistryTextUnits];
  if (!machine.readString(name, buf, kRegistryTextUnits))
    return std::nullopt;
  return std::string(buf);
}

// InstallDir of the voice key in the machine hive, when it passes the check.
std::string VoiceSettings::machineInstallDir(platform::TrustFailure *why) {
  std::optional<std::string> dir = machineCodePath("InstallDir");
  if (!dir) {
    // The reason is written only when why is given.
    if (why != nullptr)
      why->message = "InstallDir is not set";
    return {};
  }
  if (!codePathTrusted(CodePath::kInstallDir, *dir, why))
    return {};
  return *dir;
}

bool VoiceSettings::codePathTrusted(CodePath kind, const std::string &value, platform::TrustFailure *why) {
  // InstallDir and QtDir must pass as folders under the install root. VoiceLib64 must pass as a
  // file under the machine InstallDir, which itself must pass the folder check first, so why holds
  // whichever check failed. Any other name is accepted.
  switch (kind) {
  case CodePath::kInstallDir:
  case CodePath::kQtDir:
    return trusted(value, platform::install_root(), platform::TrustedKind::kFolder, why);
  case CodePath::kVoiceLib: {
    std::string dir = machineInstallDir(why);
    return !dir.empty() && trusted(value, dir, platform::TrustedKind::kFile, why);
  }
  case CodePath::kNone:
    break;
  }
  return true;
}

std::u16string VoiceSettings::readStringW(const char16_t *name) {
  char16_t buf[kRegistryTextUnits];
  CodePath kind = codePathOf(name != nullptr ? name : u"");
  if (kind == CodePath::kNone)
    return voiceKey.readString(name, buf) ? std::u16string(buf) : std::u16string();
  // Code paths come from the machine hive whatever the registry mode.
  RegistryKey machine;
  machine.assign(voiceKey.path(), voiceKey.access(), false);
  // A code path is returned only when it is set in the machine hive and passes codePathTrusted;
  // otherwise the result is empty.
  if (!machine.readString(name, buf) || !codePathTrusted(kind, platform::utf16_to_utf8(buf)))
    return {};
  return buf;
}

std::string VoiceSettings::codePathRefusal(const char *name) {
  CodePath kind = codePathOf(platform::utf8_to_utf16(name != nullptr ? name : ""));
  // Empty means no refusal: the name is not a code path, is not set, or is accepted. Only a set
  // code path that fails the check returns the reason.
  if (kind == CodePath::kNone)
    return {};
  std::optional<std::string> path = machineCodePath(name);
  platform::TrustFailure why;
  if (!path || codePathTrusted(kind, *path, &why))
    return {};
  return why.message;
}

std::string VoiceSettings::readStringA(const std::string &name) { return readStringA(name.c_str()); }

std::string VoiceSettings::readStringA(const char *name) {
  char buf[kRegistryTextUnits];
  CodePath kind = codePathOf(platform::utf8_to_utf16(name != nullptr ? name : ""));
  if (kind == CodePath::kNone)
    return voiceKey.readString(name, buf, kRegistryTextUnits) ? std::string(buf) : std::string();
  // Code paths are read as in readStringW, from the machine hive and only when they pass the
  // check.
  std::optional<std::string> path = machineCodePath(name);
  if (!path || !codePathTrusted(kind, *path))
    return {};
  return *path;
}

bool VoiceSettings::readProductString(const char *name, char *out) {
  return productKey.readString(name, out, kRegistryTextUnits);
}

bool VoiceSettings::readGuiLanguage(std::uint32_t *out) {
  if (out == nullptr)
    return false;
  *out = 0;
  return productKey.readDword("GUI lang", out);
}

bool VoiceSettings::readString(const char *name, char *buffer, int size) {
  return voiceKey.readString(name, buffer, size);
}

bool VoiceSettings::readDwordValue(const char16_t *name, std::uint32_t &out) {
  std::uint32_t value = 0;
  // out changes only on success, since the read goes into a local first.
  if (!voiceKey.readDword(name, &value))
    return false;
  out = value;
  return true;
}

bool VoiceSettings::readDwordValue(const char *name, std::uint32_t &out) {
  std::uint32_t value = 0;
  if (!voiceKey.readDword(name, &value))
    return false;
  out = value;
  return true;
}

std::uint32_t VoiceSettings::readHexInt(const char16_t *name, std::uint32_t def) {
  std::uint32_t value = def;
  // A missing or untrusted value reads as empty and falls back to def; "409" gives 0x409, that is
  // 1033.
  return scanHex(readStringW(name), value) ? value : def;
}

std::uint32_t VoiceSettings::readLanguage() { return readHexInt(u"Language", 0); }

bool VoiceSettings::readClsid(const char *name, platform::GUID *out) { return voiceKey.readClsid(name, out); }

std::vector<std::string> VoiceSettings::readGlobalPls() { return voiceKey.readPlsList(); }

std::vector<std::u16string> VoiceSettings::readGlobalPlsW() { return voiceKey.readGlobalPlsW(); }

std::vector<std::string> VoiceSettings::readStringList(const char *name) {
  return voiceKey.readStringList(name);
}

// Writes go through the write-access key of the same path the reads use.
bool VoiceSettings::writeGlobalPls(const std::vector<std::u16string> &locations) {
  return voiceKeyWritable.writeGlobalPls(locations);
}

bool VoiceSettings::writeVoiceDword(const char16_t *name, std::uint32_t value) {
  return voiceKeyWritable.writeDword(name, value);
}

bool VoiceSettings::writeVoiceDword(const char *name, std::uint32_t value) {
  return voiceKeyWritable.writeDword(name, value);
}

bool VoiceSettings::writeProductDword(const char *name, std::uint32_t value) {
  return productKeyWritable.writeDword(name, value);
}

bool VoiceSettings::writeProductString(const char *name, const char *text) {
  return productKeyWritable.writeString(name, text);
}

bool VoiceSettings::userLexiconCopyPath(std::u16string &out) {
  std::u16string lexicon = readStringW(u"LexiconData");
  std::u16string file = fileNamePart(lexicon);
  // A LexiconData value ending in '/' has no file name and fails here.
  if (lexicon.empty() || file.empty() || productName.empty())
    return false;
  std::string appData = platform::user_data_folder();
  // The only disk change is creating the data folder with mode 0700; out is set only on success.
  if (!platform::make_folders(appData, 0700))
    return false;
  // For LexiconData "dir/lex.dat" and product "P", this is the data folder followed by
  // "/P/lex.dat".
  out = platform::utf8_to_utf16(appData) + u"/" + platform::utf8_to_utf16(productName) + u"/" + file;
  return true;
}

bool VoiceSettings::shippedLexiconPath(std::u16string &out) {
  std::u16string lexicon = readStringW(u"LexiconData");
  if (lexicon.empty())
    return false;
  if (lexicon[0] == u'/') {
    out = lexicon;
    return true;
  }
  // A relative path lies below the installation folder, where the
  // installer checked it, whatever the working folder is.
  std::u16string installDir = readStringW(u"InstallDir");
  // InstallDir comes through readStringW, so an untrusted one is empty and fails here; "lex.dat"
  // with InstallDir "D" gives "D/lex.dat".
  if (installDir.empty())
    return false;
  out = installDir + u"/" + lexicon;
  return true;
}

bool VoiceSettings::lexiconFilePath(std::u16string &out) {
  std::u16string lexicon = readStringW(u"LexiconData");
  if (lexicon.empty())
    return false;
  // The user's copy wins when it opens for reading; otherwise the shipped file is used.
  if (!productName.empty() && !fileNamePart(lexicon).empty()) {
    std::u16string copy;
    if (!userLexiconCopyPath(copy))
      return false; // no application-data folder
    if (readable(copy)) {
      out = copy;
      return true;
    }
  }
  return shippedLexiconPath(out);
}
