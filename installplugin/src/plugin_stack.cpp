// The string stack's routines and the integer reader.
#include "plugin_stack.h"

#include <algorithm>
#include <charconv>

#include "tavro/platform/heap.h"
#include "tavro/platform/numbers.h"

namespace procaid {
namespace {

using platform::PluginStackEntry;

// The current call's arguments.
struct Call {
  // The host's entry size in characters, terminator included; below 1, hasStack treats the call as
  // having no stack at all.
  int stringSize = 0;
  char16_t *variables = nullptr;
  PluginStackEntry **stacktop = nullptr;
};

// Module-wide and overwritten by each beginCall, so an export must call beginCall before it pops
// or pushes, or it works on the previous call's stack.
Call g_call;

bool hasStack() { return g_call.stacktop != nullptr && g_call.stringSize >= 1; }

// The top entry unlinked, or null.
PluginStackEntry *unlinkTop() {
  return hasStack() ? platform::plugin_stack_unlink(g_call.stacktop) : nullptr;
}

} // namespace

void beginCall(int stringSize, char16_t *variables, PluginStackEntry **stacktop) {
  g_call = {stringSize, variables, stacktop};
}

void pushString(std::u16string_view text) {
  if (hasStack())
    platform::plugin_stack_push(g_call.stacktop, g_call.stringSize, text);
}

void pushInt(int value) {
  char digits[16];
  // Sixteen characters hold any int, since the longest, -2147483648, has 11.
  char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  pushString(std::u16string(digits, end));
}

bool popString(std::u16string &argument, std::size_t capacity) {
  argument.clear();
  PluginStackEntry *top = unlinkTop();
  if (top == nullptr)
    return true;
  std::u16string_view text = platform::plugin_stack_text(top, g_call.stringSize);
  // The terminator takes one unit, so with capacity 1024 a 1023-character text fits and a
  // 1024-character one fails, uncut and still freed.
  bool fits = text.size() < capacity;
  if (fits)
    argument.assign(text);
  platform::heap_free(top);
  return fits;
}

int popInt() {
  PluginStackEntry *top = unlinkTop();
  if (top == nullptr)
    return 0;
  // Bounded by both the entry size and popInt's 128-unit copy; with string size 1024 at most 127
  // characters are read.
  int limit = std::min(g_call.stringSize, static_cast<int>(kIntegerUnits) - 1);
  int value = parseInteger(platform::plugin_stack_text(top, limit));
  platform::heap_free(top);
  return value;
}

int parseInteger(std::u16string_view text) {
  unsigned base = 10;
  std::size_t i = 0;
  bool negative = false;
  if (text.size() >= 2 && text[0] == u'0' && text[1] >= u'0' && text[1] <= u'7') {
    base = 8;
    i = 1;
  } else if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    i = 2;
  } else if (!text.empty() && text[0] == u'-') {
    negative = true;
    i = 1;
  }
  // Unsigned arithmetic wraps round at 32 bits as the installer's does.
  std::uint32_t value = platform::read_digits(text.substr(i), base).wrapped;
  if (negative)
    value = 0u - value;
  return static_cast<int>(value);
}

} // namespace procaid
