// The tests' connections: the sequence that opens a database through an alias of a scratch
// folder, and a statement run on one, written once for the tests, the benchmarks and the fuzz
// targets.
#pragma once

#include <memory>
#include <string>

#include "db/db.h"

namespace norvale::testing {

// Opens Database on the alias Alias as the folder Folder resolves it (its aliases.ini, or else
// <Alias>.db there), under the local name Name that queries give, without a login prompt.
// Raises what TDatabase::Open raises.
void OpenDatabase(TDatabase& Database, const std::string& Folder, const std::string& Alias,
                  const std::string& Name);

// A new connection opened as above.
std::unique_ptr<TDatabase> OpenDatabase(const std::string& Folder, const std::string& Alias,
                                        const std::string& Name);

// Runs SQL, a statement without parameters, on the open database of local name Database.
void ExecSQL(const std::string& Database, const std::string& SQL);

}  // namespace norvale::testing
