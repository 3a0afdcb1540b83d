// Writes the package reader's generated seeds into the folder given: signed
// packages (one signature whole, one cut, one with its length past the
// file) made with a fresh key, and a signature block alone.
#include <cstdio>
#include <fstream>
#include <string>

#include "tavro/launcher/package_format.h"
#include "test_certificates.h"

namespace {

bool write(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: fuzz_package_reader_seeds FOLDER\n", stderr);
    return 2;
  }
  std::string folder = argv[1];
  fuzzsupport::Signer signer = fuzzsupport::makeSigner("TAVRO Maker", true);
  std::string package = fuzzsupport::signedPackage("#!/bin/sh\necho installed\n", signer);
  fuzzsupport::freeSigner(signer);
  if (package.empty())
    return 1;
  launcher::PackageParts parts = launcher::splitPackage(package);
  std::string cut =
      launcher::joinPackage(parts.payload, parts.signature.substr(0, parts.signature.size() / 2));
  std::string past = package;
  past[past.size() - launcher::kPackageTrailerSize + 5] = '\x7f';
  bool ok = write(folder + "/signed", package) && write(folder + "/signature_cut", cut) &&
            write(folder + "/length_past_file", past) &&
            write(folder + "/signature_block", std::string(parts.signature));
  return ok ? 0 : 1;
}
