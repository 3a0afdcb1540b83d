// SHA-256 through OpenSSL's digest interface.
#include "tavro/tools/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tools {

void Sha256::Free::operator()(evp_md_ctx_st *ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A null context means allocation failed; a failed init means the library offers no SHA-256.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

void Sha256::add(const void *bytes, std::size_t n) {
  // An empty piece skips the update, so a null pointer with a length of zero is never handed to
  // the library.
  if (n > 0 && EVP_DigestUpdate(ctx_.get(), bytes, n) != 1)
    throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &n) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each digest byte becomes two hex digits, high nibble first: 0xba gives "ba". SHA-256's 32
  // bytes make 64 characters.
  for (unsigned int i = 0; i < n; i++) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.add(bytes);
  return h.hex();
}

} // namespace tools
