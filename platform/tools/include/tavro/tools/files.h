// Whole-file reads and writes for the tools, the benchmarks and the tests
// (testsupport::read_file is this read_file).
#pragma once

#include <string>
#include <string_view>

namespace tools {

// Every byte of the file. Throws std::runtime_error "<path>: cannot be read"
// when it cannot be opened or read.
std::string read_file(const std::string &path);

// Creates or replaces the file with the bytes, through a temporary file in
// the same folder and a rename, so that a failure never leaves a
// half-written file under the name. Throws std::runtime_error "<path>:
// cannot be written: <reason>" (the system's reason, as "File too large").
void write_file(const std::string &path, std::string_view data);

} // namespace tools
