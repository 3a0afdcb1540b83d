// tavro-respack: packs a manifest into one of the manager's resource
// libraries, and fails when its translation dictionary lacks a phrase.
// usage: tavro-respack [--required-keys FILE] [--search FOLDER]... MANIFEST OUTPUT
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tavro/platform/file.h"
#include "tavro/platform/process.h"
#include "tavro/respack/respack.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tavro-respack [--required-keys FILE] [--search FOLDER]... MANIFEST OUTPUT\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  platform::ignore_file_size_signal();
  std::string keys, manifest, output;
  std::vector<std::string> searchFolders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--required-keys") == 0 && i + 1 < argc)
      keys = argv[++i];
    else if (std::strcmp(argv[i], "--search") == 0 && i + 1 < argc)
      searchFolders.push_back(argv[++i]);
    else if (manifest.empty())
      manifest = argv[i];
    else if (output.empty())
      output = argv[i];
    else
      return usage();
  }
  if (manifest.empty() || output.empty())
    return usage();
  try {
    std::set<std::u16string> required =
        keys.empty() ? std::set<std::u16string>() : respack::readKeyList(keys);
    std::string bytes = respack::packManifest(manifest, required, searchFolders);
    if (!platform::file_replace_contents(output.c_str(), bytes.data(), bytes.size())) {
      std::fprintf(stderr, "tavro-respack: cannot write %s\n", output.c_str());
      return 1;
    }
  } catch (const respack::Error &e) {
    std::fprintf(stderr, "tavro-respack: %s\n", e.what());
    return 1;
  }
  return 0;
}
