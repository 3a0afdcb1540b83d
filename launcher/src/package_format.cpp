// Splitting and joining signed packages.
#include "tavro/launcher/package_format.h"

namespace launcher {

// Reads the trailer at the end of end, the file's last bytes, against fileSize, the whole file's
// size, and writes payloadSize only when the result is kSigned. For any other result, payloadSize
// keeps what the caller put in it.
PackageLayout readPackageTrailer(std::string_view end, std::uint64_t fileSize, std::uint64_t &payloadSize) {
  if (fileSize < kPackageTrailerSize || end.size() < kPackageTrailerSize ||
      end.substr(end.size() - kPackageMagic.size()) != kPackageMagic)
    return PackageLayout::kUnsigned;
  std::string_view trailer = end.substr(end.size() - kPackageTrailerSize);
  std::uint64_t length = 0;
  // The first eight trailer bytes hold the signature's length, least significant byte first:
  // walking from byte 7 down shifts each earlier byte in below it. For example, bytes 00 04 and
  // six zeros give 1024.
  for (int i = 7; i >= 0; --i)
    length = length << 8 | static_cast<unsigned char>(trailer[static_cast<std::size_t>(i)]);
  if (length == 0)
    return PackageLayout::kEmptySignature;
  // This cannot underflow, because fileSize was checked to be at least kPackageTrailerSize above.
  std::uint64_t before = fileSize - kPackageTrailerSize;
  if (length > before)
    return PackageLayout::kLengthPastFile;
  // The payload is whatever comes before the signature. For example, 900 bytes ahead of the
  // trailer with a length of 300 leave a 600-byte payload.
  payloadSize = before - length;
  return PackageLayout::kSigned;
}

PackageParts splitPackage(std::string_view bytes) {
  PackageParts parts;
  std::uint64_t payloadSize = 0;
  parts.layout = readPackageTrailer(bytes, bytes.size(), payloadSize);
  if (parts.layout != PackageLayout::kSigned)
    return parts;
  std::size_t start = static_cast<std::size_t>(payloadSize);
  parts.payload = bytes.substr(0, start);
  // The signature runs from the payload's end up to the trailer's start.
  parts.signature = bytes.substr(start, bytes.size() - kPackageTrailerSize - start);
  return parts;
}

std::string joinPackage(std::string_view payload, std::string_view signature) {
  std::string out;
  out.reserve(payload.size() + signature.size() + kPackageTrailerSize);
  out.append(payload);
  out.append(signature);
  std::uint64_t length = signature.size();
  // Writes the length least significant byte first, the order readPackageTrailer reads it in.
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>(length >> (8 * i) & 0xFF));
  out.append(kPackageMagic);
  return out;
}

const char *packageLayoutText(PackageLayout layout) {
  switch (layout) {
  case PackageLayout::kSigned:
    return "";
  case PackageLayout::kUnsigned:
    return "the package is not signed";
  case PackageLayout::kLengthPastFile:
    return "the signature's length in the trailer runs past the start of the file";
  case PackageLayout::kEmptySignature:
    return "the trailer holds an empty signature";
  }
  // Reached only for a value outside the named cases.
  return "";
}

} // namespace launcher
