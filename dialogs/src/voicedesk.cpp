// The exports of libvoicedesk.so: the dialog, the library's texts and two
// entry points that do nothing. The library's compiled-in resources
// register when it loads and unregister when it unloads.
#include <dlfcn.h>

#include <cstdint>
#include <type_traits>

#include "hosting.h"
#include "tavro/sapi/dialog_entry.h"

#define VOICEDESK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The module handle: the library's base address while it is loaded.
const void *g_module = nullptr;

__attribute__((constructor)) void attach() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void *>(&attach), &info) != 0)
    g_module = info.dli_fbase;
}

__attribute__((destructor)) void detach() { g_module = nullptr; }

} // namespace

VOICEDESK_EXPORT int ShowSapiDialog(void *parent, std::uint32_t language, std::int32_t page,
                                    const char *version, SdkApi *api, VoiceSettings *settings) {
  try {
    return showSapiDialog(parent, language, page, version, api, settings);
  } catch (...) {
    // Nothing crosses back into the host.
    return 0;
  }
}

VOICEDESK_EXPORT int LoadLocalizedString(std::uint32_t language, std::uint32_t id, char *buffer, int size) {
  if (g_module == nullptr)
    return 0;
  return loadLocalizedString(language, id, buffer, size);
}

VOICEDESK_EXPORT void InitSapiDialog() {}

VOICEDESK_EXPORT void DestroySapiDialog() {}

// The engine binds the two with these types.
static_assert(std::is_same_v<decltype(&ShowSapiDialog), ShowSapiDialogFn>);
static_assert(std::is_same_v<decltype(&LoadLocalizedString), LoadLocalizedStringFn>);
