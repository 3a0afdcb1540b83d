// tavro-voicekeys: makes the voice-data key pair and packs containers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tavro/platform/process.h"
#include "tavro/tools/files.h"
#include "tavro/voicekeys/voicepack.h"

namespace {

int usage() {
  std::fputs("usage: tavro-voicekeys genkey PRIVATE.pem\n"
             "       tavro-voicekeys pubkey KEY.pem OUT.pem\n"
             "       tavro-voicekeys pubsrc KEY.pem OUT.cpp\n"
             "       tavro-voicekeys pack PRIVATE.pem OUT.dat NAME=FILE...\n",
             stderr);
  return 2;
}

int run(int argc, char **argv) {
  std::string verb = argv[1];
  if (verb == "genkey" && argc == 3) {
    voicekeys::generate_key(argv[2]);
    return 0;
  }
  if (verb == "pubkey" && argc == 4) {
    voicekeys::write_public_pem(argv[2], argv[3]);
    return 0;
  }
  if (verb == "pubsrc" && argc == 4) {
    voicekeys::write_public_source(argv[2], argv[3]);
    return 0;
  }
  if (verb == "pack" && argc >= 5) {
    std::vector<voicekeys::Section> sections;
    for (int i = 4; i < argc; ++i) {
      const char *eq = std::strchr(argv[i], '=');
      if (eq == nullptr)
        return usage();
      sections.push_back(
          {std::string(argv[i], static_cast<std::size_t>(eq - argv[i])), tools::read_file(eq + 1)});
    }
    tools::write_file(argv[3], voicekeys::pack_body(argv[2], voicekeys::build_body(sections)));
    return 0;
  }
  return usage();
}

} // namespace

int main(int argc, char **argv) {
  platform::ignore_file_size_signal();
  if (argc < 2)
    return usage();
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-voicekeys: %s\n", e.what());
    return 1;
  }
}
