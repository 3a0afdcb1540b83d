// RegistryKey: reads that open the key, check the value's type and size,
// read it and close the key again.
#include "tavro/sapi/registry_key.h"

#include <cstring>

#include "tavro/platform/registry.h"

namespace {

// A text read without its terminator is ended after its last unit; one that
// fills the whole buffer must bring its own.
template <class Char> bool terminate(Char *out, std::size_t units, std::size_t capacity) {
  for (std::size_t i = 0; i < units; ++i)
    if (out[i] == 0)
      return true;
  if (units >= capacity)
    return false;
  out[units] = 0;
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

RegistryKey::~RegistryKey() { close(); }

void RegistryKey::assign(const std::string &path, std::uint32_t access, bool perUser) {
  path_ = path;
  access_ = access;
  perUser_ = perUser ? 1 : 0;
}

bool RegistryKey::open() {
  if (handle_ != nullptr)
    return true;
  platform::RegKey *root = perUser_ != 0 ? platform::kHkeyCurrentUser : platform::kHkeyLocalMachine;
  return platform::reg_open_key(root, path_.c_str(), access_, &handle_) == 0;
}

void RegistryKey::close() {
  if (handle_ == nullptr)
    return;
  platform::reg_close_key(handle_);
  handle_ = nullptr;
}

// Reads a value of the given type that fits size bytes into out; size is
// the number of bytes read afterwards. The key is closed in every case.
template <class Char>
bool RegistryKey::query(const Char *name, std::uint32_t type, void *out, std::uint32_t &size) {
  if (!open())
    return false;
  std::uint32_t storedType = 0;
  std::uint32_t storedSize = 0;
  bool ok = out != nullptr &&
            platform::reg_query_value(handle_, name, &storedType, nullptr, &storedSize) == 0 &&
            storedType == type && storedSize <= size &&
            platform::reg_query_value(handle_, name, &storedType, out, &size) == 0;
  close();
  return ok;
}

bool RegistryKey::readDword(const char16_t *name, std::uint32_t *out) {
  std::uint32_t size = sizeof *out;
  return query(name, platform::kRegDword, out, size);
}

bool RegistryKey::readDword(const char *name, std::uint32_t *out) {
  std::uint32_t size = sizeof *out;
  return query(name, platform::kRegDword, out, size);
}

bool RegistryKey::readString(const char16_t *name, char16_t *out) {
  std::uint32_t size = kRegistryTextUnits * sizeof(char16_t);
  return query(name, platform::kRegSz, out, size) && terminate(out, size / 2, kRegistryTextUnits);
}

bool RegistryKey::readString(const char *name, char *out, int size) {
  if (size <= 0)
    return false;
  auto bytes = static_cast<std::uint32_t>(size);
  return query(name, platform::kRegSz, out, bytes) && terminate(out, bytes, static_cast<std::size_t>(size));
}

std::vector<std::string> RegistryKey::readPlsList() {
  std::vector<std::string> items;
  if (!open())
    return items;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::string data;
  if (platform::reg_query_value(handle_, "GlobalPLS", &type, nullptr, &size) == 0) {
    data.resize(size);
    if (platform::reg_query_value(handle_, "GlobalPLS", &type, data.data(), &size) != 0)
      type = platform::kRegNone;
    data.resize(size);
  }
  close();
  if (type == platform::kRegSz)
    return splitList(std::string_view(data.c_str()));
  if (type != platform::kRegMultiSz)
    return items;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = data.find('\0', at);
    if (end == std::string::npos)
      end = data.size();
    if (end > at)
      items.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isBlank(text[at]))
      ++at;
    std::size_t end = text.find(';', at);
    if (end == std::string_view::npos)
      end = text.size();
    std::size_t last = end;
    while (last > at && isBlank(text[last - 1]))
      --last;
    if (last > at)
      items.emplace_back(text.substr(at, last - at));
    at = end + 1;
  }
  return items;
}
