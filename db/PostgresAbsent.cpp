// The server engine where libpq is not built in (the Windows programs): an alias that names
// PostgreSQL fails with a message that says so, and the embedded engine works as ever.
#include "db/PostgresEngine.h"
#include "platform/Exception.h"

namespace norvale::engine {

// Without libpq nothing can tell how it would read a conninfo; opening refuses it anyway.
std::optional<std::string> ConninfoFault(const std::string& /*Conninfo*/) { return std::nullopt; }

std::shared_ptr<TConnection> OpenPostgres(const std::string& /*Conninfo*/,
                                          const std::string& /*Password*/) {
  throw Exception("PostgreSQL is not available in this build of the program");
}

}  // namespace norvale::engine
