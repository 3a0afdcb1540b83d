// tavro-pkgsign: signed packages for the launcher.
//   tavro-pkgsign attach PAYLOAD SIGNATURE.der OUT   payload, signature, trailer
//   tavro-pkgsign detach PACKAGE PAYLOAD SIGNATURE.der
// The signature is a detached CMS over the payload in DER, as
//   openssl cms -sign -binary -outform DER -md sha256 -in PAYLOAD ...
// writes it. Exit status 0, 1 on failure, 2 for a wrong command line.
#include <cstdio>
#include <exception>
#include <string>

#include "tavro/launcher/package_format.h"
#include "tavro/platform/process.h"
#include "tavro/tools/files.h"

namespace {

int usage() {
  std::fputs("usage: tavro-pkgsign attach PAYLOAD SIGNATURE.der OUT\n"
             "       tavro-pkgsign detach PACKAGE PAYLOAD SIGNATURE.der\n",
             stderr);
  return 2;
}

int fail(const std::string &message) {
  std::fprintf(stderr, "tavro-pkgsign: %s\n", message.c_str());
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  platform::ignore_file_size_signal();
  if (argc != 5)
    return usage();
  std::string command = argv[1];
  try {
    if (command == "attach") {
      std::string signature = tools::read_file(argv[3]);
      if (signature.empty())
        return fail(std::string(argv[3]) + ": the signature is empty");
      tools::write_file(argv[4], launcher::joinPackage(tools::read_file(argv[2]), signature));
      return 0;
    }
    if (command == "detach") {
      std::string package = tools::read_file(argv[2]);
      launcher::PackageParts parts = launcher::splitPackage(package);
      if (parts.layout != launcher::PackageLayout::kSigned)
        return fail(std::string(argv[2]) + ": " + launcher::packageLayoutText(parts.layout));
      tools::write_file(argv[3], parts.payload);
      tools::write_file(argv[4], parts.signature);
      return 0;
    }
  } catch (const std::exception &e) {
    return fail(e.what());
  }
  return usage();
}
