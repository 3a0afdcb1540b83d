// tavro_regexgen: compiles a pattern list with the engine's own compiler and
// writes the programs as constant C++ data (a header and a source file).
//
//   tavro_regexgen --input FILE --name BASE --output-dir DIR [--namespace NS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/core/regex.h"
#include "tavro/lexwriter/regex_source.h"
#include "tavro/platform/process.h"
#include "tavro/tools/files.h"

namespace {

// The compiler ends the process on a bad pattern; this says which one.
std::string g_current;

void report_current() {
  if (!g_current.empty())
    std::fprintf(stderr, "tavro_regexgen: while compiling %s\n", g_current.c_str());
}

int usage() {
  std::fprintf(stderr, "usage: tavro_regexgen --input FILE --name BASE --output-dir DIR [--namespace NS]\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  platform::ignore_file_size_signal();
  std::string input, base, dir, name_space;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--input")
      input = argv[i + 1];
    else if (opt == "--name")
      base = argv[i + 1];
    else if (opt == "--output-dir")
      dir = argv[i + 1];
    else if (opt == "--namespace")
      name_space = argv[i + 1];
    else
      return usage();
  }
  if (input.empty() || base.empty() || dir.empty() || argc % 2 == 0)
    return usage();

  lexwriter::RegexSourceNames names{base, name_space, base + ".h",
                                    std::filesystem::path(input).filename().string()};
  std::vector<lexwriter::PatternEntry> entries;
  try {
    entries = lexwriter::parse_pattern_list(tools::read_file(input), input);
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "tavro_regexgen: %s\n", e.what());
    return 1;
  }

  std::atexit(report_current);
  std::vector<regex *> compiled;
  for (const lexwriter::PatternEntry &e : entries) {
    g_current = e.name + " (" + input + ":" + std::to_string(e.line) + ")";
    compiled.push_back(regex_compile(e.pattern.c_str()));
  }
  g_current.clear();

  std::ostringstream header, source;
  lexwriter::write_regex_header(header, entries, names);
  lexwriter::write_regex_source(source, entries, std::vector<const regex *>(compiled.begin(), compiled.end()),
                                names);
  for (regex *r : compiled)
    regex_free(r);

  try {
    tools::write_file(dir + "/" + base + ".h", header.str());
    tools::write_file(dir + "/" + base + ".cpp", source.str());
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "tavro_regexgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
