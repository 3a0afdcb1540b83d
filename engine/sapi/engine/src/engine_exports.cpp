// The engine library's face towards the component layer: the load and
// unload hooks, the class objects and the four exports with the engine
// class's registration keys.
#include "tavro/sapi_engine/engine_exports.h"

#include <string>

#include "dialogs_library.h"
#include "tavro/platform/library.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/sapi/event_log.h"
#include "tts_engine.h"

using namespace platform;

namespace {

// The versioned program id, its version-independent name and the class display name are written as
// keys below HKCR at registration; the independent name's CurVer subkey points back at the
// versioned one.
constexpr char kProgId[] = "TtsEng.TavroTTSEngine.1";
constexpr char kIndependentProgId[] = "TtsEng.TavroTTSEngine";
constexpr char kClassName[] = "TavroTTSEngine Class";
constexpr char kLibId[] = "{5369886E-CC61-3F91-B9F2-42D97CD0F698}";

// A function-local static, so the module exists on first use from any export whatever the static
// initialisation order; both class objects below are built on this one module, so
// engineCanUnloadNow answers for objects of either kind.
ComModule &engineModule() {
  static ComModule module;
  return module;
}

// One class object for machine-wide voices and one for voices whose class
// key asks for the per-user registry.
ComClassFactory &machineFactory() {
  static ComClassFactory factory(engineModule(), &TavroTTSEngine::create);
  return factory;
}
ComClassFactory &userFactory() {
  static ComClassFactory factory(engineModule(), &TavroTTSEngine::createPerUser);
  return factory;
}

// A class key's text value, when it counts: REG_SZ or REG_EXPAND_SZ, under
// 512 bytes, empty or ending in its terminator.
bool classValue(RegKey *key, const char16_t *name, std::u16string &out) {
  // 256 units is 512 bytes; size goes in as the buffer's byte size and comes back as the value's.
  // Example: "user" with its terminator gives size 10, so buf[4] must be 0 and out gets 4 units.
  char16_t buf[256];
  std::uint32_t type = 0;
  std::uint32_t size = sizeof buf;
  if (reg_query_value(key, name, &type, buf, &size) != 0)
    return false;
  if (type != kRegSz && type != kRegExpandSz)
    return false;
  // A value of zero bytes counts as an empty text rather than a missing one.
  if (size == 0) {
    out.clear();
    return true;
  }
  if (size % 2 != 0 || buf[size / 2 - 1] != 0)
    return false;
  out.assign(buf, size / 2 - 1);
  return true;
}

// The byte count includes the terminator: "Both" is 5 units, so 10 bytes are written.
std::uint32_t setText(RegKey *key, const char *name, const std::string &text) {
  std::u16string wide = utf8_to_utf16(text);
  return reg_set_value(key, utf8_to_utf16(name).c_str(), kRegSz, wide.c_str(),
                       static_cast<std::uint32_t>((wide.size() + 1) * sizeof(char16_t)));
}

// Only the low 16 bits of the error survive, in the form HRESULT_FROM_WIN32 gives; for example,
// error 5 becomes 0x80070005.
HRESULT fromError(std::uint32_t e) {
  return e == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (e & 0xFFFFu));
}

// Creates path below HKCR and sets its default value (when given) and one
// named value (when given).
HRESULT writeKey(const std::string &path, const std::string &def, const char *name = nullptr,
                 const std::string &value = {}) {
  // The key is closed on every path after it opens; an empty default text leaves the default value
  // unset, and the first error reached is the one returned.
  RegKey *key = nullptr;
  std::uint32_t e = reg_create_key(kHkeyClassesRoot, path.c_str(), kKeyAllAccess, &key, nullptr);
  if (e != 0)
    return fromError(e);
  if (!def.empty())
    e = setText(key, "", def);
  if (e == 0 && name != nullptr)
    e = setText(key, name, value);
  reg_close_key(key);
  return fromError(e);
}

std::string classKeyPath() { return "CLSID\\" + guid_to_string(CLSID_TavroTTSEngine); }

} // namespace

void engineLibraryAttach() { getVersionAndGuiLanguage(); }

void engineLibraryDetach() { DialogsLibrary::unloadProcessLibrary(); }

// The requested class key is read even for the engine's own class id, so regmode can switch it to
// the per-user factory; without a readable key only the engine's own id is served, by the
// machine-wide factory.
HRESULT engineGetClassObject(const GUID &clsid, const GUID &iid, void **out) {
  return com_guard([&]() -> HRESULT {
    // Clearing out before any lookup leaves it null on every failure that follows.
    if (out == nullptr)
      return E_POINTER;
    *out = nullptr;
    bool served = clsid == CLSID_TavroTTSEngine;
    bool perUser = false;
    RegKey *key = nullptr;
    if (reg_open_key(kHkeyClassesRoot, ("CLSID\\" + guid_to_string(clsid)).c_str(), kKeyRead, &key) == 0) {
      std::u16string text;
      // Per-user mode belongs to the objects of this class id only.
      perUser = classValue(key, u"regmode", text) && equal_nocase(text, u"user");
      if (classValue(key, u"interface", text) && equal_nocase(text, u"oem"))
        served = true;
      reg_close_key(key);
    }
    if (!served)
      return CLASS_E_CLASSNOTAVAILABLE;
    return (perUser ? userFactory() : machineFactory()).QueryInterface(iid, out);
  });
}

HRESULT engineCanUnloadNow() { return engineModule().can_unload_now(); }

// Each step runs only if all earlier ones succeeded, so a failure leaves the keys already written
// in place.
HRESULT engineRegisterServer() {
  return com_guard([]() -> HRESULT {
    char module[4096];
    if (!library_path_of(reinterpret_cast<const void *>(&engineRegisterServer), module, sizeof module))
      return E_FAIL;
    std::string clsid = guid_to_string(CLSID_TavroTTSEngine);
    HRESULT hr = writeKey(kProgId, kClassName);
    if (SUCCEEDED(hr))
      hr = writeKey(std::string(kProgId) + "\\CLSID", clsid);
    if (SUCCEEDED(hr))
      hr = writeKey(kIndependentProgId, kClassName);
    if (SUCCEEDED(hr))
      hr = writeKey(std::string(kIndependentProgId) + "\\CLSID", clsid);
    if (SUCCEEDED(hr))
      hr = writeKey(std::string(kIndependentProgId) + "\\CurVer", kProgId);
    if (SUCCEEDED(hr)) {
      // Deleting the old class tree first drops subkeys from an earlier registration; a tree that
      // is not there (code 2) counts as success.
      std::uint32_t e = reg_delete_tree(kHkeyClassesRoot, classKeyPath().c_str());
      hr = e == 0 || e == 2 ? S_OK : fromError(e);
    }
    if (SUCCEEDED(hr))
      hr = writeKey(classKeyPath(), kClassName);
    if (SUCCEEDED(hr))
      hr = writeKey(classKeyPath() + "\\ProgID", kProgId);
    if (SUCCEEDED(hr))
      hr = writeKey(classKeyPath() + "\\VersionIndependentProgID", kIndependentProgId);
    // InprocServer32's default value is the path found above for the file that holds this
    // function.
    if (SUCCEEDED(hr))
      hr = writeKey(classKeyPath() + "\\InprocServer32", module, "ThreadingModel", "Both");
    if (SUCCEEDED(hr))
      hr = writeKey(classKeyPath() + "\\TypeLib", kLibId);
    return hr;
  });
}

// The three trees are removed in turn; a failure other than 0 or 2 returns at once and leaves the
// later trees untouched.
HRESULT engineUnregisterServer() {
  return com_guard([]() -> HRESULT {
    for (const std::string &path : {std::string(kProgId), std::string(kIndependentProgId), classKeyPath()}) {
      std::uint32_t e = reg_delete_tree(kHkeyClassesRoot, path.c_str());
      if (e != 0 && e != 2)
        return fromError(e);
    }
    return S_OK;
  });
}
