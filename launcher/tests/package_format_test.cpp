// The package file: payload, DER signature, 16-byte trailer; and the
// maker's tool that joins and splits it.
#include <gtest/gtest.h>

#include <string>

#include "tavro/launcher/package_format.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/run.h"

using namespace launcher;
using namespace std::literals;

namespace {

// A trailer for a signature of the given length.
std::string trailer(std::uint64_t length) {
  // Builds the 16-byte trailer: the length as 8 little-endian bytes, then the 8-byte magic;
  // trailer(3) gives 03 followed by seven zero bytes, then "TavroSig".
  std::string t;
  for (int i = 0; i < 8; ++i)
    t.push_back(static_cast<char>(length >> (8 * i) & 0xFF));
  return t + "TavroSig";
}

// Each byte string must split into the expected layout; every layout other than kSigned must come
// back with an empty payload and an empty signature.
TEST(PackageFormat, Layouts) {
  struct Case {
    const char *why;
    std::string bytes;
    PackageLayout layout;
    std::string payload;
    std::string signature;
  } cases[] = {
      {"payload, signature, trailer",
       "PAYLOAD"
       "SIG" +
           trailer(3),
       PackageLayout::kSigned, "PAYLOAD", "SIG"},
      {"an empty payload", "SIG" + trailer(3), PackageLayout::kSigned, "", "SIG"},
      {"no trailer at all", "#!/bin/sh\necho hi\n", PackageLayout::kUnsigned, "", ""},
      {"shorter than a trailer", "TavroSig", PackageLayout::kUnsigned, "", ""},
      {"magic in other case", "P" + trailer(1).substr(0, 8) + "tavroSig", PackageLayout::kUnsigned, "", ""},
      {"length one past the file", "PS" + trailer(3), PackageLayout::kLengthPastFile, "", ""},
      {"length near 2^64 does not wrap", "PS" + trailer(~0ULL), PackageLayout::kLengthPastFile, "", ""},
      {"an empty signature", "PAYLOAD" + trailer(0), PackageLayout::kEmptySignature, "", ""},
  };
  // "PS" + trailer(3) claims 3 signature bytes where only 2 precede the trailer; with ~0ULL,
  // length plus trailer would wrap if added unchecked, yet it must still read as past the file.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    PackageParts parts = splitPackage(c.bytes);
    EXPECT_EQ(parts.layout, c.layout);
    EXPECT_EQ(parts.payload, c.payload);
    EXPECT_EQ(parts.signature, c.signature);
    // Only kSigned has empty text, so each refusal layout carries a message to report.
    EXPECT_EQ(std::string(packageLayoutText(c.layout)).empty(), c.layout == PackageLayout::kSigned);
  }
}

TEST(PackageFormat, JoinIsSplitBack) {
  // The literal is split so that \x7f ends before "E", which is itself a hex digit, and the s
  // suffix keeps the two NUL bytes in the string.
  std::string payload = "\x7f"
                        "ELF\0\0binary"s;
  std::string signature = "\x30\x82\x01\x00 DER"s;
  std::string package = joinPackage(payload, signature);
  // 12 payload bytes, 8 signature bytes and the 16-byte trailer make 36.
  EXPECT_EQ(package.size(), payload.size() + signature.size() + kPackageTrailerSize);
  // The trailer records the signature's length, 8 here, not the payload's.
  EXPECT_EQ(package.substr(package.size() - 16), trailer(signature.size()));
  PackageParts parts = splitPackage(package);
  ASSERT_EQ(parts.layout, PackageLayout::kSigned);
  EXPECT_EQ(parts.payload, payload);
  EXPECT_EQ(parts.signature, signature);
}

// The tool's attach output must equal joinPackage byte for byte, and detach must give back both
// original files.
TEST(PackageSignTool, AttachAndDetach) {
  testsupport::TempDir dir;
  std::string payload = dir.file("payload"), signature = dir.file("sig.der"), package = dir.file("package");
  testsupport::write_file(payload, "#!/bin/sh\nexit 0\n");
  testsupport::write_file(signature, "\x30\x03\x02\x01\x01"s);
  ASSERT_EQ(testsupport::run_program(TAVRO_PKGSIGN, {"attach", payload, signature, package}).status, 0);
  EXPECT_EQ(testsupport::read_file(package),
            joinPackage(testsupport::read_file(payload), testsupport::read_file(signature)));

  std::string payloadBack = dir.file("payload.back"), signatureBack = dir.file("sig.back");
  ASSERT_EQ(testsupport::run_program(TAVRO_PKGSIGN, {"detach", package, payloadBack, signatureBack}).status,
            0);
  EXPECT_EQ(testsupport::read_file(payloadBack), testsupport::read_file(payload));
  EXPECT_EQ(testsupport::read_file(signatureBack), testsupport::read_file(signature));
}

// A refused input exits with status 1 and a usage error exits with status 2; either way, stderr
// must contain the message.
TEST(PackageSignTool, Refusals) {
  testsupport::TempDir dir;
  std::string plain = dir.file("plain"), empty = dir.file("empty");
  testsupport::write_file(plain, "not signed");
  testsupport::write_file(empty, "");
  struct Case {
    const char *why;
    std::vector<std::string> arguments;
    int status;
    std::string message;
  } cases[] = {
      {"detaching an unsigned file", {"detach", plain, dir.file("p"), dir.file("s")}, 1, "is not signed"},
      {"attaching an empty signature",
       {"attach", plain, empty, dir.file("out")},
       1,
       "the signature is empty"},
      {"a missing payload", {"attach", dir.file("missing"), plain, dir.file("out")}, 1, "cannot be read"},
      {"an unknown command", {"sign", plain, plain, plain}, 2, "usage"},
      {"too few arguments", {"attach", plain}, 2, "usage"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::RunResult r = testsupport::run_program(TAVRO_PKGSIGN, c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Three refused cases name "out" and the detach case names "p"; none may leave that file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("p")));
}

} // namespace
