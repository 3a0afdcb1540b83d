// Fuzz target: package files as the launcher reads them: the trailer, the
// signature block alone (as it is checked before a copy), the CMS signature
// over the payload and the signer's name. A package the checks accept always
// names its signer, and its signature block alone passes under that name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "package_trust.h"
#include "tavro/launcher/package_format.h"
#include "test_certificates.h"

namespace {

const launcher::TrustAnchors &anchors() {
  static std::unique_ptr<launcher::TrustAnchors> made = [] {
    fuzzsupport::Signer maker = fuzzsupport::makeSigner("Fuzz Maker", false);
    auto loaded =
        launcher::TrustAnchors::fromMakerCertificate(fuzzsupport::certificatePem(maker.certificate));
    fuzzsupport::freeSigner(maker);
    return loaded;
  }();
  if (!made)
    std::abort();
  return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  launcher::PackageParts parts = launcher::splitPackage(bytes);
  if (parts.layout == launcher::PackageLayout::kSigned &&
      parts.payload.size() + parts.signature.size() + launcher::kPackageTrailerSize != size)
    std::abort();
  std::u16string signer;
  std::string reason;
  bool named = launcher::packageSignerName(bytes, signer, reason);
  if (!named && reason.empty())
    std::abort();
  // A signed layout's block, else the whole input as a block.
  std::string_view block = parts.layout == launcher::PackageLayout::kSigned ? parts.signature : bytes;
  std::u16string blockSigner;
  std::string blockWhy;
  bool admitted = launcher::checkSignatureBlock(block, anchors(), blockSigner, blockWhy);
  if (!admitted && blockWhy.empty())
    std::abort();
  std::string why;
  if (launcher::verifyPackageTrust(bytes, anchors(), why) && (!named || !admitted || blockSigner != signer))
    std::abort();
  return 0;
}
