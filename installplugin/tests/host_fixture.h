// The plug-in library called through the installer host, as setup programs
// call it, also as another user.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
// arguments (the first ends on top), run by root or, asNobody, by nobody.
inline HostResult callExport(const std::string &name, const std::vector<std::string> &args = {},
                             const std::vector<std::string> &options = {}, bool asNobody = false) {
  std::vector<std::string> all = options;
  all.push_back(TAVRO_PROCAID);
  all.push_back(name);
  all.insert(all.end(), args.begin(), args.end());
  testsupport::RunResult r = asNobody ? testsupport::run_program_as_nobody(TAVRO_INSTALLHOST, all)
                                      : testsupport::run_program(TAVRO_INSTALLHOST, all);
  return {r.status, lines(r.out), r.err};
}

// Whether the user nobody can reach the path: every folder above it lets
// others through.
inline bool othersCanReach(const std::filesystem::path &path) {
  for (auto p = path.parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return false;
  }
  return true;
}

} // namespace procaidtest
