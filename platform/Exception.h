// The system's one exception class: a failure carrying its message text (Latin-1 bytes).
// Operating-system failures are std::system_error with the OS code instead.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace norvale {

class Exception : public std::runtime_error {
 public:
  explicit Exception(std::string Message)
      : std::runtime_error(Message), FMessage(std::move(Message)) {}

  // The whole message as bytes. what() serves the standard library and stops at the first NUL
  // the message may hold (a key or a name taken from the caller's text, say).
  const std::string& Message() const noexcept { return FMessage; }

 private:
  std::string FMessage;
};

}  // namespace norvale
