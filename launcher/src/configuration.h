// The launcher's configuration file, "/etc/tavro/runwarden.ini" unless
// TAVRO_RUNWARDEN_CONFIG names another (an absolute path). Its section
// "[runwarden]":
//   AcceptedSigner1, AcceptedSigner2  the signer display names accepted (at
//                                     least one), compared exactly
//   MakerCertificate                  the maker's certificate (PEM or DER)
//   RevocationList                    the maker's revocation list (optional)
//   WorkFolder                        where packages are copied to run
//                                     (default /var/lib/tavro/runwarden)
// Certificate paths are relative to the file's folder, or absolute below
// it. The file, the certificates and every folder from the file's folder
// down, and the work folder and every folder from / down to it, must be
// owned by root (or the launcher's own user), reached without symbolic
// links and not writable by group or others.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/platform/unique_fd.h"

#include "package_trust.h"

namespace launcher {

// A configuration that cannot be used; the text names the file at fault.
class ConfigurationException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

constexpr const char *kDefaultConfigurationPath = "/etc/tavro/runwarden.ini";
constexpr const char *kDefaultWorkFolder = "/var/lib/tavro/runwarden";

struct RunwardenConfiguration {
  std::string path;
  std::vector<std::u16string> acceptedSigners;
  std::unique_ptr<TrustAnchors> anchors;
  std::string workFolder;
  // The checked work folder, for openat (owned).
  platform::UniqueFd workFolderDescriptor;

  RunwardenConfiguration() = default;
  ~RunwardenConfiguration() = default;
  RunwardenConfiguration(const RunwardenConfiguration &) = delete;
  RunwardenConfiguration &operator=(const RunwardenConfiguration &) = delete;

  bool accepts(const std::u16string &signer) const;
};

// The configuration file's path.
std::string configurationPath();

// Reads and checks the configuration at path; a missing work folder is
// made (its missing parents 0755, itself 0700) when the folders above it
// pass the check. Throws ConfigurationException.
std::unique_ptr<RunwardenConfiguration> loadConfiguration(const std::string &path);

} // namespace launcher
