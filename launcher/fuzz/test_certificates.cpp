// In-memory keys, certificates and package signatures.
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tavro/launcher/package_format.h"

namespace fuzzsupport {

// Makes a self-signed certificate: serial 1, valid from one hour before now to 3650 days after,
// its issuer the same name as its subject.
Signer makeSigner(const char *commonName, bool codeSigning) {
  Signer signer;
  signer.key = EVP_EC_gen("P-256");
  signer.certificate = X509_new();
  X509 *c = signer.certificate;
  X509_set_version(c, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3650L * 24 * 3600);
  X509_set_pubkey(c, signer.key);
  X509_NAME *name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName),
                             -1, -1, 0);
  // The certificate names itself as issuer and is signed by its own key below, so it can be loaded
  // as the maker's certificate it chains to.
  X509_set_issuer_name(c, name);
  if (codeSigning) {
    X509V3_CTX context;
    // The context passes c as both issuer and subject of the extension being built.
    X509V3_set_ctx(&context, c, c, nullptr, nullptr, 0);
    X509_EXTENSION *usage = X509V3_EXT_conf_nid(nullptr, &context, NID_ext_key_usage, "codeSigning");
    X509_add_ext(c, usage, -1);
    X509_EXTENSION_free(usage);
  }
  // Signing comes last, so every field set above is covered; a change to the certificate after
  // this would break its signature.
  X509_sign(c, signer.key, EVP_sha256());
  return signer;
}

// Resetting to an empty Signer leaves both pointers null.
void freeSigner(Signer &signer) {
  X509_free(signer.certificate);
  EVP_PKEY_free(signer.key);
  signer = Signer();
}

std::string certificatePem(X509 *certificate) {
  BIO *out = BIO_new(BIO_s_mem());
  // The PEM goes to a memory BIO and is copied out before BIO_free releases the buffer that data
  // points into.
  PEM_write_bio_X509(out, certificate);
  char *data = nullptr;
  long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(out);
  return pem;
}

std::string signedPackage(std::string_view payload, const Signer &signer) {
  // An EC key signs with SHA-256 by default.
  BIO *content = BIO_new_mem_buf(payload.data(), static_cast<int>(payload.size()));
  // CMS_DETACHED leaves the payload out of the signature, so joinPackage carries it once;
  // CMS_BINARY signs the bytes as they are, with no line-end translation.
  CMS_ContentInfo *cms =
      CMS_sign(signer.certificate, signer.key, nullptr, content, CMS_DETACHED | CMS_BINARY);
  std::string package;
  unsigned char *der = nullptr;
  // A failed sign gives length 0, so package stays "".
  int length = cms != nullptr ? i2d_CMS_ContentInfo(cms, &der) : 0;
  if (length > 0)
    package = launcher::joinPackage(
        payload, std::string_view(reinterpret_cast<char *>(der), static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  BIO_free(content);
  return package;
}

} // namespace fuzzsupport
