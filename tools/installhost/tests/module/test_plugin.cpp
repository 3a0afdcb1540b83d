// A plug-in for the installer host's tests: "Join" pops two texts and pushes
// them joined by "+"; "Describe" prints the call's string size and stack to
// standard output and, with a stack, pushes a text with a tab and a line
// break.
#include <cstdio>
#include <string>

#include "tavro/platform/heap.h"
#include "tavro/platform/installer_host.h"

using platform::PluginStackEntry;

namespace {

std::u16string pop(int size, PluginStackEntry **top) {
  PluginStackEntry *entry = platform::plugin_stack_unlink(top);
  if (entry == nullptr)
    return {};
  std::u16string text(platform::plugin_stack_text(entry, size));
  platform::heap_free(entry);
  return text;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void Join(void *, int size, char16_t *,
                                                            PluginStackEntry **top, void *) {
  std::u16string first = pop(size, top);
  std::u16string second = pop(size, top);
  platform::plugin_stack_push(top, size, first + u"+" + second);
}

extern "C" __attribute__((visibility("default"))) void Describe(void *, int size, char16_t *,
                                                                PluginStackEntry **top, void *) {
  std::printf("size %d, %s\n", size,
              top == nullptr    ? "no stack"
              : *top == nullptr ? "empty stack"
                                : "entries");
  std::fflush(stdout);
  if (top != nullptr)
    platform::plugin_stack_push(top, size, u"tab\there\nnext");
}
