// The installer host's plug-in interface: a plug-in export takes its
// arguments from the host's string stack and leaves its results there. The
// stack is a singly linked list of entries on the process heap (heap.h), each
// holding one zero-terminated UTF-16 text of at most the call's string size
// units; whoever pops an entry frees it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "tavro/platform/heap.h"

namespace platform {

// One stack entry: the next entry (toward the bottom; null at the bottom),
// then the text's string size units at kPluginStackTextOffset.
struct PluginStackEntry {
  PluginStackEntry *next;

  char16_t *text();
  const char16_t *text() const;
};

inline constexpr std::size_t kPluginStackTextOffset = 8;
static_assert(sizeof(PluginStackEntry *) <= kPluginStackTextOffset);

inline char16_t *PluginStackEntry::text() {
  return reinterpret_cast<char16_t *>(reinterpret_cast<unsigned char *>(this) + kPluginStackTextOffset);
}

inline const char16_t *PluginStackEntry::text() const {
  return reinterpret_cast<const char16_t *>(reinterpret_cast<const unsigned char *>(this) +
                                            kPluginStackTextOffset);
}

// The bytes to allocate (heap_alloc, zero-filled) for one entry of a call
// with that string size (at least 1).
inline constexpr std::size_t plugin_stack_entry_bytes(int string_size) {
  return static_cast<std::size_t>(string_size) * sizeof(char16_t) + kPluginStackTextOffset;
}

// Pushes a new entry holding the text cut to string_size - 1 units and
// terminated (an entry without text units for a string size below 1);
// false when memory runs out.
inline bool plugin_stack_push(PluginStackEntry **top, int string_size, std::u16string_view text) {
  auto *entry =
      static_cast<PluginStackEntry *>(heap_alloc(plugin_stack_entry_bytes(std::max(string_size, 0))));
  if (entry == nullptr)
    return false;
  // The block is zero-filled: the terminator is there already.
  text = text.substr(0, string_size < 1 ? 0 : static_cast<std::size_t>(string_size) - 1);
  std::copy(text.begin(), text.end(), entry->text());
  entry->next = *top;
  *top = entry;
  return true;
}

// The top entry, unlinked: the caller frees it with heap_free. Null for an
// empty stack.
inline PluginStackEntry *plugin_stack_unlink(PluginStackEntry **top) {
  PluginStackEntry *entry = *top;
  if (entry != nullptr)
    *top = entry->next;
  return entry;
}

// An entry's text up to its terminator, never reading past limit units (the
// string size, or less).
inline std::u16string_view plugin_stack_text(const PluginStackEntry *entry, int limit) {
  const char16_t *text = entry->text();
  return std::u16string_view(text, std::find(text, text + std::max(limit, 0), u'\0') - text);
}

// An export: the host's window (not used by our plug-ins), the string size,
// the host's variables (string size units each), a pointer to the stack's
// top pointer (null: the call has no stack) and the host's extra parameters.
using PluginExportFunction = void(void *window, int string_size, char16_t *variables,
                                  PluginStackEntry **stacktop, void *extra);
using PluginExport = PluginExportFunction *;

} // namespace platform
