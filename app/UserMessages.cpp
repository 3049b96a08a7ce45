// The database errors that a user can act on, told with the file they are about.
#include "app/UserMessages.h"

#include <exception>
#include <string_view>

#include "db/Aliases.h"
#include "platform/FileSystem.h"

namespace norvale {

namespace {

constexpr std::string_view kLocked = "database is locked";
constexpr std::string_view kNoTable = "no such table: ";
constexpr std::string_view kReadOnly = "attempt to write a readonly database";

bool Holds(const std::string& Message, std::string_view Words) {
  return Message.find(Words) != std::string::npos;
}

// The folder part of a path, without its last separator.
std::string FolderOf(const std::string& Path) {
  size_t end = Path.size();
  while (end > 0 && !IsPathDelimiter(Path[end - 1])) --end;
  return end > 1 ? Path.substr(0, end - 1) : Path.substr(0, end);
}

}  // namespace

std::string ExplainDatabaseError(const std::string& Message, const TDatabase& Database) {
  if (!Holds(Message, kLocked) && !Holds(Message, kNoTable) && !Holds(Message, kReadOnly)) {
    return Message;
  }
  std::string file;
  try {
    const TAliasTarget target = ResolveAlias(Database.AliasName(), Database.AliasDirectory());
    if (target.Engine != aeSqlite) return Message;
    file = target.Path;
  } catch (const std::exception&) {
    return Message;  // the next run says why the alias does not resolve
  }
  if (Holds(Message, kLocked)) {
    return "Another program holds the database " + file + " and did not let it go in time (" +
           Message +
           "). Close that program or wait until it has finished, then press Executar again";
  }
  if (Holds(Message, kReadOnly)) {
    return "The database " + file + " cannot be written (" + Message +
           "): this user needs the right to write the file and its folder " + FolderOf(file);
  }
  const size_t at = Message.find(kNoTable) + kNoTable.size();
  const std::string table = Message.substr(at, Message.find_first_of(" \t\r\n", at) - at);
  return "The database " + file + " has no table " + table + " (" + Message +
         "): it is not the database meant, or it lacks the program's tables; aliases.ini in " +
         FolderOf(Database.AliasDirectory()) + " says which database the alias " +
         Database.AliasName() + " is";
}

}  // namespace norvale
