// Running a program as a child process and collecting its exit status and
// output, through the platform's process layer (include it only from tests
// that link the platform library).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavro/platform/process.h"

namespace testsupport {

struct RunResult {
  int status = -1; // the exit status; -1 when the program did not exit normally
  bool timed_out = false;
  std::string out;
  std::string err;
};

// What a run reads and how long it may last.
struct RunOptions {
  // The program's standard input; without it, the test's own.
  std::optional<std::string> input;
  std::uint32_t time_limit_ms = platform::kProcessNoTimeLimit;
};

// Runs program with the arguments (argv[0] is the program's path) in the
// current environment and folder, with its standard output and error caught.
// A program past its time limit is killed (status -1, timed_out).
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const RunOptions &options = {}) {
  platform::ProcessOptions how;
  how.input = options.input;
  how.capture_output = true;
  how.time_limit_ms = options.time_limit_ms;
  platform::ProcessResult ran = platform::process_run(program, args, how);
  RunResult r;
  if (ran.end == platform::ProcessEnd::kExited)
    r.status = ran.exit_code;
  r.timed_out = ran.end == platform::ProcessEnd::kTimedOut;
  r.out = std::move(ran.out);
  r.err = std::move(ran.err);
  return r;
}

} // namespace testsupport
