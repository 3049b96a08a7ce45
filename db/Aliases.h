// Where an alias leads: a section of aliases.ini in the alias directory, or else the embedded
// database file <alias>.db in that directory.
#pragma once

#include <optional>
#include <string>

namespace norvale {

enum TAliasEngine { aeSqlite, aePostgres };

// What an alias resolves to. A plain value: not thread-safe while one thread changes it.
struct TAliasTarget {
  TAliasEngine Engine = aeSqlite;
  std::string Path;                     // SQLite: the database file
  std::string Conninfo;                 // PostgreSQL: given to libpq unchanged
  std::optional<std::string> Password;  // the section's "password", when it has one
};

// Directory ends with the path separator. The embedded <alias>.db in Directory is used only
// when there is no aliases.ini or it holds no section at all (comments alone). Raises when the
// file has sections but none for the alias (naming the file and its sections), when the
// alias's section is incomplete or its conninfo cannot be read, when there is no database
// file, and at a line of aliases.ini that is not blank, a comment, a section header or a
// setting, at an unknown key, a key of another engine than the section's, and a key or a
// section given twice (naming the file, the line number and the key). Messages never show a
// password or any part of a conninfo. Thread-safe: it reads the file anew at each call.
TAliasTarget ResolveAlias(const std::string& Alias, const std::string& Directory);

}  // namespace norvale
