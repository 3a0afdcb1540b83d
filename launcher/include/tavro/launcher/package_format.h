// The signed package file: the payload (the program that runs), then a
// detached CMS signature over the payload in DER, then a 16-byte trailer:
// the signature's length as a 64-bit little-endian number and the magic
// "TavroSig".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

constexpr std::string_view kPackageMagic = "TavroSig";
constexpr std::size_t kPackageTrailerSize = 16;
// The largest payload and signature the signature check reads (2 GiB - 1).
constexpr std::uint64_t kPackageMaxPart = 0x7FFFFFFF;

enum class PackageLayout {
  kSigned,         // payload and signature found
  kUnsigned,       // shorter than a trailer, or no magic at its end
  kLengthPastFile, // the trailer's length does not fit before it
  kEmptySignature, // the trailer's length is 0
};

struct PackageParts {
  PackageLayout layout = PackageLayout::kUnsigned;
  std::string_view payload;
  std::string_view signature;
};

// Splits a whole package's bytes; the views point into bytes.
PackageParts splitPackage(std::string_view bytes);

// Reads the trailer of a package of fileSize bytes from its last bytes (at
// most kPackageTrailerSize of them); with kSigned, payloadSize is where the
// signature starts.
PackageLayout readPackageTrailer(std::string_view end, std::uint64_t fileSize, std::uint64_t &payloadSize);

// The package of a payload and its DER signature.
std::string joinPackage(std::string_view payload, std::string_view signature);

// A short text for a layout that is not kSigned ("" for kSigned).
const char *packageLayoutText(PackageLayout layout);

} // namespace launcher
