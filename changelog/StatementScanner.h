// The scanner set up as the change logger reads statements: "(", ")", "," and "=" stand alone as
// symbols, and parameter references (:NAME), qualified names (TABLE.COLUMN) and names with
// Latin-1 letters are single identifiers. The replay reads the statements of SQL-text
// records the same way, and finds their tables where the logger does.
#pragma once

#include <memory>

#include "changelog/ChangeLogTypes.h"
#include "scanner/Scanner.h"

namespace norvale {

// A new scanner with the change logger's character classes.
std::unique_ptr<TScanner> MakeStatementScanner();

// The token that names a statement's table: the one after "UPDATE", after "INSERT INTO" and
// after "DELETE FROM".
inline int StatementTableToken(TChangeOperation Operation) { return Operation == opUpdate ? 1 : 2; }

}  // namespace norvale
