// The error every writer throws when its input cannot be turned into data the
// engine reads back exactly.
#pragma once

#include <stdexcept>
#include <string>

namespace lexwriter {

class WriterError : public std::runtime_error {
public:
  explicit WriterError(const std::string &what) : std::runtime_error(what) {}
};

} // namespace lexwriter
