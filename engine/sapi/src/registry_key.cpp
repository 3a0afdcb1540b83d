// RegistryKey: reads that open the key, check the value's type and size,
// read it and close the key again; writes that open the key, set one value
// and close it; list values and their splitting.
#include "tavro/sapi/registry_key.h"

#include <cstring>

#include "tavro/platform/com.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"

namespace {

// A text read without its terminator is ended after its last unit; one that
// fills the whole buffer must bring its own.
template <class Char> bool terminate(Char *out, std::size_t units, std::size_t capacity) {
  // A zero already among the units read ends the text where it is; otherwise one is added after
  // them when room is left. A 5-unit value without terminator gets out[5] = 0, while one filling
  // all capacity units without a zero fails.
  for (std::size_t i = 0; i < units; ++i)
    if (out[i] == 0)
      return true;
  if (units >= capacity)
    return false;
  out[units] = 0;
  return true;
}

// These are the six characters isspace accepts in the C locale.
template <class Char> bool isBlank(Char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A class id's text fits 80 bytes as UTF-16 with its terminator.
constexpr std::uint32_t kClsidTextBytes = 80;

// Items are cut at ';', trimmed of blanks at both ends, and empty ones dropped: " a ; ;b;" gives
// "a" and "b".
template <class Char> std::vector<std::basic_string<Char>> split(std::basic_string_view<Char> text) {
  std::vector<std::basic_string<Char>> items;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isBlank(text[at]))
      ++at;
    std::size_t end = text.find(Char(';'), at);
    if (end == std::basic_string_view<Char>::npos)
      end = text.size();
    std::size_t last = end;
    while (last > at && isBlank(text[last - 1]))
      --last;
    if (last > at)
      items.emplace_back(text.substr(at, last - at));
    // After the last item, end is the size, so at passes it and the loop stops; a trailing ';'
    // leaves no empty item.
    at = end + 1;
  }
  return items;
}

} // namespace

RegistryKey::~RegistryKey() { close(); }

// This only records where and how to open; a handle already open keeps being used by open() until
// close() runs.
void RegistryKey::assign(const std::string &path, std::uint32_t access, bool perUser) {
  path_ = path;
  access_ = access;
  perUser_ = perUser ? 1 : 0;
}

// A null path keeps the previous one; the hive follows perUserRegistryMode as it is at this call.
void RegistryKey::init(const char *path, std::uint32_t access) {
  if (path != nullptr)
    path_ = path;
  access_ = access;
  perUser_ = perUserRegistryMode.load() != 0 ? 1 : 0;
}

// Opening a key that is already open does nothing more; reg_open_key returning 0 counts as
// success.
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
  // The first query only fetches type and size. The data is read only when the type matches and
  // the stored size fits, so a REG_SZ under a dword name, or an 8-byte value for a 4-byte buffer,
  // fails without copying. A null out fails before any query, and the key is closed even if it was
  // open before the call.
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
  // size comes back in bytes, so size / 2 is the number of units read; out must hold
  // kRegistryTextUnits units.
  return query(name, platform::kRegSz, out, size) && terminate(out, size / 2, kRegistryTextUnits);
}

bool RegistryKey::readString(const char *name, char *out, int size) {
  // size is the buffer's byte count; a zero or negative one fails without touching the registry.
  if (size <= 0)
    return false;
  auto bytes = static_cast<std::uint32_t>(size);
  return query(name, platform::kRegSz, out, bytes) && terminate(out, bytes, static_cast<std::size_t>(size));
}

// A list value: a REG_SZ split at ';', or every non-empty string of a
// REG_MULTI_SZ up to its stored size; anything else is an empty list.
template <class Char> std::vector<std::basic_string<Char>> RegistryKey::readList(const Char *name) {
  if (!open())
    return {};
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::basic_string<Char> data;
  if (platform::reg_query_value(handle_, name, &type, nullptr, &size) == 0) {
    // The buffer is sized in whole units and size is set to match it, so for char16_t a stored 7
    // bytes becomes 3 units and a 6-byte read. After the read, data is cut to what was written.
    data.resize(size / sizeof(Char));
    size = static_cast<std::uint32_t>(data.size() * sizeof(Char));
    // A failed second read becomes an empty list through kRegNone.
    if (platform::reg_query_value(handle_, name, &type, data.data(), &size) != 0)
      type = platform::kRegNone;
    data.resize(size / sizeof(Char));
  }
  close();
  return listValueItems(type, std::basic_string_view<Char>(data));
}

std::vector<std::string> RegistryKey::readPlsList() { return readList("GlobalPLS"); }

std::vector<std::u16string> RegistryKey::readGlobalPlsW() { return readList(u"GlobalPLS"); }

std::vector<std::string> RegistryKey::readStringList(const char *name) { return readList(name); }

bool RegistryKey::readClsid(const char *name, platform::GUID *out) {
  // The text is read as UTF-16 into a zeroed buffer of 40 units, so a narrow name is converted
  // first and a null name reads the empty name.
  char16_t text[kClsidTextBytes / sizeof(char16_t)] = {};
  std::u16string wide = platform::narrow_to_utf16(name != nullptr ? name : "");
  std::uint32_t size = kClsidTextBytes;
  if (out == nullptr || !query(wide.c_str(), platform::kRegSz, text, size) ||
      !terminate(text, size / 2, kClsidTextBytes / 2))
    return false;
  return platform::guid_from_string(std::u16string_view(text), *out);
}

// Opens the key and sets one value; the write's own result counts.
template <class Char>
bool RegistryKey::write(const Char *name, std::uint32_t type, const void *data, std::uint32_t size) {
  if (!open())
    return false;
  bool ok = platform::reg_set_value(handle_, name, type, data, size) == 0;
  close();
  return ok;
}

bool RegistryKey::writeDword(const char16_t *name, std::uint32_t value) {
  return write(name, platform::kRegDword, &value, sizeof value);
}

bool RegistryKey::writeDword(const char *name, std::uint32_t value) {
  return write(name, platform::kRegDword, &value, sizeof value);
}

// The stored size counts the terminator, so "abc" is written as 4 bytes.
bool RegistryKey::writeString(const char *name, const char *text) {
  if (text == nullptr)
    return false;
  return write(name, platform::kRegSz, text, static_cast<std::uint32_t>(std::strlen(text) + 1));
}

bool RegistryKey::writeGlobalPls(const std::vector<std::u16string> &locations) {
  std::u16string block = globalPlsData(locations);
  return write(u"GlobalPLS", platform::kRegMultiSz, block.data(),
               static_cast<std::uint32_t>(block.size() * sizeof(char16_t)));
}

std::vector<std::string> splitList(std::string_view text) { return split(text); }

std::vector<std::u16string> splitList(std::u16string_view text) { return split(text); }

namespace {

template <class Char>
std::vector<std::basic_string<Char>> listItems(std::uint32_t type, std::basic_string_view<Char> data) {
  std::vector<std::basic_string<Char>> items;
  // A REG_SZ is cut at its first zero, then split at ';' as splitList does.
  if (type == platform::kRegSz)
    return split(data.substr(0, data.find(Char(0))));
  if (type != platform::kRegMultiSz)
    return items;
  // Each zero-separated string counts and empty ones are skipped, so u"a\0b\0\0" gives "a" and
  // "b"; any other type gives an empty list.
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = data.find(Char(0), at);
    if (end == std::basic_string_view<Char>::npos)
      end = data.size();
    if (end > at)
      items.emplace_back(data.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

} // namespace

std::vector<std::string> listValueItems(std::uint32_t type, std::string_view data) {
  return listItems(type, data);
}

std::vector<std::u16string> listValueItems(std::uint32_t type, std::u16string_view data) {
  return listItems(type, data);
}

// Each location is followed by a zero, and the block ends with two more: {"x", "y"} gives
// "x\0y\0\0\0", six units, and an empty list gives two zeros.
std::u16string globalPlsData(const std::vector<std::u16string> &locations) {
  std::u16string block;
  for (const std::u16string &location : locations) {
    block += location;
    block += u'\0';
  }
  block.append(2, u'\0');
  return block;
}
