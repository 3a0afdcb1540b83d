// The 32-bit FNV-1a hash, for identifiers that data builds derive from their
// contents (unit database identifiers, fixture phone codes).
#pragma once

#include <cstdint>
#include <string_view>

namespace tools {

constexpr std::uint32_t kFnv1aOffset = 2166136261u;

// FNV-1a of the bytes, continuing from h (the offset basis for a fresh hash).
constexpr std::uint32_t fnv1a(std::string_view bytes, std::uint32_t h = kFnv1aOffset) {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

} // namespace tools
