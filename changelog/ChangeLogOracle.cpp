// The change logger's oracle: SQLite's session extension tells which rows a statement changed.
#define SQLITE_ENABLE_SESSION 1
// Both defines come before the includes, so sqlite3.h declares the session and changeset functions
// used below.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "changelog/ChangeLogOracle.h"

#include <sqlite3.h>

#include <exception>
#include <vector>

#include "changelog/LogFormat.h"
#include "changelog/LogReader.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "testing/Database.h"

namespace norvale::testing {
namespace {

constexpr char kDatabase[] = "ORACLE";  // the alias and the local name of its connection
constexpr char kAlias[] = "ORACLE";     // the alias that names the log files

// The tables, their columns in order and their keys (the primary key, which is what the session
// extension reports): ITEMS has a second unique column, so that REPLACE and ON CONFLICT can
// change rows that a statement does not name; PAIRS has two key fields.
struct TTable {
  const char* Name;
  std::vector<std::string> Columns;
  std::vector<std::string> Keys;
  const char* Create;
  const char* Fill;
};
// The ITEMS rows have distinct CODE values, so an insert reusing 'a' or 'c' collides on the UNIQUE
// column. The SRC rows have IDs 1 to 5, which the INSERT ... SELECT form turns into ITEMS keys 21
// to 25.
const TTable kTables[] = {
    {"ITEMS",
     {"ID", "A", "CODE"},
     {"ID"},
     "CREATE TABLE ITEMS (ID INTEGER PRIMARY KEY, A INTEGER, CODE TEXT UNIQUE)",
     "INSERT INTO ITEMS VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 0, 'c'), (4, 1, 'd'), (5, 2, 'e'), "
     "(6, 0, 'f'), (7, 1, 'g'), (8, 2, 'h')"},
    {"PAIRS",
     {"ID", "A", "B"},
     {"ID", "A"},
     "CREATE TABLE PAIRS (ID INTEGER NOT NULL, A INTEGER NOT NULL, B TEXT, PRIMARY KEY (ID, A))",
     "INSERT INTO PAIRS VALUES (1, 1, 'x'), (1, 2, 'y'), (2, 1, 'x'), (2, 2, 'y'), (3, 1, 'x')"},
    {"SRC",
     {"ID", "V"},
     {"ID"},
     "CREATE TABLE SRC (ID INTEGER PRIMARY KEY, V INTEGER)",
     "INSERT INTO SRC VALUES (1, 1), (2, 4), (3, 9), (4, 16), (5, 25)"},
};

// Names are compared with SameText, so "items" finds ITEMS. An unknown name yields null:
// ChangedRows then skips the row, and GetKeys leaves Keys as it was.
const TTable* FindTable(std::string_view Name) {
  for (const TTable& table : kTables) {
    if (SameText(table.Name, Name)) return &table;
  }
  return nullptr;
}

void GetKeys(const std::string& Table, std::vector<std::string>& Keys) {
  if (const TTable* table = FindTable(Table)) Keys = table->Keys;
}

// CreateQuery and GetKeys are passed to LogStatement. CreateQuery copies the given parameter
// values into a new query on the oracle's connection.
std::unique_ptr<TQuery> CreateQuery(const std::string& SQL, const TParams& Params) {
  auto query = std::make_unique<TQuery>();
  query->SetDatabaseName(kDatabase);
  query->SetSQL(SQL);
  query->Params().AssignValues(Params);
  return query;
}

void Exec(const std::string& SQL) { ExecSQL(kDatabase, SQL); }

// The connection the database layer opened last, caught as SQLite opens it.
sqlite3* gOpened = nullptr;
// This is registered as an auto extension only while the constructor opens the database, so every
// connection SQLite opens in that window passes through here. The last one opened becomes the
// oracle's handle, and returning SQLITE_OK lets the open go on.
int CatchConnection(sqlite3* Db, const char**, const sqlite3_api_routines*) {
  gOpened = Db;
  return SQLITE_OK;
}

// A row that a statement changed, by its table and key values; a key value that is no integer
// can be stated by no key record.
struct TChangedRow {
  // Table points into kTables, and Key holds the values in the order of Table->Keys.
  const TTable* Table = nullptr;
  std::vector<int64_t> Key;
  // This turns false as soon as one key value is null or not an integer. Step then never matches
  // the row to a key record, so a changed row of that kind is reported as unnamed.
  bool Integers = true;
};

// A session of SQLite's session extension on every table of a connection, from construction to
// destruction.
class TSession {
 public:
  // A null table name attaches every table of "main". If creation worked but attaching failed, the
  // half-made session is deleted before the throw.
  explicit TSession(sqlite3* Connection) {
    if (sqlite3session_create(Connection, "main", &FSession) != SQLITE_OK ||
        sqlite3session_attach(FSession, nullptr) != SQLITE_OK) {
      if (FSession != nullptr) sqlite3session_delete(FSession);
      throw Exception("The oracle's session cannot be made");
    }
  }
  // Step keeps a session alive only around ExecSQL, so the changes it reports come from that call
  // alone.
  ~TSession() { sqlite3session_delete(FSession); }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  std::vector<TChangedRow> ChangedRows();

 private:
  sqlite3_session* FSession = nullptr;
};

// The rows the session's changes name: the old key of a deleted or updated row, the new key of
// an inserted one (a key that an UPDATE changes shows as a delete and an insert).
std::vector<TChangedRow> TSession::ChangedRows() {
  // One changeset covers everything the session recorded since it was made. The iterator and the
  // buffer are both released before returning.
  int size = 0;
  void* changeset = nullptr;
  if (sqlite3session_changeset(FSession, &size, &changeset) != SQLITE_OK) {
    throw Exception("The session's changeset cannot be made");
  }
  std::vector<TChangedRow> rows;
  sqlite3_changeset_iter* it = nullptr;
  sqlite3changeset_start(&it, size, changeset);
  while (sqlite3changeset_next(it) == SQLITE_ROW) {
    const char* name = nullptr;
    int columns = 0;
    int op = 0;
    int indirect = 0;
    sqlite3changeset_op(it, &name, &columns, &op, &indirect);
    TChangedRow row;
    row.Table = FindTable(name);
    // Changes to tables outside kTables are dropped.
    if (row.Table == nullptr) continue;
    for (const std::string& key : row.Table->Keys) {
      int column = 0;
      while (row.Table->Columns[static_cast<size_t>(column)] != key) ++column;
      sqlite3_value* value = nullptr;
      // An insert carries only new values. Deletes and updates are read through their old values,
      // which hold the key the row had before the statement.
      if (op == SQLITE_INSERT) {
        sqlite3changeset_new(it, column, &value);
      } else {
        sqlite3changeset_old(it, column, &value);
      }
      row.Integers =
          row.Integers && value != nullptr && sqlite3_value_type(value) == SQLITE_INTEGER;
      // A null value is stored as 0, but Integers has already marked the row, so that 0 shows up
      // only in a fault message.
      row.Key.push_back(value != nullptr ? sqlite3_value_int64(value) : 0);
    }
    rows.push_back(std::move(row));
  }
  sqlite3changeset_finalize(it);
  sqlite3_free(changeset);
  return rows;
}

// A statement made of choices, and its parameters' values by name.
class TStatementMaker {
 public:
  explicit TStatementMaker(TChoices& Choices) : C(Choices) {}

  std::string Make() {
    const int lead = C.Pick(32);
    std::string sql = lead < 24   ? ""
                      : lead < 27 ? "/* why */ "
                      : lead < 31 ? "-- why\r\n"
                                  : "/* a /* b */ ";
    // The ten-way pick weights the forms: ITEMS inserts 3, PAIRS inserts 1, DELETE 2, UPDATE 2,
    // WITH 1 and the fixed statements 1.
    switch (C.Pick(10)) {
      case 0:
      case 1:
      case 2:
        sql += InsertItems();
        break;
      case 3:
        sql += InsertPairs();
        break;
      case 4:
      case 5:
        sql += Delete();
        break;
      case 6:
      case 7:
        sql += Update();
        break;
      case 8:
        sql += With();
        break;
      default:
        sql += Other();
    }
    // Half the time nothing is appended; otherwise a line break, a semicolon, or a second
    // statement after a semicolon, so the logger also meets trailing text.
    static const char* const kEnds[] = {"", "", "", "\r\n", ";", "; DELETE FROM SRC"};
    return sql + kEnds[C.Pick(6)];
  }

  // The values of the parameters a statement may name.
  static void SetParam(TParam& Param, TChoices& Choices) {
    const std::string& name = Param.Name();
    // Values are chosen by name: id is 0 to 11, v is -1 to 3, n becomes a new integer TParam with
    // nothing assigned here, bcd is 2.5 typed as BCD, and whole is 3 set as a float. Any other
    // name gets one of the eight kTexts.
    if (name == "id") {
      Param.SetAsInteger(Choices.Pick(12));
    } else if (name == "v") {
      Param.SetAsInteger(Choices.Pick(5) - 1);
    } else if (name == "n") {
      Param = TParam(name, ftInteger);
    } else if (name == "bcd") {
      Param.SetAsFloat(2.5);
      Param.SetDataType(ftBCD);
    } else if (name == "whole") {
      Param.SetAsFloat(3);
    } else {
      static const char* const kTexts[] = {
          "plain",
          "say \"hi\"",
          "two\r\nlines",
          "x\",1\r\nd    00000000000000099;<SQL> DELETE FROM ITEMS <SQLP>",
          "{\"a\":\"b\",\"c\":1}",
          "ends \"",
          "a\"\r\nb",
          "z",
      };
      Param.SetAsString(kTexts[Choices.Pick(8)]);
    }
  }

 private:
  // The name is kept as written, lowered, or capitalised, one time in three each (ITEMS, items,
  // Items), so anything that matches tables must ignore case.
  std::string Table(const char* Name) {
    std::string name = Name;
    switch (C.Pick(3)) {
      case 0:
        return name;
      case 1:
        return LowerCase(name);
      default:
        return name.substr(0, 1) + LowerCase(name.substr(1));
    }
  }
  // The range includes both ends: Number(1, 12) adds 1 to a pick from 0 to 11.
  std::string Number(int From, int To) { return std::to_string(From + C.Pick(To - From + 1)); }
  // A key value as statements write one.
  std::string KeyValue(bool Insert) {
    static const char* const kForms[] = {":id",   ":n",  ":bcd", ":whole",  "NULL",   "2.5",
                                         "1 + 1", "'3'", "-1",   "DEFAULT", ":id - 1"};
    // Three times in four this is a plain key from 1 to 12. Otherwise it is one of kForms, and
    // only inserts can draw the last two forms, DEFAULT and :id - 1.
    if (C.Pick(4) != 0) return Number(1, 12);
    const char* form = kForms[C.Pick(Insert ? 11 : 9)];
    return form;
  }
  std::string Code() {
    static const char* const kCodes[] = {"'a'", "'c'", "'k'", "'m'", ":s", "NULL", "'x\r\ny'"};
    return kCodes[C.Pick(7)];
  }
  std::string Small() { return C.Pick(3) == 0 ? ":v" : Number(0, 3); }

  std::string InsertItems() {
    static const char* const kHeads[] = {
        "INSERT INTO ",  "INSERT OR IGNORE INTO ",  "INSERT OR REPLACE INTO ",
        "REPLACE INTO ", "INSERT /* hint */ INTO ", "WITH w AS (SELECT 1 AS k) INSERT INTO "};
    std::string sql = kHeads[C.Pick(6)] + Table("ITEMS");
    // Forms 0 to 3 name their columns, and the switch below writes values in the listed order.
    // Form 4 names none, so values fill ID, A, CODE by table order. Form 5 copies rows from SRC,
    // and form 6 inserts DEFAULT VALUES.
    const int form = C.Pick(7);
    if (form == 5) return sql + " (ID, A) SELECT ID + 20, V FROM SRC";
    if (form == 6) return sql + " DEFAULT VALUES";
    static const char* const kColumns[] = {" (ID, A, CODE)", " (A, ID)", " (CODE, ID)",
                                           " (A, CODE)", ""};
    sql += kColumns[form];
    // The second choice puts the row list straight after VALUES, with no space before the opening
    // parenthesis.
    sql += C.Pick(2) ? " VALUES " : "\r\nVALUES";
    const int rows = 1 + C.Pick(3);
    for (int r = 0; r < rows; ++r) {
      sql += r ? ", (" : "(";
      switch (form) {
        case 0:
          sql += KeyValue(true) + ", " + Small() + ", " + Code();
          break;
        case 1:
          sql += Small() + ", " + KeyValue(true);
          break;
        case 2:
          sql += Code() + ", " + KeyValue(true);
          break;
        case 3:
          sql += Small() + ", " + Code();
          break;
        default:
          sql += KeyValue(true) + ", " + Small() + ", " + Code();
      }
      sql += ")";
    }
    // Two times in six no tail is added. Otherwise it is an upsert clause or RETURNING; ON
    // CONFLICT (CODE) and ON CONFLICT (ID) target ITEMS' unique column and its key.
    static const char* const kTails[] = {"",
                                         "",
                                         " ON CONFLICT DO NOTHING",
                                         " ON CONFLICT (CODE) DO UPDATE SET A = A + 1",
                                         " ON CONFLICT (ID) DO UPDATE SET A = 9",
                                         " RETURNING ID"};
    return sql + kTails[C.Pick(6)];
  }

  std::string InsertPairs() {
    std::string sql =
        "INSERT " + std::string(C.Pick(2) ? "OR IGNORE " : "") + "INTO " + Table("PAIRS");
    // When swapped, ID is listed last, so each row writes its key third. The value for A is 1 to 3
    // three times in four, and otherwise another KeyValue form.
    const bool swapped = C.Pick(2);
    sql += swapped ? " (A, B, ID) VALUES " : " (ID, A, B) VALUES ";
    const int rows = 1 + C.Pick(2);
    for (int r = 0; r < rows; ++r) {
      const std::string id = KeyValue(true);
      const std::string a = C.Pick(4) ? Number(1, 3) : KeyValue(true);
      sql += std::string(r ? ", " : "") + "(" +
             (swapped ? a + ", :s, " + id : id + ", " + a + ", :s") + ")";
    }
    return sql;
  }

  // A condition on Table (spelled as the statement writes it) with Alias.
  std::string Condition(const std::string& Table, const std::string& Alias, bool Pairs) {
    const std::string k = Number(1, 9);
    const std::string l = Number(1, 9);
    // ITEMS conditions come from cases 0 to 16. PAIRS also draws 17 to 19, which fix A as well as
    // ID, so both of its key fields can be named.
    switch (C.Pick(Pairs ? 20 : 17)) {
      case 0:
        return "ID = " + KeyValue(false);
      case 1:
        return Table + ".ID = " + k;
      case 2:
        // The z alias is used only when Delete or Update added " AS z"; otherwise the table's own
        // spelling is used.
        return (Alias.empty() ? Table : Alias) + ".ID = " + k;
      case 3:
        return "(ID = " + k + ")";
      case 4:
        return "ID = " + k + " + 1";
      case 5:
        return "ID = 2 * " + k;
      case 6:
        return "ID > " + k;
      case 7:
        return "ID IN (" + k + ", " + l + ")";
      case 8:
        return "ID = " + k + " or ID = " + l;
      case 9:
        return "A = " + Small();
      case 10:
        return "ID = (SELECT MAX(ID) FROM SRC)";
      case 11:
        return "ID = " + k + " -- why\r\n";
      case 12:
        return "ID = " + k + " /* why */";
      case 13:
        return "ID IN (SELECT ID FROM SRC WHERE V > " + Small() + ")";
      case 14:
        return "ID = :id";
      case 15:
        return "ID\r\n= " + k;
      case 16:
        return "ID = " + k + " and A = " + Small();
      case 17:
        return "ID = " + k + " AND A = " + l;
      case 18:
        return "(ID = " + k + ") and (A = " + l + ")";
      default:
        return "A = " + l + " and ID = " + k;
    }
  }

  std::string Alias() { return C.Pick(3) == 0 ? " AS z" : ""; }

  std::string Delete() {
    // PAIRS is chosen one time in three. A WHERE is added five times in six, so otherwise every
    // row is deleted. RETURNING is added one time in six.
    const bool pairs = C.Pick(3) == 0;
    const std::string table = Table(pairs ? "PAIRS" : "ITEMS");
    const std::string alias = Alias();
    std::string sql = "DELETE FROM " + table + alias;
    if (C.Pick(6))
      sql += (C.Pick(4) ? " WHERE " : "\r\nWHERE ") +
             Condition(table, alias.empty() ? "" : "z", pairs);
    if (C.Pick(6) == 0) sql += " RETURNING ID";
    return sql;
  }

  std::string Update() {
    static const char* const kHeads[] = {"UPDATE ", "UPDATE ", "UPDATE OR IGNORE ",
                                         "UPDATE OR REPLACE "};
    const bool pairs = C.Pick(3) == 0;
    const std::string table = Table(pairs ? "PAIRS" : "ITEMS");
    const std::string alias = Alias();
    std::string sql = kHeads[C.Pick(4)] + table + alias + " SET ";
    // PAIRS draws only cases 0 to 3, none of which names CODE. Case 2 can move a row's key, and
    // case 6 (an UPDATE ... FROM SRC) returns before any further WHERE.
    switch (C.Pick(pairs ? 4 : 8)) {
      case 0:
        sql += "A = " + Small();
        break;
      case 1:
        sql += "A = A + 1";
        break;
      case 2:
        sql += "ID = " + Number(1, 12);
        break;
      case 3:
        sql += "A = (SELECT V FROM SRC WHERE ID = " + Number(1, 5) + ")";
        break;
      case 4:
        sql += "CODE = " + Code();
        break;
      case 5:
        sql += "A = 1, CODE = " + Code();
        break;
      case 6:
        sql += "A = SRC.V FROM SRC WHERE SRC.ID = " + table + ".ID";
        return sql;
      default:
        sql += "CODE = :s";
    }
    if (C.Pick(6)) sql += " WHERE " + Condition(table, alias.empty() ? "" : "z", pairs);
    return sql;
  }

  // The final case only selects and changes no row. The other two reach the ITEMS row whose ID
  // equals the constant k from 1 to 9.
  std::string With() {
    std::string sql = "WITH w AS (SELECT " + Number(1, 9) + " AS k) ";
    switch (C.Pick(3)) {
      case 0:
        return sql + "DELETE FROM " + Table("ITEMS") + " WHERE ID IN (SELECT k FROM w)";
      case 1:
        return sql + "UPDATE " + Table("ITEMS") + " SET A = 7 WHERE ID = (SELECT k FROM w)";
      default:
        return sql + "SELECT * FROM w";
    }
  }

  // These fixed statements include two statements joined by a semicolon and conditions on A, which
  // is not a key.
  std::string Other() {
    static const char* const kOthers[] = {
        "SELECT * FROM ITEMS",
        "UPDATE ITEMS SET CODE = 'x\r\ny' WHERE A = 2",
        "DELETE FROM ITEMS WHERE A = 1 -- the ones\r\n",
        "INSERT INTO ITEMS (ID, A) VALUES (1, 2) , (2, 3)",
        "DELETE FROM ITEMS WHERE ID = 1 ; DELETE FROM ITEMS WHERE ID = 2",
        "UPDATE ITEMS SET A = 5 WHERE (SELECT COUNT(*) FROM SRC WHERE ID = 3) = 1",
    };
    return kOthers[C.Pick(6)];
  }

  TChoices& C;
};

}  // namespace

// This keeps the database, the raw handle caught at open, and the logger together behind FState.
struct TChangeLogOracle::TState {
  TDatabase Database;
  sqlite3* Handle = nullptr;
  TChangeLogger Logger;
};

// A delimiter is added to Folder when missing. CatchConnection is cancelled on both the success
// path and the exception path, so only OpenDatabase's connections are caught. The tables are then
// created and filled through Reset.
TChangeLogOracle::TChangeLogOracle(const std::string& Folder) : FState(std::make_unique<TState>()) {
  std::string folder = Folder;
  if (!folder.empty() && !IsPathDelimiter(folder.back())) folder += kPathDelim;
  WriteWholeFile(folder + kDatabase + std::string(".db"), "");  // an empty SQLite database
  gOpened = nullptr;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(CatchConnection));
  try {
    OpenDatabase(FState->Database, folder, kDatabase, kDatabase);
  } catch (...) {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(CatchConnection));
    throw;
  }
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(CatchConnection));
  FState->Handle = gOpened;
  // gOpened was cleared before the open, so null here means no SQLite connection opened during it.
  if (FState->Handle == nullptr) throw Exception("The oracle's database has no SQLite connection");
  for (const TTable& table : kTables) Exec(table.Create);
  Reset();
}

TChangeLogOracle::~TChangeLogOracle() = default;

// Every row of each table is deleted and the Fill rows are inserted again, restoring the starting
// keys and CODE values.
void TChangeLogOracle::Reset() {
  for (const TTable& table : kTables) {
    Exec(std::string("DELETE FROM ") + table.Name);
    Exec(table.Fill);
  }
}

std::optional<std::string> TChangeLogOracle::Step(TChoices& Choices) {
  TStatementMaker maker(Choices);
  const std::string sql = maker.Make();
  // Each entry is one pick in five, so coQueryKeys alone comes up two times in five.
  static const TChangeLogOptions kOptions[] = {0, coQueryKeys, coQueryKeys, coSqlText,
                                               coQueryKeys | coSqlText};
  const TChangeLogOptions options = kOptions[Choices.Pick(5)];
  TQuery query;
  query.SetDatabaseName(kDatabase);
  query.SetSQL(sql);
  // Every parameter the query found in the SQL gets a value by its name before the logger sees the
  // parameters.
  for (int i = 0; i < query.Params().Count(); ++i) {
    TStatementMaker::SetParam(query.Params()[i], Choices);
  }
  ++FCounts.Statements;
  // The report flattens the statement's line breaks and lists whatever records are pending at the
  // moment it is built.
  auto fault = [&](const std::string& What) {
    std::string text = What + "\nstatement: " + FlattenLineBreaks(sql) +
                       "\noptions: " + std::to_string(options) + "\nrecords:";
    for (const TPendingLine& line : FState->Logger.Pending()) {
      text += "\n  " + FlattenLineBreaks(line.Line);
    }
    return text;
  };

  TDatabase& db = FState->Database;
  TChangeLogger& logger = FState->Logger;
  // The mark is taken before logging, so RollbackTo drops only this statement's records.
  const TChangeLogMark mark = logger.Mark();
  db.StartTransaction();
  // Logging happens inside the transaction but before the statement runs. If it throws, the
  // statement is counted as refused, is never executed, and must have queued nothing.
  try {
    logger.LogStatement(0, kAlias, sql, query.Params(), options, GetKeys, CreateQuery);
  } catch (const std::exception&) {
    db.Rollback();
    ++FCounts.Refused;
    if (!logger.Pending().empty()) return fault("a refused statement left records queued");
    return std::nullopt;
  }
  std::vector<TChangedRow> changed;
  {
    // The session covers only ExecSQL, not the queries LogStatement may have made. If the database
    // refuses the statement, the transaction and this statement's records are both rolled back.
    TSession session(FState->Handle);
    try {
      query.ExecSQL();
    } catch (const std::exception&) {
      db.Rollback();
      logger.RollbackTo(mark);
      ++FCounts.Failed;
      return std::nullopt;
    }
    changed = session.ChangedRows();
  }
  db.Commit();

  // The statement's records: either one record of its text, read back as written, or key
  // records that name every changed row.
  std::optional<std::string> wrong;
  const auto& pending = logger.Pending();
  // A text record is recognised by a space as its second character. A single pending record of
  // that kind makes the result text, and such a record among several others is a fault.
  const bool text = pending.size() == 1 && pending[0].Record()[1] == ' ';
  for (const TPendingLine& line : pending) {
    if (line.Record()[1] == ' ' && !text) wrong = "a record of the statement's text among others";
  }
  if (text && !wrong) {
    const TPendingLine& line = pending[0];
    // The line break is added back so TLogReader reads a whole line, under the table name the
    // record was queued with.
    const std::string data = std::string(line.Record()) + std::string(kLineBreak);
    TLogReader reader(data, std::string(line.TableName()));
    TLogRecord record;
    const std::string flat = FlattenLineBreaks(sql);
    if (reader.Next(record) != rrRecord) {
      wrong = "its text record does not read back: " + reader.Error();
    } else if (flat.size() < record.Statement.size() ||
               flat.compare(flat.size() - record.Statement.size(), std::string::npos,
                            record.Statement) != 0) {
      wrong = "its text record reads back as another statement";
    } else if (record.Params.size() != static_cast<size_t>(query.Params().Count())) {
      wrong = "its text record reads back with another number of parameters";
    } else {
      // Parameters are compared as RenderParam shows them for this SQL, and the loop stops at the
      // first mismatch.
      for (int i = 0; i < query.Params().Count() && !wrong; ++i) {
        if (RenderParam(record.Params[static_cast<size_t>(i)], sql) !=
            RenderParam(query.Params()[i], sql)) {
          wrong = "its text record reads back with another value of :" + query.Params()[i].Name();
        }
      }
    }
    // With a text record, every changed row must belong to the record's table.
    for (const TChangedRow& row : changed) {
      if (!wrong && !SameText(row.Table->Name, line.TableName())) {
        wrong = std::string("it changed a row of ") + row.Table->Name + ", not of its text's table";
      }
    }
  }
  // Without a text record, each changed row needs a pending record of its table whose key body
  // parses into as many keys as the row has, with names and values in key order. For example, the
  // PAIRS row (2, 1) needs keys ID=2 then A=1.
  if (!text) {
    for (const TChangedRow& row : changed) {
      bool found = false;
      for (const TPendingLine& line : pending) {
        TKeyList keys;
        std::string error;
        if (!row.Integers || !SameText(line.TableName(), row.Table->Name) ||
            !ParseKeyBody(line.Record().substr(kFixedWidth), keys, error) ||
            keys.size() != row.Key.size()) {
          continue;
        }
        bool same = true;
        for (size_t k = 0; k < keys.size(); ++k) {
          same = same && SameText(keys[k].Name, row.Table->Keys[k]) && keys[k].Value == row.Key[k];
        }
        found = found || same;
      }
      // Only the first fault is kept, naming the unmatched row by its key values, for example
      // ITEMS (7).
      if (!found && !wrong) {
        std::string key;
        for (int64_t value : row.Key) key += (key.empty() ? "" : ",") + std::to_string(value);
        wrong =
            std::string("no record names its changed row ") + row.Table->Name + " (" + key + ")";
      }
    }
  }
  // This returns before RollbackTo, so the faulty statement's records stay pending.
  if (wrong) return fault(*wrong);
  // A statement that changed no row counts as Unchanged, whatever records it left.
  if (changed.empty()) {
    ++FCounts.Unchanged;
  } else {
    ++(text ? FCounts.Text : FCounts.Keyed);
  }
  // The statement's database changes stay committed, so later statements see them; only its
  // records are dropped.
  logger.RollbackTo(mark);  // the queue stays short
  return std::nullopt;
}

}  // namespace norvale::testing
