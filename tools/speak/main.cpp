// tavro-say: speaks text into a 16-bit mono WAV file.
//
//   tavro-say [--voice LIBRARY] [--vox FILE] --out FILE [TEXT...]
//
// The voice library defaults to the one this build ships (with its unit
// database beside it); without TEXT the standard input is read. Exit status
// 0, 1 when the voice cannot be loaded or gives no audio, 2 for wrong
// arguments.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "speak.h"

namespace {

int usage() {
  std::fputs("usage: tavro-say [--voice LIBRARY] [--vox FILE] --out FILE [TEXT...]\n", stderr);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
#ifdef TAVRO_SHIPPED_VOICE
  std::string library = TAVRO_SHIPPED_VOICE;
#else
  std::string library;
#endif
  std::string vox;
  std::string out;
  std::string text;
  bool have_text = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--voice" || a == "--vox" || a == "--out") {
      if (i + 1 >= argc)
        return usage();
      (a == "--voice" ? library : a == "--vox" ? vox : out) = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      text += (have_text ? " " : "") + a;
      have_text = true;
    }
  }
  if (out.empty() || library.empty())
    return usage();
  if (!have_text)
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  try {
    speak::Voice v(library, vox);
    voicebuild::write_wav(out, v.say(text));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tavro-say: %s\n", e.what());
    return 1;
  }
  return 0;
}
