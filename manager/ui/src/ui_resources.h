// The menu and dialog templates of the process's resource library, checked
// before use; a missing or damaged one is reported to the user once per
// attempt and nothing is made from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tavro/common/ui_templates.h"

namespace manager {

// The template; null (reported) when the library lacks it or it is damaged.
std::shared_ptr<const MenuTemplate> loadMenuTemplate(std::uint32_t id);
std::shared_ptr<const DialogTemplate> loadDialogTemplate(std::uint32_t id);

// Tells the user what is wrong with the resource library (an error
// message).
void reportResourceFault(const std::u16string &text);

} // namespace manager
