// What the window says when a run fails for a reason its user can mend: SQLite's short words
// ("database is locked", "no such table", "attempt to write a readonly database") name no
// database, so the message gains the file they are about and what to do.
#pragma once

#include <string>

#include "db/db.h"

namespace norvale {

// Message as the window is to show it for an error of Database's engine. The engine's own
// words stay in it; messages of other kinds, and any message on PostgreSQL or when the alias no
// longer resolves, come back as they are.
std::string ExplainDatabaseError(const std::string& Message, const TDatabase& Database);

}  // namespace norvale
