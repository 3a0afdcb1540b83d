// The component layer: GUID text, task memory, the object base and class
// factory, and creation by class id through the registry.
#include "tavro/platform/com.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>

#include "tavro/platform/eventlog.h"
#include "tavro/platform/heap.h"
#include "tavro/platform/library.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/platform/trusted.h"

namespace platform {
namespace {

constexpr std::size_t kGuidTextLength = 38;
// Where the dashes stand in the registry form.
constexpr int kDashes[] = {9, 14, 19, 24};

// A GUID from its 16 bytes in text order (Data1 to Data3 big-endian).
GUID guid_from_bytes(const std::uint8_t b[16]) {
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
            static_cast<std::uint32_t>(b[2]) << 8 | b[3];
  g.Data2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
  g.Data3 = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i)
    g.Data4[i] = b[8 + i];
  return g;
}

template <class Char> bool parse_guid(std::basic_string_view<Char> text, GUID &out) {
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}')
    return false;
  std::uint8_t bytes[16] = {};
  int n = 0;
  for (std::size_t i = 1; i + 1 < text.size();) {
    if (std::find(std::begin(kDashes), std::end(kDashes), static_cast<int>(i)) != std::end(kDashes)) {
      if (text[i] != '-')
        return false;
      ++i;
      continue;
    }
    DigitRun byte = read_digits(text.substr(i, 2), 16);
    if (byte.count < 2)
      return false;
    bytes[n++] = static_cast<std::uint8_t>(byte.wrapped);
    i += 2;
  }
  out = guid_from_bytes(bytes);
  return true;
}

// Modules loaded for creation by class id: kept loaded for the process's
// life, one reference each.
std::mutex g_modules_lock;
std::set<Library *> *g_modules = nullptr; // never freed

// The event a refused class library is reported under.
constexpr char kEventSource[] = "tavro-com";
constexpr std::uint32_t kEventClassLibraryRefused = 1;

void report_refused(const GUID &clsid, const TrustFailure &failure) {
  try {
    EventSource *source = event_source_register(kEventSource);
    std::string what = "the class library of " + guid_to_string(clsid) + " is not loaded";
    const char *strings[] = {what.c_str(), failure.message.c_str()};
    event_report(source, kEventlogErrorType, 0, kEventClassLibraryRefused, strings, 2);
    event_source_deregister(source);
  } catch (...) {
    // A report that cannot be made changes nothing for the caller.
  }
}

// Loads the class library at path. Root loads only a library the trusted-code
// helper accepts below the install root, so that no file another user
// controls, and no root file outside the installation, runs as root; a
// refusal is reported with the file and the reason. The library stays
// loaded; null when it does not load.
Library *load_module(const GUID &clsid, const std::string &path) {
  Library *lib = nullptr;
  if (::geteuid() == 0) {
    TrustFailure failure;
    lib = trusted_library_load(install_root(), path, &failure);
    if (lib == nullptr) {
      report_refused(clsid, failure);
      return nullptr;
    }
  } else {
    lib = library_load(path.c_str());
    if (lib == nullptr)
      return nullptr;
  }
  // The loader hands back the same library for the same file: one reference
  // is kept, the others are given back.
  std::lock_guard<std::mutex> g(g_modules_lock);
  if (g_modules == nullptr)
    g_modules = new std::set<Library *>;
  if (!g_modules->insert(lib).second)
    library_free(lib);
  return lib;
}

// The module path of a class: the REG_SZ default value of its
// InprocServer32 key; empty when missing.
std::string server_path(const GUID &clsid) {
  RegKey *key = nullptr;
  std::string sub = "CLSID\\" + guid_to_string(clsid) + "\\InprocServer32";
  if (reg_open_key(kHkeyClassesRoot, sub.c_str(), kKeyRead, &key) != 0)
    return {};
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::string path;
  if (reg_query_value(key, "", &type, nullptr, &size) == 0 && type == kRegSz && size > 0) {
    path.resize(size);
    if (reg_query_value(key, "", &type, path.data(), &size) != 0 || type != kRegSz)
      size = 0;
    path.resize(size);
    path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
  }
  reg_close_key(key);
  return path;
}

} // namespace

bool guid_from_string(std::string_view text, GUID &out) noexcept { return parse_guid(text, out); }
bool guid_from_string(std::u16string_view text, GUID &out) noexcept { return parse_guid(text, out); }

std::string guid_to_string(const GUID &g) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::uint8_t bytes[16] = {
      static_cast<std::uint8_t>(g.Data1 >> 24), static_cast<std::uint8_t>(g.Data1 >> 16),
      static_cast<std::uint8_t>(g.Data1 >> 8),  static_cast<std::uint8_t>(g.Data1),
      static_cast<std::uint8_t>(g.Data2 >> 8),  static_cast<std::uint8_t>(g.Data2),
      static_cast<std::uint8_t>(g.Data3 >> 8),  static_cast<std::uint8_t>(g.Data3),
  };
  for (int i = 0; i < 8; ++i)
    bytes[8 + i] = g.Data4[i];
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    for (int dash : kDashes)
      if (static_cast<int>(out.size()) == dash)
        out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  out.push_back('}');
  return out;
}

std::u16string guid_to_u16string(const GUID &guid) { return utf8_to_utf16(guid_to_string(guid)); }

HRESULT guid_generate(GUID &out) noexcept {
  std::uint8_t b[16];
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b))
    return E_FAIL;
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
  out = guid_from_bytes(b);
  return S_OK;
}

void *CoTaskMemAlloc(std::size_t size) noexcept { return heap_alloc(size); }
void CoTaskMemFree(void *block) noexcept { heap_free(block); }

ComObjectRoot::ComObjectRoot(ComModule &module, IUnknown *outer) noexcept
    : inner_(*this), outer_(outer != nullptr ? outer : &inner_), module_(module) {
  module_.lock();
}

ComObjectRoot::~ComObjectRoot() { module_.unlock(); }

HRESULT ComObjectRoot::Inner::QueryInterface(const GUID &iid, void **out) {
  if (out == nullptr)
    return E_POINTER;
  void *p = iid == IID_IUnknown ? static_cast<IUnknown *>(this) : owner_.interface_for(iid);
  *out = p;
  if (p == nullptr)
    return E_NOINTERFACE;
  // Every interface of the object counts on the controlling unknown.
  if (iid == IID_IUnknown)
    AddRef();
  else
    owner_.outer_->AddRef();
  return S_OK;
}

std::uint32_t ComObjectRoot::Inner::AddRef() { return owner_.refs_.fetch_add(1) + 1; }

std::uint32_t ComObjectRoot::Inner::Release() {
  std::uint32_t left = owner_.refs_.fetch_sub(1) - 1;
  if (left == 0)
    delete &owner_;
  return left;
}

HRESULT ComClassFactory::QueryInterface(const GUID &iid, void **out) {
  if (out == nullptr)
    return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IClassFactory) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = static_cast<IClassFactory *>(this);
  AddRef();
  return S_OK;
}

// The factory lives as long as its module: the count is kept for callers
// that look at it, never to free the object.
std::uint32_t ComClassFactory::AddRef() { return refs_.fetch_add(1) + 1; }
std::uint32_t ComClassFactory::Release() { return refs_.fetch_sub(1) - 1; }

HRESULT ComClassFactory::CreateInstance(IUnknown *outer, const GUID &iid, void **out) {
  return com_guard([&] { return create_(module_, outer, iid, out); });
}

HRESULT ComClassFactory::LockServer(std::int32_t lock) {
  if (lock != 0)
    module_.lock();
  else
    module_.unlock();
  return S_OK;
}

HRESULT com_get_class_object(const GUID &clsid, const GUID &iid, void **out) noexcept {
  if (out == nullptr)
    return E_POINTER;
  *out = nullptr;
  return com_guard([&]() -> HRESULT {
    std::string path = server_path(clsid);
    // Only an absolute path names the module: a relative one would depend
    // on the working folder of whichever process asks.
    if (path.empty() || path[0] != '/')
      return REGDB_E_CLASSNOTREG;
    Library *lib = load_module(clsid, path);
    auto get = lib != nullptr
                   ? reinterpret_cast<DllGetClassObjectFn>(library_symbol(lib, "DllGetClassObject"))
                   : nullptr;
    if (get == nullptr)
      return REGDB_E_CLASSNOTREG;
    return get(clsid, iid, out);
  });
}

HRESULT com_create_instance(const GUID &clsid, IUnknown *outer, const GUID &iid, void **out) noexcept {
  if (out == nullptr)
    return E_POINTER;
  *out = nullptr;
  if (outer != nullptr && iid != IID_IUnknown)
    return CLASS_E_NOAGGREGATION;
  ComRef<IClassFactory> factory;
  HRESULT hr = com_get_class_object(clsid, IID_IClassFactory, factory.put_void());
  if (FAILED(hr))
    return hr;
  return com_guard([&] { return factory->CreateInstance(outer, iid, out); });
}

} // namespace platform
