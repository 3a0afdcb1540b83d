// The names a shared library exports, as `nm -D --defined-only` lists them,
// for the tests that check a library's export list (POSIX only; the test
// first requires nm with TAVRO_REQUIRE_PROGRAM).
#pragma once

#include <set>
#include <sstream>
#include <string>

#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"

namespace testsupport {

// Empty when nm is missing or fails.
inline std::set<std::string> exported_symbols(const std::string &library) {
  std::set<std::string> symbols;
  std::string nm = find_program("nm");
  if (nm.empty())
    return symbols;
  RunResult r = run_program(nm, {"-D", "--defined-only", library});
  if (r.status != 0)
    return symbols;
  std::istringstream lines(r.out);
  std::string address, kind, name;
  while (lines >> address >> kind >> name)
    symbols.insert(name);
  return symbols;
}

} // namespace testsupport
