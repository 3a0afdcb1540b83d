// libFuzzer target: a string stack made from bytes, handed to the stack
// routines, the integer reader and the exports that only read.
//
// Input: lines. The first is the string size (decimal, kept within -4 and
// 4096), the second an operation letter ('s' pop and push back strings,
// 'i' pop integers, 'p' read the remaining bytes as an integer, 'R'
// IsProcessRunning, 'P' GetParentProcess, 'K' KeyNameFromHKey, 'V'
// ReadVersionInfo, 'O' IsOS64Bit), followed by 'n' to call without a stack.
// Every further line is an entry, the first on top; a line as long as the
// string size or longer fills its entry without a terminator.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exports.h"
#include "plugin_stack.h"
#include "tavro/platform/heap.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/text.h"

namespace {

using platform::PluginStackEntry;

std::string_view nextLine(std::string_view &rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

void freeStack(PluginStackEntry *top) {
  while (top != nullptr) {
    PluginStackEntry *next = top->next;
    platform::heap_free(top);
    top = next;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char *>(data), size);
  std::int64_t parsed = 0;
  platform::parse_int64(nextLine(rest), parsed);
  int stringSize = static_cast<int>(std::clamp<std::int64_t>(parsed, -4, 4096));
  std::string_view op = nextLine(rest);
  char letter = op.empty() ? 's' : op[0];
  bool noStack = op.size() > 1 && op[1] == 'n';

  if (letter == 'p') {
    procaid::parseInteger(platform::utf8_to_utf16(rest));
    return 0;
  }

  // The entries, bottom first, as the host would link them.
  std::vector<std::u16string> lines;
  while (!rest.empty() && lines.size() < 64)
    lines.push_back(platform::utf8_to_utf16(nextLine(rest)));
  PluginStackEntry *top = nullptr;
  std::size_t units = static_cast<std::size_t>(std::max(stringSize, 0));
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto *e =
        static_cast<PluginStackEntry *>(platform::heap_alloc(units * 2 + platform::kPluginStackTextOffset));
    std::copy_n(it->begin(), std::min(it->size(), units), e->text());
    e->next = top;
    top = e;
  }
  PluginStackEntry **stack = noStack ? nullptr : &top;

  switch (letter) {
  case 's':
  case 'i': {
    procaid::beginCall(stringSize, nullptr, stack);
    for (std::size_t i = 0; i < lines.size() + 1; ++i) {
      if (letter == 'i') {
        procaid::pushInt(procaid::popInt());
        procaid::popInt();
        continue;
      }
      std::u16string text;
      procaid::popString(text, 1 + i * 37 % 300);
      procaid::pushString(text);
      procaid::popString(text, 1024);
    }
    break;
  }
  case 'R':
    IsProcessRunning(nullptr, stringSize, nullptr, stack, nullptr);
    break;
  case 'P':
    GetParentProcess(nullptr, stringSize, nullptr, stack, nullptr);
    break;
  case 'K':
    KeyNameFromHKey(nullptr, stringSize, nullptr, stack, nullptr);
    break;
  case 'V':
    ReadVersionInfo(nullptr, stringSize, nullptr, stack, nullptr);
    break;
  case 'O':
    IsOS64Bit(nullptr, stringSize, nullptr, stack, nullptr);
    break;
  default:
    break;
  }
  freeStack(top);
  return 0;
}
