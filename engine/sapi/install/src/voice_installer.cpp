// InstallVoice and UninstallVoice: option checks, proof that the voice
// loads, and the registration records written or removed in order.
#include "tavro/sapi_install/voice_installer.h"

#include <boost/program_options/errors.hpp>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "install_log.h"
#include "tavro/platform/com.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/file.h"
#include "tavro/platform/ini_file.h"
#include "tavro/platform/text.h"
#include "tavro/platform/trusted.h"
#include "tavro/platform/unique_fd.h"
#include "tavro/sapi/code_paths.h"
#include "tavro/sapi/lexicon_text.h"
#include "tavro/sapi/sdk_wrappers.h"
#include "tavro/sapi/text_conversions.h"
#include "tavro/sapi_install/install_options.h"
#include "tavro/sapi_install/voice_records.h"

namespace {

constexpr char kInvalidParameters[] = "Invalid parameters";

[[noreturn]] void fail(const char *message) { throw std::runtime_error(message); }

// A failure logged as its message after a line that names the file or
// option at fault and the reason.
struct DetailedFailure : std::runtime_error {
  DetailedFailure(const char *message, std::string detail)
      : std::runtime_error(message), detail(std::move(detail)) {}
  std::string detail;
};

[[noreturn]] void failWith(const char *message, std::string detail) {
  throw DetailedFailure(message, std::move(detail));
}

// What keeps the file at path from being read, for the log.
std::string unreadableReason(const std::string &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return path + " cannot be read: " + std::strerror(errno);
  if (S_ISLNK(st.st_mode))
    return path + " is a symbolic link";
  if (S_ISFIFO(st.st_mode))
    return path + " is a named pipe";
  if (!S_ISREG(st.st_mode))
    return path + " is not a regular file";
  return path + " cannot be read";
}

// Whether an outside file opens for reading (never waiting on a pipe).
bool opensForReading(const std::u16string &path) {
  platform::File *f = platform::file_open_outside(ansiFromWide(path).c_str(), platform::kFileRead,
                                                  platform::FileCreation::kOpenExisting);
  return f != nullptr && platform::file_close(f);
}

// The installation folder is where the voice's code is loaded from and what
// the engine trusts later: a normalised folder below the install root that
// the trusted-code helper accepts. Why not, naming the folder, in *why.
bool trustedInstallDir(const std::u16string &installDir, std::string *why) {
  std::string dir = ansiFromWide(installDir);
  if (!platform::is_normalised_path(dir)) {
    *why = "installdir " + dir + " is not a normalised absolute path";
    return false;
  }
  platform::TrustFailure failure;
  platform::UniqueFd checked(
      platform::trusted_open(platform::install_root(), dir, platform::TrustedKind::kFolder, &failure));
  if (!checked) {
    *why = "installdir " + dir + ": " + failure.message;
    return false;
  }
  return true;
}

bool workingDirectoryReadable() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr;
}

// One section of the voice's .ini file; empty when the file or the section
// is missing (readable then says whether the file was read).
IniMap readIniSection(const std::u16string &iniPath, const char16_t *section, bool *readable = nullptr) {
  std::vector<platform::IniEntry> entries;
  bool read = platform::ini_read_section(ansiFromWide(iniPath).c_str(), section, entries);
  if (readable != nullptr)
    *readable = read;
  IniMap map;
  for (platform::IniEntry &e : entries)
    map.emplace(std::move(e.key), std::move(e.value));
  return map;
}

bool hasInfo(const IniMap &info, std::u16string_view name) {
  for (const auto &entry : info)
    if (platform::equal_nocase(entry.first, name))
      return true;
  return false;
}

// 1 to 15 characters, each a letter or digit.
bool isKeyWord(const std::u16string &word) {
  if (word.empty() || word.size() > 15)
    return false;
  for (char16_t c : word)
    if (!isWordCharacter(c))
      return false;
  return true;
}

void checkIntegrationAndVendor(const InstallOptions &options) {
  if (!isKeyWord(options.get("integration")))
    fail("Invalid integration parameter.");
  if (!isKeyWord(options.get("vendor")))
    fail("Invalid vendor parameter.");
}

// The voice name of a unit database path; throws "Invalid vox file name.".
std::u16string voiceNameFor(const std::u16string &voxPath) {
  std::u16string name = voiceNameOf(voxPath);
  if (name.empty())
    fail("Invalid vox file name.");
  return name;
}

// Loads the voice through the SDK and unloads it again, the library from the
// file the trusted-code helper checked below the install root. The instance
// is freed on every path; SDK failures, and a library the helper refuses,
// throw tavro_sdk::Error (the refusal's text names the file).
void proveVoice(const std::u16string &voxPath, const std::u16string &libraryPath) {
  SdkApi api{};
  sdk_api_fill(&api);
  EngineInstance instance(&api, nullptr);
  struct Release {
    EngineInstance &instance;
    ~Release() { instance.release(); }
  } release{instance};
  std::string vox = ansiFromWide(voxPath);
  TrustedVoiceLibrary library(ansiFromWide(libraryPath));
  std::uint32_t refused = library.failure().error;
  if (refused == platform::kErrorFileNotFound || refused == platform::kErrorPathNotFound)
    fail("Failed to open libvoice file.");
  EngineVoice voice(instance, library.loadPath(), vox.c_str());
  voice.unload();
}

void install(const InstallOptions &o, const std::string &modulePath) {
  // Required options, and values that keep every file inside the
  // installation folder.
  for (const char *name : {"installdir", "libvoice", "vox", "lex", "mode", "vendor", "integration"})
    if (!o.has(name))
      fail(kInvalidParameters);
  const std::u16string &installDir = o.get("installdir");
  std::string why;
  if (!trustedInstallDir(installDir, &why))
    failWith(kInvalidParameters, why);
  if (!isPlainFileName(o.get("libvoice")))
    failWith(kInvalidParameters, "libvoice " + ansiFromWide(o.get("libvoice")) + " is not a plain file name");
  if (!isPlainFileName(o.get("vox")))
    failWith(kInvalidParameters, "vox " + ansiFromWide(o.get("vox")) + " is not a plain file name");
  if (!isRelativeWithoutParent(o.get("lex")))
    failWith(kInvalidParameters, "lex " + ansiFromWide(o.get("lex")) + " is not a path below installdir");

  if (!workingDirectoryReadable())
    fail("Failed to read current working directory.");
  if (modulePath.empty())
    fail("Failed to read module name.");

  platform::GUID guid{};
  if (platform::FAILED(platform::guid_generate(guid)))
    fail("Failed to create new CLSID.");
  std::u16string newClassId = platform::guid_to_u16string(guid);

  std::u16string voices = installDir + u"/voices/";
  std::u16string voxPath = voices + o.get("vox");
  if (!opensForReading(voxPath))
    fail("Failed to open vox file.");
  std::u16string voiceName = voiceNameFor(voxPath);

  std::u16string iniPath = voxPath + u".ini";
  IniMap regSz = readIniSection(iniPath, u"voice_params_reg_sz");
  IniMap regDword = readIniSection(iniPath, u"voice_params_reg_dword");
  IniMap regMultiSz = readIniSection(iniPath, u"voice_params_reg_multi_sz");

  const std::u16string &mode = o.get("mode");
  if (mode != u"WSAPI" && mode != u"APP_ONLY")
    fail("Invalid mode parameter.");
  bool withToken = mode == u"WSAPI";
  IniMap info;
  if (withToken) {
    bool readable = false;
    info = readIniSection(iniPath, u"voice_info_en", &readable);
    for (const char16_t *name : {u"Age", u"Gender", u"Language", u"Name", u"Name2"}) {
      if (hasInfo(info, name))
        continue;
      std::string ini = ansiFromWide(iniPath);
      failWith("Required voice parameter is missing.",
               readable ? ini + " has no " + platform::utf16_to_utf8(name) + " in [voice_info_en]"
                        : unreadableReason(ini));
    }
  }

  std::u16string libraryPath = voices + o.get("libvoice");
  proveVoice(voxPath, libraryPath);

  checkIntegrationAndVendor(o);

  const std::u16string &vendor = o.get("vendor");
  const std::u16string &integration = o.get("integration");
  VoiceKey key(productName(vendor, integration), voiceName);
  std::u16string classId = key.storedClassId();
  if (classId.empty())
    classId = newClassId;
  key.writeString(u"VoiceData", voxPath);
  key.writeString(u"VoiceLib64", libraryPath);
  if (!opensForReading(installDir + u"/" + o.get("lex")))
    fail("Failed to open lexicon file.");
  key.writeString(u"LexiconData", o.get("lex"));
  key.writeString(u"Version", u"1.6.39");
  key.writeString(u"CLSID", classId);
  key.writeString(u"InstallDir", installDir);
  key.writeString(u"QtDir", installDir + u"/Qt_4_6_3_1");
  key.writeString(u"IntegratorDesc", o.get("vendor-desc").empty() ? vendor : o.get("vendor-desc"));
  key.writeString(u"IntegrationDesc",
                  o.get("integration-desc").empty() ? integration : o.get("integration-desc"));
  writeIniValues(key.handle(), regSz, IniValueKind::kString);
  writeIniValues(key.handle(), regDword, IniValueKind::kDword);
  writeIniValues(key.handle(), regMultiSz, IniValueKind::kMultiString);

  registerEngineClass(classId, platform::narrow_to_utf16(modulePath));
  if (withToken)
    registerVoiceToken(voiceName, vendor, integration, info, classId);
  // The universal phone converter needs the voice's language only on
  // speech platforms older than this one reports, so it is left alone.
}

void uninstall(const InstallOptions &o) {
  for (const char *name : {"vox", "vendor", "integration"})
    if (!o.has(name))
      fail(kInvalidParameters);
  const std::u16string &voxPath = o.get("vox");
  if (!opensForReading(voxPath))
    fail("Failed to open vox file.");
  std::u16string voiceName = voiceNameFor(voxPath);
  checkIntegrationAndVendor(o);
  removeVoiceRecords(o.get("vendor"), o.get("integration"), voiceName);
}

// Parses the tokens and runs the entry's work, logging its outcome. A
// command line the parser refuses runs nothing and is logged as invalid
// parameters when it names a log.
template <class Work>
void runLogged(InstallEntry entry, const std::vector<std::u16string> &tokens, const char *success,
               Work work) noexcept {
  InstallLog log(entry == InstallEntry::kInstall ? "InstallVoice" : "UninstallVoice");
  try {
    InstallOptions options;
    try {
      options = parseInstallOptions(entry, tokens);
    } catch (const boost::program_options::error &) {
      log.open(findLogfileOption(tokens));
      fail(kInvalidParameters);
    }
    if (!options.get("logfile").empty())
      log.open(options.get("logfile"));
    work(options);
    log.writeLogLine(success);
  } catch (const tavro_sdk::Error &e) {
    log.writeLogLine("(x64)> Failed to load voice: " + e.text);
  } catch (const DetailedFailure &e) {
    log.writeLogLine("(x64)> " + e.detail);
    log.writeLogLine(std::string("(x64)> ") + e.what());
  } catch (const std::exception &e) {
    log.writeLogLine(std::string("(x64)> ") + e.what());
  } catch (...) {
    // Nothing but the log reports, and nothing may leave the entry point.
  }
}

} // namespace

void installVoice(const std::vector<std::u16string> &tokens, const std::string &modulePath) noexcept {
  runLogged(InstallEntry::kInstall, tokens, "(x64)> Installation was successfull.",
            [&](const InstallOptions &o) { install(o, modulePath); });
}

void uninstallVoice(const std::vector<std::u16string> &tokens) noexcept {
  runLogged(InstallEntry::kUninstall, tokens, "(x64)> Uninstallation was successfull.",
            [](const InstallOptions &o) { uninstall(o); });
}
