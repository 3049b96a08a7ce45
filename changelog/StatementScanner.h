// The scanner set up as the change logger reads statements: "(", ")", "," and "=" stand alone as
// symbols, and parameter references (:NAME), qualified names (TABLE.COLUMN) and names with
// Latin-1 letters are single identifiers. The replay reads the statements of SQL-text
// records the same way.
#pragma once

#include <memory>

#include "scanner/Scanner.h"

namespace norvale {

// A new scanner with the change logger's character classes.
std::unique_ptr<TScanner> MakeStatementScanner();

}  // namespace norvale
