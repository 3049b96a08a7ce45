// The system's one exception class: a failure carrying its message text (Latin-1 bytes).
// Operating-system failures are std::system_error with the OS code instead.
#pragma once

#include <stdexcept>
#include <string>

namespace norvale {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace norvale
