// The common library's small exception classes: each one's text is its
// class name.
#pragma once

#include <exception>

namespace manager {

// Another instance holds the single-instance guard.
class OneInstanceAcquirementException : public std::exception {
public:
  const char *what() const noexcept override { return "OneInstanceAcquirementException"; }
};

// A version (or other dotted number) text did not parse.
class FormatException : public std::exception {
public:
  const char *what() const noexcept override { return "FormatException"; }
};

// libcurl's global initialisation failed.
class LibcurlInitializationException : public std::exception {
public:
  const char *what() const noexcept override { return "LibcurlInitializationException"; }
};

} // namespace manager
