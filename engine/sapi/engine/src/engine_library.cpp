// The exports of libtavro_sapi5.so and its load and unload hooks.
#include "tavro/sapi_engine/engine_exports.h"

#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

using platform::GUID;
using platform::HRESULT;

namespace {

// A failure while loading must not take the host process down; the
// library then works without its version text.
__attribute__((constructor)) void onLoad() {
  try {
    engineLibraryAttach();
  } catch (...) {
  }
}
__attribute__((destructor)) void onUnload() {
  try {
    engineLibraryDetach();
  } catch (...) {
  }
}

} // namespace

ENGINE_EXPORT HRESULT DllGetClassObject(const GUID &clsid, const GUID &iid, void **out) {
  return engineGetClassObject(clsid, iid, out);
}

ENGINE_EXPORT HRESULT DllCanUnloadNow() { return engineCanUnloadNow(); }

ENGINE_EXPORT HRESULT DllRegisterServer() { return engineRegisterServer(); }

ENGINE_EXPORT HRESULT DllUnregisterServer() { return engineUnregisterServer(); }
