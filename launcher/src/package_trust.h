// Whether a package may run: its detached CMS signature verifies over its
// payload, the signer's chain leads to the maker's certificate (pinned,
// beside the system's trusted certificates), is valid now, is not revoked
// by the maker's revocation list when one is configured, and the signer's
// certificate allows code signing; and the signer's display name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct x509_st X509;
typedef struct X509_crl_st X509_CRL;

namespace launcher {

// The maker's certificate and revocation list the launcher is configured
// with.
class TrustAnchors {
public:
  // Reads the maker's certificate (PEM or DER); null when it cannot be
  // read.
  static std::unique_ptr<TrustAnchors> fromMakerCertificate(std::string_view certificate);
  // Reads the maker's revocation list (PEM or DER); false when it cannot be
  // read. Without one, revocation is not checked.
  bool setRevocationList(std::string_view revocationList);
  ~TrustAnchors();
  TrustAnchors(const TrustAnchors &) = delete;
  TrustAnchors &operator=(const TrustAnchors &) = delete;

  X509 *maker() const { return maker_; }
  X509_CRL *revocationList() const { return crl_; }

private:
  TrustAnchors() = default;
  X509 *maker_ = nullptr;
  X509_CRL *crl_ = nullptr;
};

// Checks a whole package's bytes against the anchors. False with the reason
// (one sentence, without the package's name) when it may not run.
bool verifyPackageTrust(std::string_view package, const TrustAnchors &anchors, std::string &reason);

// The display name of the signer of a whole package's bytes: its
// certificate subject's common name, else its organisational unit, else
// its organisation. False with the reason when there is none (the package
// is not signed, the signature cannot be read, or the signer's certificate
// is not in it). The signature is not verified here.
bool packageSignerName(std::string_view package, std::u16string &name, std::string &reason);

// Everything a package's signature block (its DER signature alone) tells
// without the payload, as verifyPackageTrust checks it: one signer, whose
// certificate is in it, a digest of SHA-256 or stronger, signed attributes
// that verify with the signer's key, and the signer's chain to the maker's
// certificate; and the signer's display name, as packageSignerName gives it.
// False with the reason verifyPackageTrust gives for the same fault.
bool checkSignatureBlock(std::string_view signature, const TrustAnchors &anchors, std::u16string &signer,
                         std::string &reason);

// The same two checks over the package file at path (read through a
// mapping; the caller keeps the file from changing meanwhile).
bool getSignerName(const std::string &path, std::u16string &name, std::string &reason);
bool verifyFileTrust(const std::string &path, const TrustAnchors &anchors, std::string &reason);

} // namespace launcher
