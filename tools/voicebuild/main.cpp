// tavro-voicebuild: the voice build. Until the lexicon stages join it, only
// the recording verbs (see src/record_verbs.h).
#include <cstdio>

#include "record_verbs.h"

int main(int argc, char **argv) {
  if (argc >= 2 && voicebuild::is_record_verb(argv[1]))
    return voicebuild::run_record_verb(argc, argv);
  std::fputs("usage: tavro-voicebuild VERB ...\n", stderr);
  return 2;
}
