// Key generation and container packing with OpenSSL 3.
#include "tavro/voicekeys/voicepack.h"

#include <cstdio>
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "tavro/platform/file.h"
#include "tavro/sdk/container.h"
#include "tavro/tools/files.h"

namespace voicekeys {
namespace {

constexpr int kKeyBits = kContainerKeyBlockSize * 8;

struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO *p) const { BIO_free(p); }
};
struct BnFree {
  void operator()(BIGNUM *p) const { BN_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

[[noreturn]] void fail(const std::string &what) {
  unsigned long e = ERR_get_error();
  std::string text = what;
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  throw Error(text);
}

// Reads a PEM private key, or a public key when public_ok and the file holds
// no private key.
Pkey read_key(const std::string &path, bool public_ok) {
  std::string pem = tools::read_file(path);
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio)
    fail("BIO_new_mem_buf");
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key && public_ok) {
    ERR_clear_error();
    Bio again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    key.reset(PEM_read_bio_PUBKEY(again.get(), nullptr, nullptr, nullptr));
  }
  if (!key)
    fail("no usable key in " + path);
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != kKeyBits)
    throw Error(path + ": not a " + std::to_string(kKeyBits) + "-bit RSA key");
  return key;
}

std::string bio_text(BIO *bio) {
  char *data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

void put_be32(std::string &out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Big-endian bytes of an RSA component, left-padded to size.
std::string key_component(EVP_PKEY *key, const char *name, int size) {
  BIGNUM *raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
    fail(std::string("EVP_PKEY_get_bn_param ") + name);
  Bn bn(raw);
  std::string out(static_cast<std::size_t>(size), '\0');
  if (BN_bn2binpad(bn.get(), reinterpret_cast<unsigned char *>(out.data()), size) != size)
    throw Error(std::string("key component too large: ") + name);
  return out;
}

void append_array(std::string &src, const char *name, const std::string &bytes) {
  src += "extern const unsigned char ";
  src += name;
  src += "[" + std::to_string(bytes.size()) + "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0)
      src += "\n   ";
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02x,", static_cast<unsigned char>(bytes[i]));
    src += hex;
  }
  src += "\n};\n";
}

} // namespace

void generate_key(const std::string &private_key_path) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kKeyBits) != 1)
    fail("RSA key generation set-up");
  EVP_PKEY *raw = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &raw) != 1)
    fail("RSA key generation");
  Pkey key(raw);
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("PEM_write_bio_PrivateKey");
  std::string pem = bio_text(bio.get());

  // Through the shared writer, for its owner only whatever file it
  // replaces: the temporary file is made 0600, so the key is never readable
  // by others, not even for a moment.
  tools::StagedFile(private_key_path, pem, platform::kFileSecret).commit();
}

void write_public_pem(const std::string &key_path, const std::string &out_path) {
  Pkey key = read_key(key_path, true);
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1)
    fail("PEM_write_bio_PUBKEY");
  tools::write_file(out_path, bio_text(bio.get()));
}

void write_public_source(const std::string &key_path, const std::string &out_path) {
  Pkey key = read_key(key_path, true);
  std::string src = "// Generated by tavro-voicekeys from the build's voice-data key pair; do not edit.\n"
                    "// The public key the engine uses to open voice-data containers.\n";
  append_array(src, "kVoicePublicModulus",
               key_component(key.get(), OSSL_PKEY_PARAM_RSA_N, kContainerKeyBlockSize));
  append_array(src, "kVoicePublicExponent", key_component(key.get(), OSSL_PKEY_PARAM_RSA_E, 4));
  tools::write_file(out_path, src);
}

std::string build_body(const std::vector<Section> &sections) {
  std::string body;
  for (const Section &s : sections) {
    if (s.name.empty() || s.name.size() > static_cast<std::size_t>(kContainerSectionNameSize))
      throw Error("section name must have 1 to 16 characters: " + s.name);
    if (s.data.size() > 0x7FFFFFFFu)
      throw Error("section too large: " + s.name);
    std::string name = s.name;
    name.resize(kContainerSectionNameSize, '\0');
    body += name;
    put_be32(body, static_cast<std::uint32_t>(s.data.size()));
    body += s.data;
  }
  return body;
}

namespace {

// The container for a given content key record.
std::string pack_with_record(const std::string &private_key_path, const std::string &body,
                             unsigned char (&record)[kContainerKeyRecordSize]) {
  if (body.size() > 0x7FFFFFF0u)
    throw Error("body too large");
  Pkey key = read_key(private_key_path, false);

  // The key block: the key record through the private key with PKCS #1 v1.5
  // padding and no digest, which the engine undoes with verify-recover.
  PkeyCtx sctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!sctx || EVP_PKEY_sign_init(sctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(sctx.get(), RSA_PKCS1_PADDING) != 1)
    fail("RSA signing set-up");
  unsigned char block[kContainerKeyBlockSize];
  std::size_t block_len = sizeof block;
  if (EVP_PKEY_sign(sctx.get(), block, &block_len, record, sizeof record) != 1 || block_len != sizeof block)
    fail("RSA private-key operation");

  CipherCtx cctx(EVP_CIPHER_CTX_new());
  if (!cctx ||
      EVP_EncryptInit_ex(cctx.get(), EVP_aes_256_cbc(), nullptr, record, record + kContainerAesKeySize) != 1)
    fail("AES-256-CBC set-up");
  std::string cipher(body.size() + kContainerIvSize, '\0');
  int n1 = 0;
  int n2 = 0;
  auto *out = reinterpret_cast<unsigned char *>(cipher.data());
  if (EVP_EncryptUpdate(cctx.get(), out, &n1, reinterpret_cast<const unsigned char *>(body.data()),
                        static_cast<int>(body.size())) != 1 ||
      EVP_EncryptFinal_ex(cctx.get(), out + n1, &n2) != 1)
    fail("AES-256-CBC");
  cipher.resize(static_cast<std::size_t>(n1 + n2));

  std::string file(kContainerMagic, sizeof kContainerMagic);
  put_be32(file, kContainerVersion);
  put_be32(file, static_cast<std::uint32_t>(body.size()));
  file.append(reinterpret_cast<const char *>(block), sizeof block);
  file += cipher;
  return file;
}

} // namespace

std::string pack_body(const std::string &private_key_path, const std::string &body) {
  unsigned char record[kContainerKeyRecordSize];
  if (RAND_bytes(record, sizeof record) != 1)
    fail("RAND_bytes");
  std::string file = pack_with_record(private_key_path, body, record);
  OPENSSL_cleanse(record, sizeof record);
  return file;
}

std::string pack_body_repeatable(const std::string &private_key_path, const std::string &body) {
  // HMAC-SHA-512 gives exactly the 64 bytes of the record.
  static_assert(kContainerKeyRecordSize == 64);
  std::string pem = tools::read_file(private_key_path);
  unsigned char record[kContainerKeyRecordSize];
  unsigned int length = 0;
  if (HMAC(EVP_sha512(), pem.data(), static_cast<int>(pem.size()),
           reinterpret_cast<const unsigned char *>(body.data()), body.size(), record, &length) == nullptr ||
      length != sizeof record)
    fail("HMAC-SHA-512");
  OPENSSL_cleanse(pem.data(), pem.size());
  std::string file = pack_with_record(private_key_path, body, record);
  OPENSSL_cleanse(record, sizeof record);
  return file;
}

} // namespace voicekeys
