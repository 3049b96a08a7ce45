// The database errors that a user can act on, told with the file they are about.
#include "app/UserMessages.h"

#include <exception>
#include <string_view>

#include "db/Aliases.h"
#include "platform/FileSystem.h"

namespace norvale {

namespace {

// The three phrases SQLite puts in its messages; kNoTable keeps its trailing space, so the table's
// name starts right after the match.
constexpr std::string_view kLocked = "database is locked";
constexpr std::string_view kNoTable = "no such table: ";
constexpr std::string_view kReadOnly = "attempt to write a readonly database";

// A plain substring test: a phrase anywhere in a longer message counts.
bool Holds(const std::string& Message, std::string_view Words) {
  return Message.find(Words) != std::string::npos;
}

// The folder part of a path, without its last separator.
std::string FolderOf(const std::string& Path) {
  // Walks back to just past the last delimiter: for "C:\db\N.db" end stops at 6 and the result is
  // "C:\db"; "/N.db" gives "/", keeping the root; a bare "N.db" gives "".
  size_t end = Path.size();
  while (end > 0 && !IsPathDelimiter(Path[end - 1])) --end;
  return end > 1 ? Path.substr(0, end - 1) : Path.substr(0, end);
}

}  // namespace

std::string ExplainDatabaseError(const std::string& Message, const TDatabase& Database) {
  // Checked before the alias is resolved, so messages of other kinds never touch the alias file.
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
  // Tested before the read-only case, so a message holding both phrases gets the locked text.
  if (Holds(Message, kLocked)) {
    return "Outro programa est\xE1 usando o banco de dados " + file +
           " e n\xE3o o liberou a tempo (" + Message +
           "). Feche esse programa ou aguarde o t\xE9rmino dele e pressione Executar novamente";
  }
  if (Holds(Message, kReadOnly)) {
    return "O banco de dados " + file + " n\xE3o pode ser gravado (" + Message +
           "): este usu\xE1rio precisa do direito de gravar o arquivo e a sua pasta " +
           FolderOf(file);
  }
  // Reached only when kNoTable is in Message, so find cannot give npos here.
  const size_t at = Message.find(kNoTable) + kNoTable.size();
  // The name ends at the first blank; with none, npos - at runs substr to the end: "no such table:
  // PRODUTOS" gives "PRODUTOS".
  const std::string table = Message.substr(at, Message.find_first_of(" \t\r\n", at) - at);
  return "O banco de dados " + file + " n\xE3o tem a tabela " + table + " (" + Message +
         "): n\xE3o \xE9 o banco de dados certo, ou faltam nele as tabelas do programa; o "
         "aliases.ini em " +
         FolderOf(Database.AliasDirectory()) + " diz qual \xE9 o banco de dados do alias " +
         Database.AliasName();
}

}  // namespace norvale
