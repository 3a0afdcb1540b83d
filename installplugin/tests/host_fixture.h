// The plug-in library called through the installer host, as setup programs
// call it, also as another user.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// tavro-installhost with the options, then the library, the export and the
// arguments (the first ends on top). inChild runs in the host's process
// before the host starts.
inline HostResult callExport(const std::string &name, const std::vector<std::string> &args = {},
                             const std::vector<std::string> &options = {},
                             const std::function<void()> &inChild = {}) {
  std::vector<std::string> all = options;
  all.push_back(TAVRO_PROCAID);
  all.push_back(name);
  all.insert(all.end(), args.begin(), args.end());
  testsupport::RunResult r = testsupport::run_program(TAVRO_INSTALLHOST, all, inChild);
  return {r.status, lines(r.out), r.err};
}

// For inChild: the host runs as the user nobody (65534), without root's
// groups; exits 126 when that fails.
inline void becomeNobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
    ::_exit(126);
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
