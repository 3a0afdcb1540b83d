// The plug-in library called through the installer host, as setup programs
// call it, also as another user.
#pragma once

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "stack_fixture.h"
#include "tavro/testsupport/run.h"

namespace procaidtest {

// The exit status and the stack the host printed, top first.
struct HostResult {
  int status = -1;
  Texts stack;
  std::string err;
};

inline Texts lines(const std::string &text) {
  Texts out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// For callExport: the host runs as the user nobody (65534), without root's
// groups.
constexpr bool kAsNobody = true;

// tavro-installhost with the options, then the library, the export and the
// arguments (the first ends on top), run by root or, asNobody, by nobody; a
// host still running after limitMs (0: no limit) is stopped, and its result
// then has status -1 and an empty stack.
inline HostResult callExport(const std::string &name, const std::vector<std::string> &args = {},
                             const std::vector<std::string> &options = {}, bool asNobody = false,
                             std::uint32_t limitMs = 0) {
  std::vector<std::string> all = options;
  all.push_back(TAVRO_PROCAID);
  all.push_back(name);
  all.insert(all.end(), args.begin(), args.end());
  testsupport::RunOptions how;
  if (limitMs != 0)
    how.time_limit_ms = limitMs;
  testsupport::RunResult r = asNobody ? testsupport::run_program_as_nobody(TAVRO_INSTALLHOST, all, how)
                                      : testsupport::run_program(TAVRO_INSTALLHOST, all, how);
  if (r.timed_out)
    return {-1, {}, "stopped at the time limit"};
  return {r.status, lines(r.out), r.err};
}

} // namespace procaidtest
