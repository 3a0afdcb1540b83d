// Little-endian byte reading and writing of the manager's own binary
// formats (resource libraries, menu and dialog templates): numbers, strings
// as a uint32 count of UTF-16LE units followed by the units, and resource
// ids.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "tavro/common/resource_library.h"

namespace manager::codec {

// Sequential little-endian reads that fail, rather than read, past the end.
class Reader {
public:
  // The reader keeps only the pointer, so the bytes must outlive it; reading starts at offset 0.
  Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  bool u8(std::uint8_t &v) { return take(&v, 1); }
  bool u16(std::uint16_t &v) {
    std::uint8_t b[2];
    if (!take(b, 2))
      return false;
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    v = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    return true;
  }
  bool u32(std::uint32_t &v) {
    std::uint8_t b[4];
    if (!take(b, 4))
      return false;
    v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
  }
  bool i32(std::int32_t &v) {
    std::uint32_t u = 0;
    if (!u32(u))
      return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool string(std::u16string &out) {
    std::uint32_t n = 0;
    // The count is checked against the bytes left, halved because each unit takes two bytes, so a
    // corrupt count such as 0xFFFFFFFF fails before resize allocates anything; a count of 0 gives
    // an empty string.
    if (!u32(n) || n > (size_ - pos_) / 2)
      return false;
    out.resize(n);
    for (char16_t &c : out) {
      std::uint16_t unit = 0;
      // This read cannot fail, since the check above guarantees 2*n bytes remain.
      u16(unit);
      c = static_cast<char16_t>(unit);
    }
    return true;
  }
  bool id(ResourceId &out) {
    std::uint8_t kind = 0;
    if (!u8(kind))
      return false;
    // A kind byte of 0 is followed by a uint32 number and 1 by a non-empty string; any other kind
    // fails. A failed read does not rewind the position.
    if (kind == 0) {
      std::uint32_t number = 0;
      if (!u32(number))
        return false;
      out = ResourceId(number);
      return true;
    }
    std::u16string text;
    if (kind != 1 || !string(text) || text.empty())
      return false;
    out = ResourceId(std::move(text));
    return true;
  }
  bool atEnd() const { return pos_ == size_; }
  std::size_t remaining() const { return size_ - pos_; }

private:
  bool take(void *out, std::size_t n) {
    // Compared against the bytes left rather than pos_ + n, which cannot overflow because pos_
    // never exceeds size_.
    if (n > size_ - pos_)
      return false;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }

  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Appends little-endian bytes to a string it owns, in the layout Reader expects.
class Writer {
public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void string(const std::u16string &s) {
    // checkedSize throws length_error above 2^32-1 units before any byte of the string is written.
    u32(checkedSize(s.size()));
    for (char16_t c : s)
      u16(static_cast<std::uint16_t>(c));
  }
  void id(const ResourceId &id) {
    if (id.isNumber()) {
      u8(0);
      u32(id.number());
      return;
    }
    // Refused because Reader::id fails on empty text, so every written id reads back.
    if (id.text().empty())
      throw std::invalid_argument("a resource id's text is empty");
    u8(1);
    string(id.text());
  }
  // Overwrites four bytes at at, low byte first, to fill in a value whose place was written
  // earlier; at + 4 must not exceed size(), since std::string's operator[] checks no bounds.
  void put(std::uint32_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out_[at + i] = static_cast<char>(v >> (8 * i));
  }
  std::uint32_t size() const { return checkedSize(out_.size()); }
  std::string &bytes() { return out_; }

  static std::uint32_t checkedSize(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("data larger than 4 GiB");
    return static_cast<std::uint32_t>(n);
  }

private:
  std::string out_;
};

} // namespace manager::codec
