// The server engine: a PostgreSQL connection through libpq. Parameters are sent typed, each
// statement is prepared on the server once and runs in autocommit unless grouped in a
// transaction.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "db/Engine.h"

namespace norvale::engine {

// Nothing when libpq can read the conninfo; otherwise the kind of fault in a few words, e.g.
// "a setting without \"=\"". libpq's own message quotes the text around the fault, which may be
// the password, so no part of the conninfo is ever put into the answer.
std::optional<std::string> ConninfoFault(const std::string& Conninfo);

// Connects with a libpq conninfo, taken unchanged; Password is added only when the conninfo
// names none. Error texts never contain a password.
std::shared_ptr<TConnection> OpenPostgres(const std::string& Conninfo, const std::string& Password);

}  // namespace norvale::engine
