// A string stack as the installer host makes it, for calling the plug-in's
// exports and stack routines in the test program.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tavro/platform/heap.h"
#include "tavro/platform/installer_host.h"
#include "tavro/platform/text.h"

namespace procaidtest {

using platform::PluginStackEntry;

class TestStack {
public:
  explicit TestStack(int stringSize = 1024) : size_(stringSize) {}
  ~TestStack() { take(); }
  TestStack(const TestStack &) = delete;
  TestStack &operator=(const TestStack &) = delete;

  int size() const { return size_; }
  PluginStackEntry **top() { return &top_; }

  // Pushes an entry of the string size holding the UTF-8 text, cut and
  // terminated as the installer does.
  TestStack &push(const std::string &text) {
    platform::plugin_stack_push(&top_, size_, platform::utf8_to_utf16(text));
    return *this;
  }
  // Pushes an entry whose string size units are the given units followed by
  // zeros; units as long as the string size leave it unterminated.
  TestStack &pushUnits(const std::u16string &units) {
    auto *e =
        static_cast<PluginStackEntry *>(platform::heap_alloc(platform::plugin_stack_entry_bytes(size_)));
    std::copy(units.begin(), units.begin() + std::min<std::size_t>(units.size(), size_), e->text());
    e->next = top_;
    top_ = e;
    return *this;
  }

  // Every entry's text (read within the string size), top first, as UTF-8;
  // the entries are freed.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    while (PluginStackEntry *e = platform::plugin_stack_unlink(&top_)) {
      out.push_back(platform::utf16_to_utf8(platform::plugin_stack_text(e, size_)));
      platform::heap_free(e);
    }
    return out;
  }

  // Calls an export on this stack.
  std::vector<std::string> call(platform::PluginExportFunction *fn) {
    fn(nullptr, size_, nullptr, &top_, nullptr);
    return take();
  }

private:
  int size_;
  PluginStackEntry *top_ = nullptr;
};

using Texts = std::vector<std::string>;

} // namespace procaidtest
