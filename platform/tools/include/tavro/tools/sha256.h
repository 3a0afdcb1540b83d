// SHA-256 in lower-case hex, for content hashes: the voice build's cache keys
// and the benchmarks' sample hashes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tools {

// A hash of bytes given in pieces; the result is that of the pieces joined.
class Sha256 {
public:
  // Throws std::runtime_error when the library has no SHA-256.
  Sha256();

  // Throws std::runtime_error when hashing fails.
  void add(const void *bytes, std::size_t n);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // The hash of everything added, in lower-case hex; the object is spent
  // afterwards. Throws std::runtime_error when hashing fails.
  std::string hex();

private:
  struct Free {
    void operator()(evp_md_ctx_st *ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// SHA-256 of the bytes in lower-case hex.
std::string sha256_hex(std::string_view bytes);

} // namespace tools
