#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// The process layer failed outside the start and the reads (no pipe could be
// made, the wait failed). Carries a short name and a message.
class ProcessError : public std::runtime_error {
 public:
  ProcessError(std::string name, const std::string& message)
      : std::runtime_error(message), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  std::string Message() const { return what(); }

 private:
  std::string name_;
};

// The tool could not be started; the message says why.
class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform
