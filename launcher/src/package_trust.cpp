// Package signatures over OpenSSL 3: CMS for the signature, an X509 store
// context for the signer's chain.
#include "package_trust.h"

#include <climits>
#include <new>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tavro/launcher/package_format.h"
#include "tavro/platform/file.h"
#include "tavro/platform/text.h"

namespace launcher {
namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so each handle below is freed once
// when its owner leaves scope, on every return path.
template <typename T, void (*Free)(T *)> struct Freer {
  void operator()(T *p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Freer<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;

// The stack owns its certificates: pop_free releases each certificate and then the stack itself,
// as CMS_get1_certs hands both to the caller.
void freeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }
using Certificates = std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), freeCertificates>>;

// Leaves OpenSSL's error queue empty for whoever calls it next.
struct ErrorQueueCleaner {
  // Runs after the enclosing function's result is computed, so errors that failed parses push
  // (such as a PEM attempt before the DER one) do not linger on the queue.
  ~ErrorQueueCleaner() { ERR_clear_error(); }
};

// A read-only BIO over the bytes; null for more than a BIO can hold.
Bio memoryBio(std::string_view bytes) {
  // BIO_new_mem_buf takes an int length, so a larger view would be cut short by the cast; an empty
  // Bio is returned instead, and callers treat it as a failure.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    return Bio();
  return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// A signature as read from a package: the CMS, its single signer and the
// signer's certificate (owned by certificates).
struct ReadSignature {
  Cms cms;
  // Points into cms's signer list, so it is valid only while cms lives.
  CMS_SignerInfo *signer = nullptr;
  Certificates certificates;
  // Points into certificates, so it is valid only while that stack lives.
  X509 *signerCertificate = nullptr;
};

// Reads a DER signature block alone.
bool parseSignature(std::string_view signature, ReadSignature &read, std::string &reason) {
  // Sizes above kPackageMaxPart are refused with the same reason as a block that does not parse.
  if (signature.size() > kPackageMaxPart) {
    reason = "the signature cannot be read";
    return false;
  }
  const auto *der = reinterpret_cast<const unsigned char *>(signature.data());
  // d2i advances end past the bytes it decoded, so comparing it with der plus the size afterwards
  // refuses a block with trailing bytes after the CMS structure.
  const unsigned char *end = der;
  read.cms.reset(d2i_CMS_ContentInfo(nullptr, &end, static_cast<long>(signature.size())));
  if (!read.cms || end != der + signature.size() ||
      OBJ_obj2nid(CMS_get0_type(read.cms.get())) != NID_pkcs7_signed) {
    reason = "the signature cannot be read";
    return false;
  }
  // A signature that carries content of its own would not speak for the
  // payload.
  if (CMS_is_detached(read.cms.get()) != 1) {
    reason = "the signature is not a detached signature of the payload";
    return false;
  }
  STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(read.cms.get());
  // Zero signers and several signers are both refused, because every later check looks at a single
  // SignerInfo.
  if (sk_CMS_SignerInfo_num(signers) != 1) {
    reason = "the signature does not have exactly one signer";
    return false;
  }
  read.signer = sk_CMS_SignerInfo_value(signers, 0);
  // The returned stack holds its own references; when the CMS has no certificates it is null,
  // sk_X509_num gives a negative count, the loop does not run and the signer is reported as not
  // found.
  read.certificates.reset(CMS_get1_certs(read.cms.get()));
  for (int i = 0; i < sk_X509_num(read.certificates.get()); ++i) {
    X509 *certificate = sk_X509_value(read.certificates.get(), i);
    // cert_cmp returns 0 for the certificate that matches the signer's identifier; the first such
    // certificate is taken.
    if (CMS_SignerInfo_cert_cmp(read.signer, certificate) == 0) {
      read.signerCertificate = certificate;
      break;
    }
  }
  if (read.signerCertificate == nullptr) {
    reason = "the signer's certificate is not in the signature";
    return false;
  }
  return true;
}

// Splits a whole package and reads its signature block.
bool readSignature(std::string_view package, ReadSignature &read, std::string_view &payload,
                   std::string &reason) {
  // Any layout other than kSigned is refused, with packageLayoutText's text for that layout as the
  // reason.
  PackageParts parts = splitPackage(package);
  if (parts.layout != PackageLayout::kSigned) {
    reason = packageLayoutText(parts.layout);
    return false;
  }
  // payload is a view into package, so it is valid only as long as the caller's bytes are.
  payload = parts.payload;
  return parseSignature(parts.signature, read, reason);
}

// Only SHA-256, SHA-384 and SHA-512 pass; any other digest, or an algorithm OpenSSL does not
// recognise, is refused.
bool isStrongDigest(CMS_SignerInfo *signer) {
  X509_ALGOR *digest = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
  if (digest == nullptr)
    return false;
  const ASN1_OBJECT *algorithm = nullptr;
  X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest);
  int nid = OBJ_obj2nid(algorithm);
  return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

// What the signer signed, checked without the payload: a strong digest and,
// when there are signed attributes, their signature with the signer's key.
bool verifySignerAttributes(ReadSignature &read, std::string &reason) {
  if (!isStrongDigest(read.signer)) {
    reason = "the signature's digest is not SHA-256 or stronger";
    return false;
  }
  // The signed attributes first, so that a broken signature and a payload
  // that does not match it are told apart.
  CMS_SignerInfo_set1_signer_cert(read.signer, read.signerCertificate);
  // The signer's certificate must be set before CMS_SignerInfo_verify, which checks the signature
  // over the signed attributes with that certificate's key. With no signed attributes the count is
  // negative and this step is skipped; the signature then covers the payload directly, and only
  // CMS_verify checks it.
  if (CMS_signed_get_attr_count(read.signer) >= 0 && CMS_SignerInfo_verify(read.signer) != 1) {
    reason = "the signature does not verify with the signer's key";
    return false;
  }
  return true;
}

bool verifySignatureOverPayload(ReadSignature &read, std::string_view payload, std::string &reason) {
  // A payload over kPackageMaxPart is refused before any BIO is made.
  if (payload.size() > kPackageMaxPart) {
    reason = "the payload is larger than 2 GiB, which cannot be checked";
    return false;
  }
  // The payload is read through a buffer: handed a memory BIO, CMS_verify
  // of OpenSSL 3.0 makes a copy of it that it loses when the signature
  // names a digest it cannot set up.
  Bio content(BIO_new(BIO_f_buffer()));
  Bio bytes = memoryBio(payload);
  // memoryBio yields null both when allocation fails and when the size is over INT_MAX; either
  // case is thrown as bad_alloc here.
  if (!content || !bytes)
    throw std::bad_alloc();
  // BIO_push makes content the head of the chain, so BIO_free_all on content frees both BIOs;
  // release() keeps bytes from being freed twice.
  BIO_push(content.get(), bytes.release());
  // CMS_BINARY keeps the payload's bytes as they are, with no line-ending translation;
  // CMS_NO_SIGNER_CERT_VERIFY leaves out OpenSSL's own chain check, which verifySignerChain does
  // against the maker's certificate, so no store is passed.
  if (CMS_verify(read.cms.get(), nullptr, nullptr, content.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    reason = "the payload does not match its signature";
    return false;
  }
  return true;
}

// Searches the chain X509_verify_cert built for the given certificate, so a chain that ends only
// at a system root does not count.
bool chainHolds(X509_STORE_CTX *context, X509 *certificate) {
  STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(context);
  for (int i = 0; i < sk_X509_num(chain); ++i)
    if (X509_cmp(sk_X509_value(chain, i), certificate) == 0)
      return true;
  return false;
}

bool verifySignerChain(const ReadSignature &read, const TrustAnchors &anchors, std::string &reason) {
  Store store(X509_STORE_new());
  StoreContext context(X509_STORE_CTX_new());
  // The store gets the system's default locations and the maker's certificate, so a chain can be
  // built to either; chainHolds then requires the maker's certificate in the chain that results.
  if (!store || !context || X509_STORE_set_default_paths(store.get()) != 1 ||
      X509_STORE_add_cert(store.get(), anchors.maker()) != 1) {
    reason = "the trusted certificates cannot be set up";
    return false;
  }
  if (anchors.revocationList() != nullptr) {
    if (X509_STORE_add_crl(store.get(), anchors.revocationList()) != 1) {
      reason = "the revocation list cannot be set up";
      return false;
    }
    // CRL_CHECK checks revocation of the signer's certificate only; without a list no revocation
    // check is asked for.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK);
  }
  // The certificates carried in the signature serve as intermediates for building the chain up
  // from the signer's certificate.
  if (X509_STORE_CTX_init(context.get(), store.get(), read.signerCertificate, read.certificates.get()) != 1) {
    reason = "the trusted certificates cannot be set up";
    return false;
  }
  // OpenSSL 3.0 has no code-signing purpose: the chain is checked for any
  // purpose and the signer's extended key usage below.
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
  // Besides the path, this checks validity dates against the current time and, when a list is set,
  // revocation; OpenSSL's error text is appended to the reason.
  if (X509_verify_cert(context.get()) != 1) {
    reason = std::string("the signer's certificate is not trusted: ") +
             X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    return false;
  }
  if (!chainHolds(context.get(), anchors.maker())) {
    reason = "the signer's certificate does not lead to the maker's certificate";
    return false;
  }
  // Both tests are needed: without the extension, X509_get_extended_key_usage reports every usage,
  // so a certificate lacking EKU would pass the second test alone.
  if ((X509_get_extension_flags(read.signerCertificate) & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(read.signerCertificate) & XKU_CODE_SIGN) == 0) {
    reason = "the signer's certificate does not allow code signing";
    return false;
  }
  return true;
}

// The signer's display name: its certificate subject's common name, else its
// organisational unit, else its organisation.
bool signerDisplayName(const ReadSignature &read, std::u16string &name, std::string &reason) {
  X509_NAME *subject = X509_get_subject_name(read.signerCertificate);
  // The attributes are tried in this order, and the first one present supplies the name; for each,
  // the search from -1 finds its first entry in the subject.
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
    int index = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (index < 0)
      continue;
    unsigned char *utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    // A failed conversion of a present attribute ends the loop without trying the later
    // attributes, so the reason is the same as for a subject that names nobody.
    if (length < 0)
      break;
    std::u16string text;
    bool decoded = platform::utf8_to_utf16_strict(
        std::string_view(reinterpret_cast<const char *>(utf8), static_cast<std::size_t>(length)), text);
    // utf8 is freed before decoded is tested, so neither outcome leaks it.
    OPENSSL_free(utf8);
    if (!decoded)
      break;
    name = std::move(text);
    return true;
  }
  reason = "the signer's certificate names nobody";
  return false;
}

// The file's bytes through a read-only mapping.
class MappedPackage {
public:
  // readable() stays false when the file cannot be opened, when its size is negative, or when the
  // mapping fails. A zero-length file is readable, with an empty view and no mapping.
  explicit MappedPackage(const std::string &path) {
    platform::File *file = platform::file_open_regular(path.c_str());
    if (file == nullptr)
      return;
    std::int64_t size = platform::file_size(file);
    if (size == 0) {
      readable_ = true;
    } else if (size > 0) {
      base_ = platform::file_map_read(file, 0, static_cast<std::size_t>(size));
      if (base_ != nullptr) {
        size_ = static_cast<std::size_t>(size);
        readable_ = true;
      }
    }
    // The handle is closed right after mapping; bytes() reads from the mapping after that, until
    // the destructor unmaps it.
    platform::file_close(file);
  }
  ~MappedPackage() {
    if (base_ != nullptr)
      platform::file_unmap(base_, size_);
  }
  MappedPackage(const MappedPackage &) = delete;
  MappedPackage &operator=(const MappedPackage &) = delete;

  bool readable() const { return readable_; }
  // For an unreadable or empty file the view has a null pointer and size 0.
  std::string_view bytes() const { return {static_cast<const char *>(base_), size_}; }

private:
  const void *base_ = nullptr;
  std::size_t size_ = 0;
  bool readable_ = false;
};

} // namespace

// The bytes are tried as PEM and then as DER, each through its own BIO because the PEM read
// advances the first one. Anchors that have no maker certificate are discarded rather than
// returned.
std::unique_ptr<TrustAnchors> TrustAnchors::fromMakerCertificate(std::string_view certificate) {
  ErrorQueueCleaner cleaner;
  std::unique_ptr<TrustAnchors> anchors(new TrustAnchors());
  Bio pem = memoryBio(certificate);
  anchors->maker_ = pem ? PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr) : nullptr;
  if (anchors->maker_ == nullptr) {
    Bio der = memoryBio(certificate);
    anchors->maker_ = der ? d2i_X509_bio(der.get(), nullptr) : nullptr;
  }
  return anchors->maker_ != nullptr ? std::move(anchors) : nullptr;
}

// The old list is replaced only once the new one has been read; on failure the previous list, if
// any, stays in force.
bool TrustAnchors::setRevocationList(std::string_view revocationList) {
  ErrorQueueCleaner cleaner;
  Bio pem = memoryBio(revocationList);
  X509_CRL *crl = pem ? PEM_read_bio_X509_CRL(pem.get(), nullptr, nullptr, nullptr) : nullptr;
  if (crl == nullptr) {
    Bio der = memoryBio(revocationList);
    crl = der ? d2i_X509_CRL_bio(der.get(), nullptr) : nullptr;
  }
  if (crl == nullptr)
    return false;
  X509_CRL_free(crl_);
  crl_ = crl;
  return true;
}

// Both free functions accept null, so an object without a revocation list is torn down the same
// way as one with a list.
TrustAnchors::~TrustAnchors() {
  X509_free(maker_);
  X509_CRL_free(crl_);
}

bool verifyPackageTrust(std::string_view package, const TrustAnchors &anchors, std::string &reason) {
  ErrorQueueCleaner cleaner;
  ReadSignature read;
  std::string_view payload;
  // The steps short-circuit, so reason holds only the first fault. Example: a changed payload
  // whose signed attributes still verify fails at verifySignatureOverPayload with "the payload
  // does not match its signature", and the chain is never built.
  return readSignature(package, read, payload, reason) && verifySignerAttributes(read, reason) &&
         verifySignatureOverPayload(read, payload, reason) && verifySignerChain(read, anchors, reason);
}

bool packageSignerName(std::string_view package, std::u16string &name, std::string &reason) {
  ErrorQueueCleaner cleaner;
  ReadSignature read;
  std::string_view payload;
  // Only the block is parsed: no digest, attribute, payload or chain check runs before the name is
  // read.
  return readSignature(package, read, payload, reason) && signerDisplayName(read, name, reason);
}

bool checkSignatureBlock(std::string_view signature, const TrustAnchors &anchors, std::u16string &signer,
                         std::string &reason) {
  ErrorQueueCleaner cleaner;
  ReadSignature read;
  // These are the same steps as verifyPackageTrust without the payload, followed by the name,
  // which is written only after every check has passed.
  return parseSignature(signature, read, reason) && verifySignerAttributes(read, reason) &&
         verifySignerChain(read, anchors, reason) && signerDisplayName(read, signer, reason);
}

bool getSignerName(const std::string &path, std::u16string &name, std::string &reason) {
  // The mapping lives until the check returns, because the views passed down point into it.
  MappedPackage package(path);
  if (!package.readable()) {
    reason = "the package cannot be read";
    return false;
  }
  return packageSignerName(package.bytes(), name, reason);
}

bool verifyFileTrust(const std::string &path, const TrustAnchors &anchors, std::string &reason) {
  // As in getSignerName, the mapping outlives every view taken from it.
  MappedPackage package(path);
  if (!package.readable()) {
    reason = "the package cannot be read";
    return false;
  }
  return verifyPackageTrust(package.bytes(), anchors, reason);
}

} // namespace launcher
