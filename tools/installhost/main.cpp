// tavro-installhost: calls an export of an installer plug-in as a setup
// program does, and prints the string stack the export leaves.
//   tavro-installhost [--string-size N] [--null-stack] LIBRARY EXPORT [ARG...]
// LIBRARY is an absolute path. The ARGs go on the stack so that the first
// one ends on top, each cut to the string size (default 1024) less one as
// the installer cuts its texts; --null-stack calls the export without a
// stack (and takes no ARGs). After the call every entry is printed, top
// first, one a line, with control characters escaped. Exit status 0 when
// the export was called, 1 when the library or the export cannot be found,
// 2 for a wrong command line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/platform/installer_host.h"
#include "tavro/platform/library.h"
#include "tavro/platform/numbers.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"

namespace {

using platform::PluginStackEntry;

constexpr int kDefaultStringSize = 1024;

const char kUsage[] = "usage: tavro-installhost [--string-size N] [--null-stack] LIBRARY EXPORT [ARG...]\n";

int fail(int status, const std::string &message) {
  std::fprintf(stderr, "tavro-installhost: %s\n", message.c_str());
  return status;
}

// The stack's entries, each of the string size, as the installer makes
// them; the entries left are freed when the stack goes.
class Stack {
public:
  explicit Stack(int stringSize) : size_(stringSize) {}
  ~Stack() {
    while (PluginStackEntry *entry = platform::plugin_stack_unlink(&top_))
      platform::heap_free(entry);
  }
  Stack(const Stack &) = delete;
  Stack &operator=(const Stack &) = delete;

  bool push(std::u16string_view text) { return platform::plugin_stack_push(&top_, size_, text); }
  PluginStackEntry **top() { return &top_; }
  // The top entry's text, popped; false on an empty stack.
  bool pop(std::u16string &text) {
    PluginStackEntry *entry = platform::plugin_stack_unlink(&top_);
    if (entry == nullptr)
      return false;
    text = platform::plugin_stack_text(entry, size_);
    platform::heap_free(entry);
    return true;
  }

private:
  int size_;
  PluginStackEntry *top_ = nullptr;
};

int run(int argc, char **argv) {
  int stringSize = kDefaultStringSize;
  bool nullStack = false;
  int i = 1;
  for (int k = 1; k < argc; ++k) {
    if (std::string_view(argv[k]) == "--help" || std::string_view(argv[k]) == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  for (; i < argc && platform::is_option(argv[i]); ++i) {
    std::string option = argv[i];
    std::int64_t n = 0;
    if (option == "--null-stack") {
      nullStack = true;
    } else if (option == "--string-size") {
      if (i + 1 >= argc || !platform::parse_int64(argv[i + 1], n) || n < INT32_MIN || n > INT32_MAX)
        return platform::command_line_error("--string-size needs a number", kUsage);
      stringSize = static_cast<int>(n);
      ++i;
    } else {
      return platform::command_line_error("unknown option " + option, kUsage);
    }
  }
  if (argc - i < 2)
    return platform::command_line_error("a word is missing", kUsage);
  if (nullStack && argc - i > 2)
    return platform::command_line_error("--null-stack takes no ARG: " + std::string(argv[i + 2]), kUsage);
  std::string path = argv[i];
  std::string name = argv[i + 1];
  if (path.empty() || path.front() != '/')
    return fail(1, "the library path \"" + path + "\" is not absolute");

  Stack stack(stringSize);
  for (int a = argc - 1; a >= i + 2; --a)
    if (!stack.push(platform::utf8_to_utf16(argv[a])))
      return fail(1, "out of memory");

  platform::Library *library = platform::library_load(path.c_str());
  if (library == nullptr)
    return fail(1, "cannot load " + path + ": " + platform::library_error_text());
  auto call = reinterpret_cast<platform::PluginExport>(platform::library_symbol(library, name.c_str()));
  if (call == nullptr) {
    platform::library_free(library);
    return fail(1, path + " has no export " + name);
  }
  std::vector<char16_t> variables(static_cast<std::size_t>(std::max(stringSize, 1)) * 25);
  call(nullptr, stringSize, variables.data(), nullStack ? nullptr : stack.top(), nullptr);
  platform::library_free(library);

  for (std::u16string text; stack.pop(text);)
    std::printf("%s\n", platform::escape_controls(platform::utf16_to_utf8(text)).c_str());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_program("tavro-installhost");
  return platform::finish_program(run(argc, argv));
}
