// The tests' connections, opened as the program opens its own but without its password line.
#include "testing/Database.h"

namespace norvale::testing {

void OpenDatabase(TDatabase& Database, const std::string& Folder, const std::string& Alias,
                  const std::string& Name) {
  Database.SetAliasDirectory(Folder);
  Database.SetAliasName(Alias);
  Database.SetDatabaseName(Name);
  Database.SetLoginPrompt(false);
  Database.Open();
}

std::unique_ptr<TDatabase> OpenDatabase(const std::string& Folder, const std::string& Alias,
                                        const std::string& Name) {
  auto database = std::make_unique<TDatabase>();
  OpenDatabase(*database, Folder, Alias, Name);
  return database;
}

void ExecSQL(const std::string& Database, const std::string& SQL) {
  TQuery query;
  query.SetDatabaseName(Database);
  query.SetSQL(SQL);
  query.ExecSQL();
}

}  // namespace norvale::testing
