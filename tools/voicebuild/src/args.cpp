#include "args.h"

#include "cmudict.h"

namespace voicebuild {

Args parse_args(int argc, char **argv) {
  Args a;
  if (argc >= 2)
    a.verb = argv[1];
  for (int i = 2; i < argc; i++) {
    std::string s = argv[i];
    if (s == "--no-cache") {
      a.no_cache = true;
      continue;
    }
    if (s.rfind("--", 0) == 0) {
      if (i + 1 >= argc)
        throw BuildError("option " + s + " needs a value");
      a.values[s.substr(2)] = argv[++i];
    } else {
      a.words.push_back(s);
    }
  }
  return a;
}

std::string need(const Args &a, const std::string &name) {
  auto it = a.values.find(name);
  if (it == a.values.end() || it->second.empty())
    throw BuildError("missing --" + name);
  return it->second;
}

} // namespace voicebuild
