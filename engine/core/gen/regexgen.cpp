// tavro_regexgen: compiles a pattern list with the engine's own compiler and
// writes the programs as constant C++ data (a header and a source file).
//
//   tavro_regexgen --input FILE --name BASE --output-dir DIR [--namespace NS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/core/regex.h"
#include "tavro/lexwriter/regex_source.h"
#include "tavro/platform/program.h"
#include "tavro/tools/files.h"

namespace {

// The compiler ends the process on a bad pattern; this says which one.
std::string g_current;

void report_current() {
  if (!g_current.empty())
    std::fprintf(stderr, "tavro_regexgen: while compiling %s\n", g_current.c_str());
}

constexpr char kUsage[] =
    "usage: tavro_regexgen --input FILE --name BASE --output-dir DIR [--namespace NS]\n";

struct Options {
  std::string input, base, dir, name_space;
};

// Reads the command line into o; -1, else the status the program ends with
// (--help, or a wrong command line).
int read_options(int argc, char **argv, Options &o) {
  const struct {
    const char *name;
    std::string Options::*value;
  } kOptions[] = {{"--input", &Options::input},
                  {"--name", &Options::base},
                  {"--output-dir", &Options::dir},
                  {"--namespace", &Options::name_space}};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!platform::is_option(arg))
      return platform::command_line_error("does not take a word: " + arg, kUsage);
    auto known =
        std::find_if(std::begin(kOptions), std::end(kOptions), [&](const auto &o) { return arg == o.name; });
    if (known == std::end(kOptions))
      return platform::command_line_error("unknown option " + arg, kUsage);
    if (i + 1 >= argc)
      return platform::command_line_error(arg + " needs a value", kUsage);
    // The input, the folder and the files' name.
    if (argv[i + 1][0] == '\0' && known->value != &Options::name_space)
      return platform::command_line_error(arg + ": " + platform::kEmptyWord, kUsage);
    o.*known->value = argv[++i];
  }
  if (o.input.empty() || o.base.empty() || o.dir.empty())
    return platform::command_line_error("--input, --name and --output-dir are needed", kUsage);
  return -1;
}

int run(int argc, char **argv) {
  Options o;
  if (int status = read_options(argc, argv, o); status >= 0)
    return status;

  lexwriter::RegexSourceNames names{o.base, o.name_space, o.base + ".h",
                                    std::filesystem::path(o.input).filename().string()};
  std::vector<lexwriter::PatternEntry> entries;
  try {
    entries = lexwriter::parse_pattern_list(tools::read_file(o.input), o.input);
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "tavro_regexgen: %s\n", e.what());
    return 1;
  }

  std::atexit(report_current);
  std::vector<regex *> compiled;
  for (const lexwriter::PatternEntry &e : entries) {
    g_current = e.name + " (" + o.input + ":" + std::to_string(e.line) + ")";
    compiled.push_back(regex_compile(e.pattern.c_str()));
  }
  g_current.clear();

  std::ostringstream header, source;
  lexwriter::write_regex_header(header, entries, names);
  lexwriter::write_regex_source(source, entries, std::vector<const regex *>(compiled.begin(), compiled.end()),
                                names);
  for (regex *r : compiled)
    regex_free(r);

  // Both files whole before either takes its place, and in place together.
  try {
    tools::StagedFile staged_header(o.dir + "/" + o.base + ".h", header.str());
    tools::StagedFile staged_source(o.dir + "/" + o.base + ".cpp", source.str());
    tools::StagedFile::commit_all({&staged_header, &staged_source});
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "tavro_regexgen: %s\n", e.what());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("tavro_regexgen");
  return platform::finish_program(run(argc, argv));
}
