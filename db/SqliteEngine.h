// The embedded engine: one SQLite database file, in WAL mode with synchronous=NORMAL; statements
// run in autocommit unless grouped in a transaction.
#pragma once

#include <memory>
#include <string>

#include "db/Engine.h"

namespace norvale::engine {

// Opens an existing database file; raises when it is missing or not a database.
std::shared_ptr<TConnection> OpenSqlite(const std::string& Path);

}  // namespace norvale::engine
