// The change logger's scanner configuration.
#include "changelog/StatementScanner.h"

#include <string>

namespace norvale {

std::unique_ptr<TScanner> MakeStatementScanner() {
  auto scanner = std::make_unique<TScanner>();
  scanner->SetSymbolChars("(),=");
  std::string identChars = ":._";
  for (int c = 0x80; c <= 0xFF; ++c) identChars.push_back(static_cast<char>(c));
  scanner->SetIdentChars(identChars);
  return scanner;
}

}  // namespace norvale
