// Where an alias leads: a section of aliases.ini in the alias directory, or else the embedded
// database file <alias>.db in that directory.
#pragma once

#include <optional>
#include <string>

namespace norvale {

struct AliasTarget {
  enum class Engine { kSqlite, kPostgres };
  Engine engine = Engine::kSqlite;
  std::string path;                     // SQLite: the database file
  std::string conninfo;                 // PostgreSQL: given to libpq unchanged
  std::optional<std::string> password;  // the section's "password", when it has one
};

// `directory` ends with the path separator. Raises when the alias has no section and no
// database file, when its section is incomplete or its conninfo cannot be read, and at a line
// of aliases.ini that is not blank, a comment, a section header or a setting (naming the file
// and the line number). Messages never show a password or any part of a conninfo.
AliasTarget ResolveAlias(const std::string& alias, const std::string& directory);

}  // namespace norvale
