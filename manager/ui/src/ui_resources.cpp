// Templates from the process's resource library.
#include "ui_resources.h"

#include "tavro/app/application_services.h"
#include "tavro/app/prompts.h"
#include "tavro/common/resource_library.h"
#include "tavro/platform/text.h"

namespace manager {
namespace {

// Gives the decimal digits of n as UTF-16, for the fault texts.
std::u16string number(std::uint32_t n) { return platform::utf8_to_utf16(std::to_string(n)); }

// The template's bytes in the process's resource instance; false
// (reported) when it has none.
bool findTemplate(std::uint32_t type, std::uint32_t id, const char16_t *what, MemoryView &bytes) {
  // A null resource instance is reported in the same way as a missing template.
  ModuleHandle module = resourceInstance();
  if (module != nullptr && module->find(ResourceId(type), ResourceId(id), bytes))
    return true;
  reportResourceFault(u"The resource library has no " + std::u16string(what) + u" " + number(id) + u".");
  return false;
}

// Passes a parsed template through unchanged. A null one is reported with its kind, id and the
// parser's reason, for example "The resource library's menu 5 cannot be used: …", and is still
// returned null.
template <typename Template>
std::shared_ptr<const Template> checked(std::shared_ptr<const Template> t, const char16_t *what,
                                        std::uint32_t id, const std::string &reason) {
  if (!t)
    reportResourceFault(u"The resource library's " + std::u16string(what) + u" " + number(id) +
                        u" cannot be used: " + platform::utf8_to_utf16(reason) + u".");
  return t;
}

} // namespace

// Shown as an error prompt whose title is the translated application name.
void reportResourceFault(const std::u16string &text) {
  prompter().showMessage(translate(u"Common.TavroPilothub", u""), text, PromptIcon::Error);
}

std::shared_ptr<const MenuTemplate> loadMenuTemplate(std::uint32_t id) {
  MemoryView bytes;
  // findTemplate has already reported a template that was not found, so nothing is parsed.
  if (!findTemplate(kMenuResourceType, id, u"menu", bytes))
    return nullptr;
  std::string reason;
  // The reader's reason text appears to the user only when parsing gives null.
  return checked(readMenuTemplate(bytes, &reason), u"menu", id, reason);
}

std::shared_ptr<const DialogTemplate> loadDialogTemplate(std::uint32_t id) {
  MemoryView bytes;
  if (!findTemplate(kDialogResourceType, id, u"dialog", bytes))
    return nullptr;
  std::string reason;
  return checked(readDialogTemplate(bytes, &reason), u"dialog", id, reason);
}

} // namespace manager
