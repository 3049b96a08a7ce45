// The server engine: a PostgreSQL connection through libpq. Parameters are sent typed, each
// statement is prepared on the server once and runs in autocommit unless grouped in a
// transaction.
#pragma once

#include <memory>
#include <string>

#include "db/Engine.h"

namespace norvale::engine {

// Connects with a libpq conninfo, taken unchanged; `password` is added only when the conninfo
// names none. Error texts never contain the password.
std::shared_ptr<Connection> OpenPostgres(const std::string& conninfo, const std::string& password);

}  // namespace norvale::engine
