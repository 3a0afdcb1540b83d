// Reading the launcher's configuration through the platform's trusted-file
// checks.
#include "configuration.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "reports.h"
#include "tavro/platform/errors.h"
#include "tavro/platform/folders.h"
#include "tavro/platform/ini_file.h"
#include "tavro/platform/text.h"
#include "tavro/platform/trusted.h"
#include "tavro/platform/unique_fd.h"

namespace launcher {
namespace {

std::string folderOf(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The whole file under base, checked on the way; throws naming it.
std::string readTrusted(const std::string &base, const std::string &path) {
  platform::TrustFailure failure;
  platform::UniqueFd fd(platform::trusted_open(base, path, platform::TrustedKind::kFile, &failure));
  if (!fd)
    throw ConfigurationException(failure.message);
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw ConfigurationException(path +
                                   ": cannot be read: " + systemReason(platform::error_from_errno(errno)));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::u16string valueOf(const std::vector<platform::IniEntry> &entries, std::u16string_view key) {
  for (const platform::IniEntry &entry : entries)
    if (platform::equal_nocase(entry.key, key))
      return entry.value;
  return {};
}

// A certificate file named by the configuration: relative to its folder,
// or absolute (the trust check then requires it below that folder).
std::string certificatePath(const std::string &folder, const std::u16string &value) {
  std::string path = platform::utf16_to_utf8(value);
  if (!path.empty() && path[0] == '/')
    return path;
  return folder == "/" ? "/" + path : folder + "/" + path;
}

// Opens the folder, checking every folder from / down to it: each must be
// root's and writable by nobody else, or another user could swap the work
// folder or what lies in it (a sticky folder such as /tmp does not stop a
// rename of what that user owns there). Throws naming the folder at fault.
int openChain(const std::string &configuration, const std::string &work, const std::string &folder) {
  platform::TrustFailure failure;
  int fd = platform::trusted_open("/", folder, platform::TrustedKind::kFolder, &failure);
  if (fd < 0)
    throw ConfigurationException(configuration + ": the work folder " + work +
                                 " is refused: " + failure.message);
  return fd;
}

// Makes a missing work folder: the folders above it as anyone may read
// them (they may hold other parts of the product), itself root's alone;
// nothing is made below a folder another user could change.
void makeWorkFolder(const std::string &configuration, const std::string &folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 || errno != ENOENT)
    return;
  std::string existing = folderOf(folder);
  while (existing != "/" && ::lstat(existing.c_str(), &st) != 0 && errno == ENOENT)
    existing = folderOf(existing);
  platform::UniqueFd checked(openChain(configuration, folder, existing));
  std::string parent = folderOf(folder);
  if (!platform::make_folders(parent, 0755) || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
    throw ConfigurationException(configuration + ": the work folder " + folder + " cannot be made");
}

} // namespace

bool RunwardenConfiguration::accepts(const std::u16string &signer) const {
  for (const std::u16string &name : acceptedSigners)
    if (name == signer)
      return true;
  return false;
}

std::string configurationPath() {
  const char *moved = std::getenv("TAVRO_RUNWARDEN_CONFIG");
  return moved != nullptr && moved[0] != '\0' ? moved : kDefaultConfigurationPath;
}

std::unique_ptr<RunwardenConfiguration> loadConfiguration(const std::string &path) {
  if (!platform::is_normalised_path(path) || path == "/")
    throw ConfigurationException(path + ": the configuration file's path is not a plain absolute path");
  const std::string folder = folderOf(path);
  auto configuration = std::make_unique<RunwardenConfiguration>();
  configuration->path = path;
  std::vector<platform::IniEntry> entries =
      platform::ini_parse_section(readTrusted(folder, path), u"runwarden");

  for (const char16_t *key : {u"AcceptedSigner1", u"AcceptedSigner2"}) {
    std::u16string name = valueOf(entries, key);
    if (!name.empty())
      configuration->acceptedSigners.push_back(std::move(name));
  }
  if (configuration->acceptedSigners.empty())
    throw ConfigurationException(path + ": no accepted signer (AcceptedSigner1) is named");

  std::u16string maker = valueOf(entries, u"MakerCertificate");
  if (maker.empty())
    throw ConfigurationException(path + ": no maker certificate (MakerCertificate) is named");
  std::string makerPath = certificatePath(folder, maker);
  configuration->anchors = TrustAnchors::fromMakerCertificate(readTrusted(folder, makerPath));
  if (!configuration->anchors)
    throw ConfigurationException(makerPath + ": the maker's certificate cannot be read");
  std::u16string crl = valueOf(entries, u"RevocationList");
  if (!crl.empty()) {
    std::string crlPath = certificatePath(folder, crl);
    if (!configuration->anchors->setRevocationList(readTrusted(folder, crlPath)))
      throw ConfigurationException(crlPath + ": the revocation list cannot be read");
  }

  std::u16string work = valueOf(entries, u"WorkFolder");
  configuration->workFolder = work.empty() ? kDefaultWorkFolder : platform::utf16_to_utf8(work);
  if (!platform::is_normalised_path(configuration->workFolder) || configuration->workFolder == "/")
    throw ConfigurationException(path + ": the work folder " + configuration->workFolder +
                                 " is not a plain absolute path");
  makeWorkFolder(path, configuration->workFolder);
  configuration->workFolderDescriptor.reset(
      openChain(path, configuration->workFolder, configuration->workFolder));
  return configuration;
}

} // namespace launcher
