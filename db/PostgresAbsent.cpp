// The server engine where libpq is not built in (the Windows programs): an alias that names
// PostgreSQL fails with a message that says so, and the embedded engine works as ever.
#include "db/PostgresEngine.h"
#include "platform/Exception.h"

namespace norvale::engine {

std::shared_ptr<Connection> OpenPostgres(const std::string& /*conninfo*/,
                                         const std::string& /*password*/) {
  throw Exception("PostgreSQL is not available in this build of the program");
}

}  // namespace norvale::engine
