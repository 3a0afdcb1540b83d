// Reading enciphered voice-data containers with OpenSSL 3.
#include "tavro/sdk/container.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "container_internal.h"
#include "tavro/core/darray.h"
#include "tavro/core/error.h"
#include "tavro/core/heap.h"
#include "tavro/sdk/istream.h"
#include "voice_public_key.h"

struct VoiceDataContainer {
  const char *path;                                 // not copied
  InputStream *stream;                              // closed once the body is read
  EVP_PKEY *key;                                    // the engine's public key
  // The first kContainerAesKeySize bytes are the AES-256 key and the bytes after them the CBC IV,
  // as decipher_body hands them to OpenSSL; container_close wipes the record with OPENSSL_cleanse.
  unsigned char key_record[kContainerKeyBlockSize]; // recovered content key record
  std::uint32_t declared_length;                    // as the writer declared it
  StringBuilder *body;                              // deciphered body
  // Kept in the record instead of being freed in decipher_body, so container_close frees it
  // whether opening succeeded or failed.
  EVP_CIPHER_CTX *cipher;
};

namespace {

// Reads four bytes as a big-endian unsigned number: the bytes 00 00 01 02 give 258.
std::uint32_t be32(const unsigned char *p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Builds an RSA public key from big-endian modulus and exponent bytes with the OpenSSL 3 parameter
// builder. Each step runs only when the steps before it succeeded, so any failure leaves key null.
// Every intermediate object is freed on all paths, which works because the OpenSSL free functions
// accept null.
EVP_PKEY *key_from_components(const unsigned char *modulus, int modulus_size, const unsigned char *exponent,
                              int exponent_size) {
  BIGNUM *n = BN_bin2bn(modulus, modulus_size, nullptr);
  BIGNUM *e = BN_bin2bn(exponent, exponent_size, nullptr);
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM *params = nullptr;
  EVP_PKEY *key = nullptr;
  EVP_PKEY_CTX *ctx = nullptr;
  if (n != nullptr && e != nullptr && bld != nullptr &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1)
    params = OSSL_PARAM_BLD_to_param(bld);
  if (params != nullptr)
    ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(e);
  BN_free(n);
  return key;
}

// Reads a PEM public key from the file at path; null when the file cannot be opened or holds no
// such key.
EVP_PKEY *key_from_pem_file(const char *path) {
  BIO *bio = BIO_new_file(path, "r");
  if (bio == nullptr)
    return nullptr;
  EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// The engine's public key: the PEM file the setting names, or the key built
// in. Null when it cannot be made or is not a 4096-bit RSA key.
EVP_PKEY *load_public_key() {
  // A variable that is set but empty counts as unset, so the built-in key is used.
  const char *setting = std::getenv(kVoicePublicKeyEnv);
  EVP_PKEY *key = (setting != nullptr && setting[0] != 0)
                      ? key_from_pem_file(setting)
                      : key_from_components(kVoicePublicModulus, sizeof kVoicePublicModulus,
                                            kVoicePublicExponent, sizeof kVoicePublicExponent);
  // The key block is exactly one RSA block, and EVP_PKEY_get_size gives the modulus size in bytes.
  // A key of another type or size is refused here rather than failing later in recover_key_record.
  if (key != nullptr &&
      (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_size(key) != kContainerKeyBlockSize)) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

// Containers hold language data of a few megabytes; a larger file is refused
// before it is read, so an outside file can never exhaust the heap.
constexpr long kMaxContainerSize = 256L * 1024 * 1024;

// Measures the file by seeking to its end, then rewinds so that reading starts at the magic bytes.
// A stream with no FILE, or one whose seek fails, is not refused here. An ftell failure returns
// -1, which is also under the limit.
bool too_large(InputStream *stream) {
  if (stream->file == nullptr || std::fseek(stream->file, 0, SEEK_END) != 0)
    return false;
  long size = std::ftell(stream->file);
  std::fseek(stream->file, 0, SEEK_SET);
  return size > kMaxContainerSize;
}

// Reads the next n bytes of the stream; null when the file ends first.
const unsigned char *take(InputStream *stream, int n) {
  // istream_fill makes n bytes available at the current position; the pointer returned is that
  // position, taken before istream_advance moves past the bytes.
  if (!istream_fill(stream, n))
    return nullptr;
  const auto *p = reinterpret_cast<const unsigned char *>(istream_current(stream));
  istream_advance(stream, n);
  return p;
}

// Recovers the content key record from the key block.
bool recover_key_record(VoiceDataContainer *c, const unsigned char *block) {
  // Uses the public key to recover the data held in one PKCS#1 v1.5 padded RSA block
  // (verify-recover). n starts as the record's capacity and comes back as the recovered length.
  // That length must equal kContainerKeyRecordSize exactly, so a padding error or a different
  // length both fail.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(c->key, nullptr);
  std::size_t n = sizeof c->key_record;
  bool ok = ctx != nullptr && EVP_PKEY_verify_recover_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_verify_recover(ctx, c->key_record, &n, block, kContainerKeyBlockSize) == 1 &&
            n == static_cast<std::size_t>(kContainerKeyRecordSize);
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Deciphers the rest of the stream into the body. Records the error itself.
bool decipher_body(VoiceDataContainer *c) {
  // Loads the rest of the file, which starts right after the key block, so in points at the
  // enciphered body and n is its length.
  istream_read_all(c->stream);
  std::int64_t n = istream_available(c->stream);
  const auto *in = reinterpret_cast<const unsigned char *>(istream_current(c->stream));
  c->cipher = EVP_CIPHER_CTX_new();
  // A failure to set up the cipher is reported as an internal error, while a body that does not
  // decipher is reported further down as an invalid file.
  if (c->cipher == nullptr || EVP_DecryptInit_ex(c->cipher, EVP_aes_256_cbc(), nullptr, c->key_record,
                                                 c->key_record + kContainerAesKeySize) != 1) {
    err_set_message(ERR_INTERNAL, "Broken file %s", c->path);
    return false;
  }
  int update = 0;
  int final = 0;
  // An empty body is refused. The upper bound keeps n within int for EVP_DecryptUpdate and leaves
  // headroom for the room added to the output buffer.
  bool ok = n > 0 && n <= INT_MAX - 2 * kContainerIvSize;
  if (ok) {
    // CBC output can run up to one cipher block past the input, so the buffer is sized at n plus
    // kContainerIvSize.
    auto *out = reinterpret_cast<unsigned char *>(
        sbuf_resize(c->body, static_cast<std::uint64_t>(n) + kContainerIvSize));
    // EVP_DecryptFinal_ex checks and strips the padding, so a wrong content key or a damaged body
    // normally fails here.
    ok = EVP_DecryptUpdate(c->cipher, out, &update, in, static_cast<int>(n)) == 1 &&
         EVP_DecryptFinal_ex(c->cipher, out + update, &final) == 1;
  }
  if (!ok) {
    err_set_message(ERR_LOAD_VOICE, "Invalid file %s", c->path);
    return false;
  }
  // Shrinks the body to the plain bytes actually produced. For example, 48 enciphered bytes
  // carrying 5 bytes of padding give update 32 and final 11, so the body is 43 bytes.
  sbuf_resize(c->body, static_cast<std::uint64_t>(update) + static_cast<std::uint64_t>(final));
  return true;
}

// Parses in a fixed order: four magic bytes, a big-endian version that must equal
// kContainerVersion, the big-endian declared length, one RSA key block, then the enciphered body
// up to the end of the file. Each failure records its own message and returns false, leaving the
// record for container_close to free.
bool read_container(VoiceDataContainer *c) {
  if (too_large(c->stream)) {
    err_set_message(ERR_LOAD_VOICE, "Invalid file %s", c->path);
    return false;
  }
  const unsigned char *p = take(c->stream, 4);
  if (p == nullptr || std::memcmp(p, kContainerMagic, 4) != 0) {
    err_set_message(ERR_LOAD_VOICE, "Invalid file %s", c->path);
    return false;
  }
  p = take(c->stream, 4);
  if (p == nullptr || be32(p) != kContainerVersion) {
    // A read that ended early is an invalid file; a readable version that differs gets its own
    // message.
    err_set_message(ERR_LOAD_VOICE, p == nullptr ? "Invalid file %s" : "Invalid version of file %s", c->path);
    return false;
  }
  p = take(c->stream, 4);
  if (p == nullptr) {
    err_set_message(ERR_LOAD_VOICE, "Invalid file %s", c->path);
    return false;
  }
  c->declared_length = be32(p);
  // The whole key block must be present before the key is loaded. A truncated file is therefore
  // reported as invalid rather than as a key problem, and take then reads the block made available
  // here.
  if (!istream_fill(c->stream, kContainerKeyBlockSize)) {
    err_set_message(ERR_LOAD_VOICE, "Invalid file %s", c->path);
    return false;
  }
  c->key = load_public_key();
  if (c->key == nullptr) {
    err_set_message(ERR_INTERNAL, "Load key");
    return false;
  }
  if (!recover_key_record(c, take(c->stream, kContainerKeyBlockSize))) {
    err_set_message(ERR_LOAD_VOICE, "Invalid file %s", c->path);
    return false;
  }
  return decipher_body(c);
}

} // namespace

// Opens and fully reads the container at path. On any failure the partly built record is closed
// and null is returned, with the error already set. The path string is stored, not copied, and is
// used only in error messages during this call.
VoiceDataContainer *container_open(const char *path) {
  if (path == nullptr) {
    err_set_code(ERR_INVALID_ARG);
    return nullptr;
  }
  InputStream *stream = istream_open_file(path);
  if (stream == nullptr) {
    err_wrap_message(ERR_LOAD_VOICE, "Opening file %s", path);
    return nullptr;
  }
  auto *c = static_cast<VoiceDataContainer *>(heap_alloc(sizeof(VoiceDataContainer)));
  c->path = path;
  c->stream = stream;
  c->body = sbuf_alloc();
  if (!read_container(c)) {
    container_close(c);
    return nullptr;
  }
  // The file's bytes are no longer needed once the body is deciphered.
  istream_close(c->stream);
  // A null stream marks the file as already closed, so container_close does not close it a second
  // time.
  c->stream = nullptr;
  return c;
}

// Looks up a named section in the deciphered body. Sections lie back to back from offset 0. Each
// has a name field of kContainerSectionNameSize bytes padded with zeros and a four-byte big-endian
// length, followed by that many data bytes. Returns 1 on the first match, setting the non-null out
// pointers. Returns 0 when the name is too long for the field, when no section matches, or when a
// length overruns the body.
int container_section(VoiceDataContainer *container, const char *name, const unsigned char **data,
                      std::int64_t *length) {
  if (container == nullptr || name == nullptr)
    return 0;
  std::size_t name_len = std::strlen(name);
  std::int64_t body_len = 0;
  const unsigned char *body = container_body(container, &body_len);
  if (name_len > static_cast<std::size_t>(kContainerSectionNameSize) ||
      body_len < kContainerSectionHeaderSize)
    return 0;
  std::int64_t pos = 0;
  // Example: with a 100-byte body, a header of H bytes and a first section of 20 bytes, the next
  // header is read at offset H + 20, provided at least H bytes remain there.
  while (body_len - pos >= kContainerSectionHeaderSize) {
    const unsigned char *field = body + pos;
    std::int64_t n = be32(field + kContainerSectionNameSize);
    // A section that runs past the body is invalid: no byte beyond the body
    // is ever handed out, and the walk cannot go on past it.
    if (n > body_len - pos - kContainerSectionHeaderSize)
      return 0;
    // A name matches when its bytes open the field and every remaining byte of the field is zero,
    // so a stored name that merely starts with name does not match.
    bool match = std::memcmp(field, name, name_len) == 0;
    for (std::size_t i = name_len; match && i < static_cast<std::size_t>(kContainerSectionNameSize); ++i)
      match = field[i] == 0;
    if (match) {
      if (data != nullptr)
        *data = field + kContainerSectionHeaderSize;
      if (length != nullptr)
        *length = n;
      return 1;
    }
    pos += kContainerSectionHeaderSize + n;
  }
  return 0;
}

// Frees every resource the record may hold, after a failed open as well as a successful one; the
// content key record is wiped before the memory is returned.
void container_close(VoiceDataContainer *container) {
  if (container == nullptr)
    return;
  EVP_PKEY_free(container->key);
  EVP_CIPHER_CTX_free(container->cipher);
  OPENSSL_cleanse(container->key_record, sizeof container->key_record);
  sbuf_delete(container->body);
  istream_close(container->stream);
  heap_free(container);
}

// The bytes stay owned by the container and valid until container_close; length, when given,
// receives their count.
const unsigned char *container_body(const VoiceDataContainer *container, std::int64_t *length) {
  if (length != nullptr)
    *length = static_cast<std::int64_t>(container->body->length);
  return reinterpret_cast<const unsigned char *>(container->body->data);
}

std::uint32_t container_declared_length(const VoiceDataContainer *container) {
  return container->declared_length;
}
