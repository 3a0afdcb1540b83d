// tavro-rundll: runs an entry point of a library the way setup programs
// expect of a library host: "tavro-rundll LIBRARY,ENTRY arguments...".
// LIBRARY is an absolute path; run by root, only a library that the
// trusted-code helper accepts below the install root (root runs no code
// another user could have placed or changed). ENTRY is called as
// void ENTRY(void *window, void *instance, const char *arguments, int show)
// with the arguments joined by blanks. The entry reads the process's
// command line itself when it needs its options. "--help" or "-h" prints
// the usage. Exit status 0 when the entry was called (or the usage asked
// for), 1 when it could not be, 2 for an option in place of LIBRARY,ENTRY.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tavro/platform/library.h"
#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/platform/trusted.h"

namespace {

using EntryPoint = void (*)(void *window, void *instance, const char *arguments, int show);

// The show flag a host passes when it has nothing of its own to say.
constexpr int kShowDefault = 10;

constexpr char kUsage[] = "usage: tavro-rundll LIBRARY,ENTRY [arguments...]\n";

int help() {
  std::fputs(kUsage, stdout);
  std::fputs("\n"
             "Loads LIBRARY (an absolute path; run as root, only a library below the install root\n"
             "that root alone can change) and calls its entry point ENTRY as\n"
             "  void ENTRY(void *window, void *instance, const char *arguments, int show)\n"
             "with the arguments joined by blanks (those holding a blank, or empty, in double\n"
             "quotes) and show 10.\n"
             "\n"
             "Exit status: 0 when the entry was called, 1 when it could not be, 2 for a wrong option.\n",
             stdout);
  return 0;
}

int fail(const std::string &message) {
  std::fprintf(stderr, "tavro-rundll: %s\n", platform::escape_controls(message).c_str());
  return 1;
}

// The command tail: the arguments after LIBRARY,ENTRY, joined by blanks,
// each holding a blank or empty in double quotes.
std::string commandTail(int argc, char **argv) {
  std::string tail;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!tail.empty())
      tail += ' ';
    bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    if (quote)
      tail += '"';
    tail += arg;
    if (quote)
      tail += '"';
  }
  return tail;
}

int run(int argc, char **argv) {
  if (argc < 2)
    return fail("usage: tavro-rundll LIBRARY,ENTRY [arguments...]");
  std::string target = argv[1];
  if (target == "--help" || target == "-h")
    return help();
  if (target.size() > 1 && target[0] == '-') {
    std::fprintf(stderr, "tavro-rundll: unknown option %s\n%s", platform::escape_controls(target).c_str(),
                 kUsage);
    return 2;
  }
  std::size_t comma = target.rfind(',');
  if (comma == std::string::npos || comma == 0 || comma + 1 == target.size())
    return fail("\"" + target + "\" is not of the form LIBRARY,ENTRY");
  std::string path = target.substr(0, comma);
  std::string entry = target.substr(comma + 1);
  if (path.front() != '/')
    return fail("the library path \"" + path + "\" is not absolute");

  platform::Library *library = nullptr;
  if (::geteuid() == 0) {
    platform::TrustFailure refused;
    library = platform::trusted_library_load(platform::install_root(), path, &refused);
    if (library == nullptr)
      return fail("cannot load " + path + ": " + refused.message);
  } else {
    library = platform::library_load(path.c_str());
    if (library == nullptr)
      return fail("cannot load " + path + ": " + platform::library_error_text());
  }
  auto call = reinterpret_cast<EntryPoint>(platform::library_symbol(library, entry.c_str()));
  if (call == nullptr) {
    platform::library_free(library);
    return fail(path + " has no entry point " + entry);
  }
  std::string tail = commandTail(argc, argv);
  call(nullptr, library, tail.c_str(), kShowDefault);
  platform::library_free(library);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_program("tavro-rundll");
  return platform::finish_program(run(argc, argv));
}
