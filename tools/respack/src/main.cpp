// tavro-respack: packs a manifest into one of the manager's resource
// libraries, and fails when its translation dictionary lacks a phrase.
// usage: tavro-respack [--required-keys FILE] [--search FOLDER]... MANIFEST OUTPUT
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/respack/respack.h"
#include "tavro/tools/files.h"

namespace {

constexpr char kUsage[] =
    "usage: tavro-respack [--required-keys FILE] [--search FOLDER]... MANIFEST OUTPUT\n";

// Parses the arguments in order. `--required-keys` and `--search` each consume the next argument.
// Any other word that is not an option is collected as a plain word, and exactly two plain words
// are needed: MANIFEST then OUTPUT. The result is 0 on success or help and 1 on a packing fault;
// for command-line faults it is whatever `command_line_error` returns.
int run(int argc, char **argv) {
  std::string keys;
  std::vector<std::string> searchFolders, words;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A second `--required-keys` replaces the first. Each `--search` appends a folder, and folders
    // are searched in the order given.
    if (arg == "--required-keys" || arg == "--search") {
      if (i + 1 >= argc)
        return platform::command_line_error(arg + " needs a value", kUsage);
      // The value is checked for emptiness before `i` advances, so the message can still name the
      // option.
      if (argv[i + 1][0] == '\0')
        return platform::command_line_error(arg + ": " + platform::kEmptyWord, kUsage);
      if (arg == "--search")
        searchFolders.push_back(argv[++i]);
      else
        keys = argv[++i];
    } else if (platform::is_option(arg)) {
      return platform::command_line_error("unknown option " + arg, kUsage);
    } else if (arg.empty()) {
      return platform::command_line_error(platform::kEmptyWord, kUsage);
    } else {
      words.push_back(arg);
    }
  }
  // Too many words is checked before too few, so three words report the third one, e.g. "does not
  // take a further word: extra".
  if (words.size() > 2)
    return platform::command_line_error("does not take a further word: " + words[2], kUsage);
  if (words.size() < 2)
    return platform::command_line_error("a word is missing", kUsage);
  try {
    // Without a key list the required set is empty, and the dictionary check then only compares
    // the phrases the dictionary itself names across its languages.
    std::set<std::u16string> required =
        keys.empty() ? std::set<std::u16string>() : respack::readKeyList(keys);
    // `packManifest` finishes before `write_file` runs, so a fault in a manifest, dictionary,
    // template or page throws before OUTPUT is touched.
    tools::write_file(words[1], respack::packManifest(words[0], required, searchFolders));
  } catch (const std::runtime_error &e) {
    // The message goes through `escape_controls` before it is printed to stderr.
    std::fprintf(stderr, "tavro-respack: %s\n", platform::escape_controls(e.what()).c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("tavro-respack");
  return platform::finish_program(run(argc, argv));
}
