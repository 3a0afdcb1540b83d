// Keys, certificates and signed packages made in memory with OpenSSL, for
// the package reader's fuzz target and its seeds.
#pragma once

#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace fuzzsupport {

struct Signer {
  EVP_PKEY *key = nullptr;
  X509 *certificate = nullptr;
};

// A P-256 key and a certificate for it with the subject common name,
// self-signed, with the code-signing extended key usage when asked. The
// caller frees both (freeSigner).
Signer makeSigner(const char *commonName, bool codeSigning);
void freeSigner(Signer &signer);

// The certificate in PEM.
std::string certificatePem(X509 *certificate);

// A package of the payload with a detached SHA-256 CMS signature by the
// signer ("" on failure).
std::string signedPackage(std::string_view payload, const Signer &signer);

} // namespace fuzzsupport
