// Little-endian byte packing for the writers of binary files (unit
// databases, WAVE files) and for the tests that build such files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tools {

// Appends the low 16 bits of v to a byte container (std::string or a
// std::vector of bytes), least significant byte first.
template <typename Bytes> void put_le16(Bytes &out, std::uint32_t v) {
  using Byte = typename Bytes::value_type;
  out.push_back(static_cast<Byte>(v & 0xFF));
  out.push_back(static_cast<Byte>((v >> 8) & 0xFF));
}

// Appends the 32 bits of v, least significant byte first.
template <typename Bytes> void put_le32(Bytes &out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

// Overwrites the two or four bytes at `at` (which must exist) with v, least
// significant byte first.
template <typename Bytes> void set_le16(Bytes &out, std::size_t at, std::uint32_t v) {
  using Byte = typename Bytes::value_type;
  out[at] = static_cast<Byte>(v & 0xFF);
  out[at + 1] = static_cast<Byte>((v >> 8) & 0xFF);
}

template <typename Bytes> void set_le32(Bytes &out, std::size_t at, std::uint32_t v) {
  set_le16(out, at, v & 0xFFFF);
  set_le16(out, at + 2, v >> 16);
}

// The two bytes at `at` (which must exist), least significant first.
template <typename Bytes> std::uint32_t get_le16(const Bytes &in, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[at]) | static_cast<std::uint8_t>(in[at + 1])
                                                                            << 8);
}

// The four bytes at `at` (which must exist), least significant first.
template <typename Bytes> std::uint32_t get_le32(const Bytes &in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
  return v;
}

} // namespace tools
