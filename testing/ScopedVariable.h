// An environment variable of the test process set for a scope: the tests that start children
// under another environment (a runtime folder, a data folder) set it here.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace norvale::testing {

// Sets (or, with nothing, removes) an environment variable of this process for the life of the
// object; children started meanwhile inherit it.
class TScopedVariable {
 public:
  TScopedVariable(const char* Name, const std::optional<std::string>& Value) : FName(Name) {
    if (const char* old = std::getenv(Name)) FOld = old;
    Set(Value);
  }
  ~TScopedVariable() { Set(FOld); }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& Value) {
#ifdef _WIN32
    _putenv_s(FName, Value ? Value->c_str() : "");  // an empty value removes it
#else
    if (Value) {
      ::setenv(FName, Value->c_str(), 1);
    } else {
      ::unsetenv(FName);
    }
#endif
  }

  const char* FName;
  std::optional<std::string> FOld;
};

}  // namespace norvale::testing
