// Package signatures: the CMS over the payload, the signer's chain to the
// maker's certificate (valid now, not revoked, allowed to sign code) and
// the signer's display name, against certificates made at test time.
#include <gtest/gtest.h>

#include <string>

#include "launcher_fixture.h"
#include "package_trust.h"
#include "tavro/launcher/package_format.h"

using namespace launchertest;
using launcher::TrustAnchors;

namespace {

// Every signed package in these tests is built around this payload, so a mismatch can come only
// from the signature, the chain or the bytes a case changes.
const std::string kPayload = "#!/bin/sh\necho installed\nexit 0\n";

class PackageTrust : public ::testing::Test {
protected:
  // Each test needs openssl and certificates built without error, and gets two anchor sets: one
  // that checks revocation and one that does not.
  void SetUp() override {
    TAVRO_REQUIRE_PROGRAM("openssl");
    ASSERT_EQ(pki().error(), "");
    withCrl_ = anchors(true);
    withoutCrl_ = anchors(false);
    ASSERT_TRUE(withCrl_ && withoutCrl_);
  }

  // Returns null when the maker's certificate does not load or the revocation list is refused, so
  // the ASSERT in SetUp stops the test instead of running the cases with missing anchors.
  static std::unique_ptr<TrustAnchors> anchors(bool withRevocationList) {
    auto made = TrustAnchors::fromMakerCertificate(testsupport::read_file(pki().makerCertificate()));
    if (made && withRevocationList &&
        !made->setRevocationList(testsupport::read_file(pki().revocationList())))
      return nullptr;
    return made;
  }

  std::unique_ptr<TrustAnchors> withCrl_;
  std::unique_ptr<TrustAnchors> withoutCrl_;
};

// Each signer is checked three ways: trust of the whole package, the signer's name, and the
// signature block alone, which must agree on the verdict and the reason.
TEST_F(PackageTrust, Signers) {
  struct Case {
    const char *why;
    Signer signer;
    bool revocationList;
    // The expected refusal text, compared word for word with what verification reports; an empty
    // string means the package must be trusted.
    std::string reason; // "" when trusted
    // The display name expected whatever the verdict, because the name is read without any trust
    // check.
    std::u16string name;
  } cases[] = {
      {"the maker's code-signing certificate", Signer::kMaker, true, "", u"TAVRO Maker"},
      {"a second certificate of the maker", Signer::kPartner, true, "", u"TAVRO Partner"},
      {"trusted, but its name is for the launcher to refuse", Signer::kStranger, true, "", u"Somebody Else"},
      {"the name keeps its letter case", Signer::kOtherCase, true, "", u"tavro maker"},
      {"expired", Signer::kExpired, true, "the signer's certificate is not trusted: certificate has expired",
       u"TAVRO Maker"},
      {"only for servers", Signer::kServerOnly, true, "the signer's certificate does not allow code signing",
       u"TAVRO Maker"},
      {"no extended key usage", Signer::kNoUsage, true,
       "the signer's certificate does not allow code signing", u"TAVRO Maker"},
      {"another CA", Signer::kOtherCa, true,
       "the signer's certificate is not trusted: unable to get local issuer certificate", u"TAVRO Maker"},
      {"revoked", Signer::kRevoked, true, "the signer's certificate is not trusted: certificate revoked",
       u"TAVRO Maker"},
      {"revoked, but no revocation list is configured", Signer::kRevoked, false, "", u"TAVRO Maker"},
      {"no common name: the unit names it", Signer::kUnitOnly, true, "", u"Maker Unit"},
      {"no common name nor unit: the organisation", Signer::kOrganisationOnly, true, "", u"Maker Org"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::string package = pki().signedBytes(kPayload, c.signer);
    ASSERT_FALSE(package.empty()) << pki().error();
    std::string reason;
    // A revoked signer is refused only with the anchors that carry the list, as the two kRevoked
    // cases show.
    bool trusted = launcher::verifyPackageTrust(package, c.revocationList ? *withCrl_ : *withoutCrl_, reason);
    EXPECT_EQ(trusted, c.reason.empty());
    EXPECT_EQ(reason, c.reason);
    std::u16string name;
    std::string why;
    // The name must come out even for refused signers, such as the expired one, so reading it does
    // not depend on trust.
    EXPECT_TRUE(launcher::packageSignerName(package, name, why)) << why;
    EXPECT_EQ(name, c.name);
    // The signature block alone gives the same answer, and the same name.
    std::u16string blockSigner;
    std::string blockReason;
    EXPECT_EQ(launcher::checkSignatureBlock(launcher::splitPackage(package).signature,
                                            c.revocationList ? *withCrl_ : *withoutCrl_, blockSigner,
                                            blockReason),
              c.reason.empty());
    EXPECT_EQ(blockReason, c.reason);
    // The block check hands back the name only on success; a refused block leaves the signer
    // empty.
    EXPECT_EQ(blockSigner, c.reason.empty() ? c.name : u"");
  }
}

TEST_F(PackageTrust, DamagedPackages) {
  std::string good = pki().signedBytes(kPayload, Signer::kMaker);
  ASSERT_FALSE(good.empty()) << pki().error();
  launcher::PackageParts parts = launcher::splitPackage(good);
  ASSERT_EQ(parts.layout, launcher::PackageLayout::kSigned);
  // The signature ends where the fixed-size trailer begins, so signatureEnd - 1 is the signature's
  // last byte.
  std::size_t signatureEnd = good.size() - launcher::kPackageTrailerSize;
  // Toggles the lowest bit of one byte in a copy of the good package, keeping its length, so only
  // that byte's meaning changes.
  auto flipped = [&](std::size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  // Drops the signature's last 10 bytes but rejoins it with a fresh trailer, so the layout still
  // parses and only the signature is unreadable.
  std::string cut =
      launcher::joinPackage(parts.payload, parts.signature.substr(0, parts.signature.size() - 10));
  // The signature's list of digests (its first SHA-256 identifier) names
  // one nobody knows; the signer's own digest stays SHA-256.
  std::string unknownDigest = good;
  const std::string sha256 = "\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01";
  // The search starts after the payload so that no bytes in the payload can match; only the
  // signature is altered.
  std::size_t listed = unknownDigest.find(sha256, parts.payload.size());
  ASSERT_NE(listed, std::string::npos);
  // Only the identifier's last byte changes, to 0x7f, leaving the first listed digest unknown to
  // the verifier.
  unknownDigest[listed + sha256.size() - 1] = '\x7f';
  // Built with the third argument false; the cases expect this signature to carry its own copy of
  // the payload.
  std::string opaque = pki().signedBytes(kPayload, Signer::kMaker, false);
  ASSERT_FALSE(opaque.empty()) << pki().error();
  // The same maker's signature made with SHA-1, which must be refused for its digest before
  // anything else.
  std::string sha1 = pki().signedBytes(kPayload, Signer::kMaker, true, "sha1");
  ASSERT_FALSE(sha1.empty()) << pki().error();
  struct Case {
    const char *why;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"unsigned", kPayload, "the package is not signed"},
      {"a payload byte flipped", flipped(3), "the payload does not match its signature"},
      {"the signature's last byte flipped", flipped(signatureEnd - 1),
       "the signature does not verify with the signer's key"},
      {"the trailer's length past the file", flipped(good.size() - 9),
       "the signature's length in the trailer runs past the start of the file"},
      {"the signature cut short", cut, "the signature cannot be read"},
      // Also shows that no memory is lost on the way (under the sanitizers).
      {"an unknown digest in the signature's list", unknownDigest,
       "the payload does not match its signature"},
      {"a digest weaker than SHA-256", sha1, "the signature's digest is not SHA-256 or stronger"},
      {"a signature that carries a copy of the payload itself", opaque,
       "the signature is not a detached signature of the payload"},
  };
  // Every damaged package is refused with the anchors that check revocation, and the reason names
  // the first check that failed.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::string reason;
    EXPECT_FALSE(launcher::verifyPackageTrust(c.bytes, *withCrl_, reason));
    EXPECT_EQ(reason, c.reason);
  }
}

// The block check sees only the signature, so it catches every fault except a payload that no
// longer matches.
TEST_F(PackageTrust, TheSignatureBlockAloneTellsAllButThePayload) {
  std::string good = pki().signedBytes(kPayload, Signer::kMaker);
  std::string sha1 = pki().signedBytes(kPayload, Signer::kMaker, true, "sha1");
  std::string opaque = pki().signedBytes(kPayload, Signer::kMaker, false);
  ASSERT_FALSE(good.empty() || sha1.empty() || opaque.empty()) << pki().error();
  std::string block(launcher::splitPackage(good).signature);
  std::string brokenKey = block;
  // The block's last byte is part of the signature value, so flipping it breaks the key check
  // while the block still parses.
  brokenKey.back() = static_cast<char>(brokenKey.back() ^ 0x01);
  struct Case {
    const char *why;
    std::string block;
    std::string reason; // "" when it passes
  } cases[] = {
      {"the maker's block", block, ""},
      {"the signer's signature broken", brokenKey, "the signature does not verify with the signer's key"},
      {"cut short", block.substr(0, block.size() - 10), "the signature cannot be read"},
      {"a forged block of zeros", std::string(4096, '\0'), "the signature cannot be read"},
      {"empty", "", "the signature cannot be read"},
      {"a digest weaker than SHA-256", std::string(launcher::splitPackage(sha1).signature),
       "the signature's digest is not SHA-256 or stronger"},
      {"a signature that carries the payload", std::string(launcher::splitPackage(opaque).signature),
       "the signature is not a detached signature of the payload"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::u16string signer;
    std::string reason;
    EXPECT_EQ(launcher::checkSignatureBlock(c.block, *withCrl_, signer, reason), c.reason.empty());
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(signer, c.reason.empty() ? u"TAVRO Maker" : u"");
  }
  // A payload changed under a good block passes the block's check; the
  // whole package's check refuses it.
  std::string changed = launcher::joinPackage("#!/bin/sh\necho other\n", block);
  std::u16string signer;
  std::string reason;
  EXPECT_TRUE(
      launcher::checkSignatureBlock(launcher::splitPackage(changed).signature, *withCrl_, signer, reason))
      << reason;
  EXPECT_FALSE(launcher::verifyPackageTrust(changed, *withCrl_, reason));
  EXPECT_EQ(reason, "the payload does not match its signature");
}

// The file-based calls read the package from disk and give the same results as the in-memory ones.
TEST_F(PackageTrust, ThroughTheFile) {
  testsupport::TempDir dir;
  std::string path = dir.file("setup.run");
  testsupport::write_file(path, pki().signedBytes(kPayload, Signer::kPartner));
  std::string reason;
  EXPECT_TRUE(launcher::verifyFileTrust(path, *withCrl_, reason)) << reason;
  std::u16string name;
  EXPECT_TRUE(launcher::getSignerName(path, name, reason)) << reason;
  EXPECT_EQ(name, u"TAVRO Partner");

  // An empty file reads fine but has no trailer, so it counts as unsigned, not unreadable.
  testsupport::write_file(path, "");
  EXPECT_FALSE(launcher::verifyFileTrust(path, *withCrl_, reason));
  EXPECT_EQ(reason, "the package is not signed");
  // A missing file fails at reading; the reason variable is reused from the calls above and
  // overwritten.
  EXPECT_FALSE(launcher::getSignerName(dir.file("missing"), name, reason));
  EXPECT_EQ(reason, "the package cannot be read");
}

// Text that is no certificate, and an empty string, both give null instead of anchors with nothing
// in them.
TEST(TrustAnchorsLoad, RefusesWhatIsNoCertificate) {
  EXPECT_EQ(TrustAnchors::fromMakerCertificate("not a certificate"), nullptr);
  EXPECT_EQ(TrustAnchors::fromMakerCertificate(""), nullptr);
}

} // namespace
