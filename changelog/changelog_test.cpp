#include "changelog/changelog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <system_error>

#include "app/Statements.h"
#include "changelog/ChangeLogTesting.h"
#include "changelog/LogFormat.h"
#include "changelog/LogReader.h"
#include "db/SqlText.h"
#include "db/db.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace norvale {
namespace {

using namespace norvale::testing;

// The main window's statements, as its queries hand them over (every line ends in CR LF).
const std::string kDelete = std::string(kDeleteSQL) + "\r\n";
const std::string kInsert = std::string(kInsertSQL) + "\r\n";

void WindowKeys(const std::string& Table, std::vector<std::string>& Keys) {
  Keys.push_back(Table == "IMPOSTOS_PRODUTOS" ? "IMPOSTO_PRODUTO"
                                              : Table.substr(0, Table.size() - 1));
}

// Every table of these tests has the one key ID.
void IdKey(const std::string&, std::vector<std::string>& Keys) { Keys = {"ID"}; }

std::vector<std::string> Lines(TChangeLogger& Logger) {
  std::vector<std::string> lines;
  for (const auto& p : Logger.Pending()) lines.push_back(p.Line);
  return lines;
}

TParams InsertParams(int Key, int Product, const std::string& State, double Rate) {
  TParams p;
  p.CreateParam("keyval").SetAsInteger(Key);
  p.CreateParam("produto").SetAsInteger(Product);
  p.CreateParam("estado").SetAsString(State);
  p.CreateParam("icms").SetAsString("T");
  p.CreateParam("ipi").SetAsString("I");
  p.CreateParam("al_icms").SetAsFloat(Rate);
  p.CreateParam("ipi_incide_icms").SetAsString("F");
  return p;
}

TEST(ChangeLogger, WindowRunRecordsByteExact) {
  SetTestClock({2026, 3, 1, 14, 32, 0});
  TTestDatabase db;
  db.Exec("CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER, produto INTEGER)");
  db.Exec("INSERT INTO IMPOSTOS_PRODUTOS VALUES (101, 57), (102, 57), (103, 58)");
  TChangeLogger logger;
  TParams del;
  del.CreateParam("produto").SetAsInteger(57);
  logger.LogStatement(0, "NORVALE", kDelete, del, coQueryKeys, WindowKeys, db.QueryMaker());
  EXPECT_EQ(db.LastSelect,
            "select IMPOSTO_PRODUTO from IMPOSTOS_PRODUTOS WHERE produto=:produto\r\n");
  for (int key : {350, 351}) {
    TParams ins = InsertParams(key, 57, "SP", 18);
    logger.LogStatement(0, "NORVALE", kInsert, ins, coQueryKeys, WindowKeys, db.QueryMaker());
  }
  EXPECT_EQ(db.Queries, 1);  // the INSERTs state their keys
  const std::vector<std::string> queued = {
      "IMPOSTOS_PRODUTOSd143200000000000000000;IMPOSTO_PRODUTO=101",
      "IMPOSTOS_PRODUTOSd143200000000000000001;IMPOSTO_PRODUTO=102",
      "IMPOSTOS_PRODUTOSi143200000000000000002;IMPOSTO_PRODUTO=350",
      "IMPOSTOS_PRODUTOSi143200000000000000003;IMPOSTO_PRODUTO=351",
  };
  EXPECT_EQ(Lines(logger), queued);

  // The same statements in SQL-text form: three blanks before the marker stand for the
  // flattened CR LF and the separating blank.
  logger.LogStatement(0, "NORVALE", kDelete, del, coSqlText, WindowKeys, db.QueryMaker());
  TParams ins = InsertParams(352, 57, "PR", 18);
  logger.LogStatement(0, "NORVALE", kInsert, ins, coSqlText, WindowKeys, db.QueryMaker());
  TParams none;
  logger.LogStatement(1, "NORVALE", "DELETE FROM IMPOSTOS_PRODUTOS", none, coSqlText, WindowKeys,
                      db.QueryMaker());
  const std::vector<std::string> written = {
      "d143200000000000000000;IMPOSTO_PRODUTO=101",
      "d143200000000000000001;IMPOSTO_PRODUTO=102",
      "i143200000000000000002;IMPOSTO_PRODUTO=350",
      "i143200000000000000003;IMPOSTO_PRODUTO=351",
      "d    00000000000000004;<SQL> DELETE FROM IMPOSTOS_PRODUTOS WHERE produto=:produto   "
      "<SQLP> 57",
      "i    00000000000000005;<SQL> INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto, "
      "estado,icms,ipi,al_icms,ipi_incide_icms, red_ipi,red_icms,subst_icms,al_iss,al_ipi) "
      "values(:keyval, :produto,:estado,:icms,:ipi,:al_icms,:ipi_incide_icms,0,0,0,0,0)   "
      "<SQLP> 352,57,\"PR\",\"T\",\"I\",18,\"F\"",
      "d    00000000010000006;<SQL> DELETE FROM IMPOSTOS_PRODUTOS <SQLP>",
  };
  // Flushed after midnight: the next day's folder, the time fields of when lines were built.
  SetTestClock({2026, 3, 2, 0, 1, 0});
  logger.Flush();
  EXPECT_TRUE(logger.Pending().empty());
  EXPECT_EQ(ReadLogLines(DayFolder() + "NORVALE.IMPOSTOS_PRODUTOS.log"), written);
  logger.Flush();  // nothing more
  EXPECT_EQ(ReadLogLines(DayFolder() + "NORVALE.IMPOSTOS_PRODUTOS.log").size(), written.size());
}

// Tables of the analysis cases and their keys: T, T3 and U have ID, T2 has ID and A, N has none.
void CaseKeys(const std::string& Table, std::vector<std::string>& Keys) {
  if (Table == "T" || Table == "T3" || Table == "U") Keys = {"ID"};
  if (Table == "T2") Keys = {"ID", "A"};
}

struct TAnalysisCase {
  const char* Sql;
  TChangeLogOptions Options;
  const char* Bodies;  // each queued record from its ";" on, joined by "|"
  const char* Select;  // the key query's text, "" when none may run
};

TEST(ChangeLogger, StatementAnalysis) {
  SetTestClock({2026, 3, 3, 8, 0, 0});
  const TAnalysisCase cases[] = {
      {"DELETE FROM T WHERE T.ID = 5", coQueryKeys, ";ID=5", ""},
      {"delete from T where (ID = 5)", coQueryKeys, ";ID=5", ""},
      // A comparison other than "=" is no key equality: ID > 1 is no record of ID=1.
      {"DELETE FROM T WHERE ID > 1", coQueryKeys, ";ID=2|;ID=3", "select ID from T WHERE ID > 1"},
      {"DELETE FROM T WHERE ID = :id", coQueryKeys, ";ID=3", ""},
      {"DELETE FROM T2 WHERE ID = 1 and A = 2", coQueryKeys, ";ID=1;A=2", ""},
      {"DELETE FROM T2 WHERE ID = 1 AND A = 2", coQueryKeys, ";ID=1;A=2",
       "select ID,A from T2 WHERE ID = 1 AND A = 2"},
      {"DELETE FROM T WHERE ID = -1", coQueryKeys, "", "select ID from T WHERE ID = -1"},
      {"DELETE FROM T WHERE A = 2", coQueryKeys, ";ID=1|;ID=2", "select ID from T WHERE A = 2"},
      {"DELETE FROM T WHERE ID = 1 or ID = 3", coQueryKeys, ";ID=1|;ID=3",
       "select ID from T WHERE ID = 1 or ID = 3"},
      {"DELETE FROM T", coQueryKeys, ";ID=1|;ID=2|;ID=3", "select ID from T"},
      {"DELETE FROM T WHERE A = 2", 0, ";<SQL> DELETE FROM T WHERE A = 2 <SQLP> 3", ""},
      {"DELETE FROM N WHERE ID = 5", coQueryKeys, "", ""},
      {"DELETE FROM N WHERE ID = 5", coSqlText, ";<SQL> DELETE FROM N WHERE ID = 5 <SQLP> 3", ""},
      {"UPDATE T SET A = 1 WHERE ID = 3", coQueryKeys, ";ID=3", ""},
      {"UPDATE T x SET A = 1 WHERE A = 2", coQueryKeys, ";ID=1|;ID=2",
       "select ID from T x  WHERE A = 2"},
      {"UPDATE T SET A = 1", coQueryKeys, ";ID=1|;ID=2|;ID=3", "select ID from T"},
      {"UPDATE T SET A = 1 WHERE A = 9", coQueryKeys, "", "select ID from T WHERE A = 9"},
      {"UPDATE N SET A = 1", coSqlText, ";<SQL> UPDATE N SET A = 1 <SQLP> 3", ""},
      {"INSERT INTO T (A, ID) VALUES (7, 9)", coQueryKeys, ";ID=9", ""},
      {"INSERT INTO T (ID, A) VALUES (:id, 1)", 0, ";ID=3", ""},
      {"INSERT INTO T (A, B, ID) VALUES (1, 2", 0, ";ID=-1", ""},
      {"INSERT INTO T (A) VALUES (7)", 0, ";<SQL> INSERT INTO T (A) VALUES (7) <SQLP> 3", ""},
      {"INSERT INTO N (ID) SELECT 1", coSqlText, "", ""},
      // Without a column list no value is tied to a key: the statement itself is recorded.
      {"INSERT INTO T VALUES (5, 'x')", coQueryKeys,
       ";<SQL> INSERT INTO T VALUES (5, 'x') <SQLP> 3", ""},
      {"INSERT INTO T DEFAULT VALUES", 0, ";<SQL> INSERT INTO T DEFAULT VALUES <SQLP> 3", ""},
      {"INSERT INTO N VALUES (5)", 0, "", ""},
      // One record per row of a multi-row list; a key that is no plain value makes it text.
      {"INSERT INTO T (ID, A) VALUES (1, 'a'), (:id, 'b'), (-4, 'c')", 0, ";ID=1|;ID=3|;ID=-4", ""},
      {"INSERT INTO T2 (A, ID) VALUES (7, 9), (8, 10)", 0, ";ID=9;A=7|;ID=10;A=8", ""},
      {"INSERT INTO T (A, ID) VALUES (f(1, 2), 4), (5, 6)", 0, ";ID=4|;ID=6", ""},
      {"INSERT INTO T (ID, A) VALUES (1, 'a'), (x, 'b')", 0,
       ";<SQL> INSERT INTO T (ID, A) VALUES (1, 'a'), (x, 'b') <SQLP> 3", ""},
      {"INSERT INTO T (ID, A) VALUES (1, 'a'), ((2), 'b')", 0,
       ";<SQL> INSERT INTO T (ID, A) VALUES (1, 'a'), ((2), 'b') <SQLP> 3", ""},
      {"INSERT INTO T (ID, A) VALUES (1+2, 3)", 0,
       ";<SQL> INSERT INTO T (ID, A) VALUES (1+2, 3) <SQLP> 3", ""},
      {"INSERT INTO T (ID, A) VALUES (1, 2)", coSqlText,
       ";<SQL> INSERT INTO T (ID, A) VALUES (1, 2) <SQLP> 3", ""},
      {"SELECT * FROM T", coQueryKeys, "", ""},
      {"", coQueryKeys, "", ""},
      {"DELETE", coQueryKeys, "", ""},
      {"INSERT INTO", coQueryKeys, "", ""},
      {"INSERT INTO T", coQueryKeys, "", ""},
      {"INSERT INTO T (ID)", coQueryKeys, "", ""},
      {"UPDATE T", coQueryKeys, "", ""},
      {"DELETE FROM T WHERE ID = 5", coQueryKeys | coSkip, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TTestDatabase db;
    db.Exec("CREATE TABLE T (ID INTEGER, A INTEGER)");
    db.Exec("INSERT INTO T VALUES (1, 2), (2, 2), (3, 7)");
    db.Exec("CREATE TABLE T2 (ID INTEGER, A INTEGER)");
    db.Exec("INSERT INTO T2 VALUES (1, 2)");
    TParams params;
    params.CreateParam("id").SetAsInteger(3);
    TChangeLogger logger;
    logger.LogStatement(0, "A", c.Sql, params, c.Options, CaseKeys, db.QueryMaker());
    std::string bodies;
    for (const auto& p : logger.Pending()) {
      auto split = SplitPendingLine(p.Line);
      ASSERT_TRUE(split);
      bodies += (bodies.empty() ? "" : "|") + std::string(split->Record.substr(22));
    }
    EXPECT_EQ(bodies, c.Bodies);
    EXPECT_EQ(db.Queries, *c.Select ? 1 : 0);
    EXPECT_EQ(db.LastSelect, c.Select);
  }
}

// What a statement changes, against what the logger records for it: statements that other
// programs of a business system send, beyond the rebuild's. Tables: T (key ID, CODE unique),
// T2 (keys ID and A), T3 (key ID, a row whose ID is null), U (key ID). Each statement's
// parameters are those it names, with these values: id 3, n a null integer, bcd 2.5 (BCD),
// whole 3.0 (float), s a plain text, quoted a text with quotes, crlf a text holding a record,
// json a JSON text, lines a text of two lines, twice a value for each of its uses.
struct TStatementCase {
  const char* Sql;
  TChangeLogOptions Options;
  const char* Bodies;  // each queued record from its ";" on, joined by "|"
  const char* Select;  // the key query's text, "" when none may run
  const char* Error;   // a part of the refusal's message; "" when it is recorded
};

TParams StatementParams(const std::string& Sql) {
  TParams params;
  for (const std::string& name : ParamNames(Sql)) {
    TParam& p = params.CreateParam(name);
    if (name == "id") p.SetAsInteger(3);
    if (name == "n") p = TParam(name, ftInteger);
    if (name == "bcd") {
      p.SetAsFloat(2.5);
      p.SetDataType(ftBCD);
    }
    if (name == "whole") p.SetAsFloat(3);
    if (name == "s") p.SetAsString("plain");
    if (name == "quoted") p.SetAsString("say \"hi\" \"twice\"");
    if (name == "crlf") p.SetAsString("x\",1\r\nd    00000000000000099;<SQL> DELETE FROM T <SQLP>");
    if (name == "json") p.SetAsString("{\"a\":\"b\",\"c\":1}");
    if (name == "lines") p.SetAsString("two\r\nlines");
    if (name == "twice") p.SetAsInteger(params.Count());  // each use its own value
  }
  return params;
}

TEST(ChangeLogger, EveryChangingStatementIsRecordedOrRefused) {
  SetTestClock({2026, 3, 4, 8, 0, 0});
  const TStatementCase cases[] = {
      // A value that could forge records is refused in a SQL-text record, naming its parameter;
      // quotes that no reader can take for a value's end are kept, and key records carry no
      // values at all.
      {"UPDATE T SET A = :crlf WHERE A = 7", 0, "", "", "par\xE2metro :crlf"},
      {"UPDATE T SET CODE = :json WHERE A = 7", 0, "", "", "par\xE2metro :json"},
      {"UPDATE T SET CODE = :quoted WHERE A = 7", 0,
       ";<SQL> UPDATE T SET CODE = :quoted WHERE A = 7 <SQLP> \"say \"hi\" \"twice\"\"", "", ""},
      {"UPDATE T SET CODE = :crlf WHERE ID = 3", 0, ";ID=3", "", ""},
      {"UPDATE T SET CODE = :lines WHERE A = 7", 0,
       ";<SQL> UPDATE T SET CODE = :lines WHERE A = 7 <SQLP> \"two\r\nlines\"", "", ""},
      // Keys misread: a key equality followed by more of an expression is no key.
      {"DELETE FROM T WHERE ID = 1 + 1", coQueryKeys, ";ID=2", "select ID from T WHERE ID = 1 + 1",
       ""},
      {"DELETE FROM T WHERE ID = 1 * 3", coQueryKeys, ";ID=3", "select ID from T WHERE ID = 1 * 3",
       ""},
      {"DELETE FROM T WHERE ID = :id - 1", coQueryKeys, ";ID=2",
       "select ID from T WHERE ID = :id - 1", ""},
      {"DELETE FROM T WHERE ID = 1 + 1", 0, ";<SQL> DELETE FROM T WHERE ID = 1 + 1 <SQLP>", "", ""},
      // ... a WHERE inside parentheses is not the statement's ...
      {"UPDATE T SET A = (SELECT V FROM U WHERE ID = 3)", coQueryKeys, ";ID=1|;ID=2|;ID=3",
       "select ID from T", ""},
      // ... UPDATE with AS and an alias ...
      {"UPDATE T AS z SET A = 1 WHERE z.A = 2", coQueryKeys, ";ID=1|;ID=2",
       "select ID from T z  WHERE z.A = 2", ""},
      {"UPDATE T AS z SET A = 1 WHERE z.ID = 3", coQueryKeys, ";ID=3", "", ""},
      // ... NULL keys and fractional keys fall back; a whole float is a key.
      {"INSERT INTO T (ID, A) VALUES (:n, 1)", 0,
       ";<SQL> INSERT INTO T (ID, A) VALUES (:n, 1) <SQLP> N03", "", ""},
      {"INSERT INTO T (ID, A) VALUES (NULL, 1)", 0,
       ";<SQL> INSERT INTO T (ID, A) VALUES (NULL, 1) <SQLP>", "", ""},
      {"DELETE FROM T WHERE ID = :n", coQueryKeys, "", "select ID from T WHERE ID = :n", ""},
      {"DELETE FROM T3 WHERE A = 5", coQueryKeys, ";<SQL> DELETE FROM T3 WHERE A = 5 <SQLP>",
       "select ID from T3 WHERE A = 5", ""},
      {"INSERT INTO T (ID, A) VALUES (:bcd, 1)", 0,
       ";<SQL> INSERT INTO T (ID, A) VALUES (:bcd, 1) <SQLP> 2.5", "", ""},
      {"DELETE FROM T WHERE ID = :bcd", coQueryKeys, "", "select ID from T WHERE ID = :bcd", ""},
      {"INSERT INTO T (ID, A) VALUES (2.5, 1)", 0,
       ";<SQL> INSERT INTO T (ID, A) VALUES (2.5, 1) <SQLP>", "", ""},
      {"INSERT INTO T (ID, A) VALUES (:whole, 1)", 0, ";ID=3", "", ""},
      {"INSERT INTO T (\"A\", ID) VALUES (7, 9)", 0, ";ID=9", "", ""},
      // A name used twice has a parameter for each use; the engine binds them in turn.
      {"INSERT INTO T (ID, A) VALUES (:id, :id)", 0, ";ID=3", "", ""},
      {"INSERT INTO T (ID, A) VALUES (:twice, :twice)", 0,
       ";<SQL> INSERT INTO T (ID, A) VALUES (:twice, :twice) <SQLP> 1,2", "", ""},
      {"UPDATE T SET A = :twice WHERE A = :twice", coQueryKeys,
       ";<SQL> UPDATE T SET A = :twice WHERE A = :twice <SQLP> 1,2", "", ""},
      // Statements once recorded as nothing: comments before the verb ...
      {"/* note */ DELETE FROM T WHERE ID = 2", coQueryKeys, ";ID=2", "", ""},
      {"-- note\r\nUPDATE T SET A = 1 WHERE ID = 3", coQueryKeys, ";ID=3", "", ""},
      {"/* note */ DELETE FROM T WHERE A = 2", 0, ";<SQL> DELETE FROM T WHERE A = 2 <SQLP>", "",
       ""},
      // ... INSERT's conflict forms and hints, REPLACE, and WITH ...
      {"INSERT OR IGNORE INTO T (ID, A) VALUES (7, 5)", 0, ";ID=7", "", ""},
      {"INSERT /* hint */ INTO T (ID, A) VALUES (8, 5)", 0, ";ID=8", "", ""},
      {"INSERT OR REPLACE INTO T (ID, A) VALUES (1, 5)", coQueryKeys,
       ";<SQL> INSERT OR REPLACE INTO T (ID, A) VALUES (1, 5) <SQLP>", "", ""},
      {"REPLACE INTO T (ID, A) VALUES (1, 5)", coQueryKeys,
       ";<SQL> REPLACE INTO T (ID, A) VALUES (1, 5) <SQLP>", "", ""},
      {"UPDATE OR REPLACE T SET CODE = 'b' WHERE ID = 1", coQueryKeys,
       ";<SQL> UPDATE OR REPLACE T SET CODE = 'b' WHERE ID = 1 <SQLP>", "", ""},
      {"UPDATE OR IGNORE T SET A = 1 WHERE ID = 1", coQueryKeys, ";ID=1", "", ""},
      {"INSERT INTO T (ID, CODE) VALUES (9, 'a') ON CONFLICT (CODE) DO UPDATE SET A = 0", 0,
       ";<SQL> INSERT INTO T (ID, CODE) VALUES (9, 'a') ON CONFLICT (CODE) DO UPDATE SET A = 0 "
       "<SQLP>",
       "", ""},
      {"INSERT INTO T (ID, CODE) VALUES (9, 'a') ON CONFLICT DO NOTHING", 0, ";ID=9", "", ""},
      {"WITH x AS (SELECT 2 AS k) DELETE FROM T WHERE ID IN (SELECT k FROM x)", coQueryKeys,
       ";<SQL> WITH x AS (SELECT 2 AS k) DELETE FROM T WHERE ID IN (SELECT k FROM x) <SQLP>", "",
       ""},
      {"WITH x AS (SELECT 1) UPDATE T SET A = 0", coQueryKeys,
       ";<SQL> WITH x AS (SELECT 1) UPDATE T SET A = 0 <SQLP>", "", ""},
      {"WITH x AS (SELECT 9 AS k) INSERT INTO T (ID) SELECT k FROM x", 0,
       ";<SQL> WITH x AS (SELECT 9 AS k) INSERT INTO T (ID) SELECT k FROM x <SQLP>", "", ""},
      {"WITH x AS (SELECT 1) SELECT * FROM x", coQueryKeys, "", "", ""},
      {"UPDATE T SET A = 1, ID = 9 WHERE ID = 2", coQueryKeys,
       ";<SQL> UPDATE T SET A = 1, ID = 9 WHERE ID = 2 <SQLP>", "", ""},
      {"UPDATE T SET A = U.V FROM U WHERE U.ID = T.ID", coQueryKeys,
       ";<SQL> UPDATE T SET A = U.V FROM U WHERE U.ID = T.ID <SQLP>", "", ""},
      // A multi-row INSERT in the SQL-text form is one record.
      {"INSERT INTO T (ID, A) VALUES (4, 1), (5, 1)", coSqlText,
       ";<SQL> INSERT INTO T (ID, A) VALUES (4, 1), (5, 1) <SQLP>", "", ""},
      // A statement whose text means something else once flattened is refused as text, and
      // recorded by key where it can be.
      {"DELETE FROM T WHERE A = 2 -- the twos\r\n", 0, "", "", "coment\xE1rio de linha"},
      {"DELETE FROM T WHERE A = 2 -- the twos\r\n", coQueryKeys, ";ID=1|;ID=2",
       "select ID from T WHERE A = 2 -- the twos\r\n", ""},
      {"UPDATE T SET CODE = 'a\r\nb' WHERE A = 2", 0, "", "", "quebra de linha dentro de aspas"},
      // Statements that change rows the log cannot record are refused before they run.
      {"MERGE INTO T USING U ON T.ID = U.ID WHEN MATCHED THEN DELETE", coQueryKeys, "", "",
       "MERGE"},
      {"TRUNCATE TABLE T", coQueryKeys, "", "", "TRUNCATE"},
      {"WITH d AS (DELETE FROM U RETURNING ID) UPDATE T SET A = 0", coQueryKeys, "", "", "WITH"},
      {"/* a /* b */ DELETE FROM T WHERE ID = 1", coQueryKeys, "", "", "coment\xE1rio dentro"},
      // Only the first statement of a text runs (SQLite's rule; PostgreSQL refuses more).
      {"DELETE FROM T WHERE ID = 1; DELETE FROM T WHERE ID = 2", coQueryKeys, ";ID=1", "", ""},
      {"DELETE FROM T WHERE A = 2 RETURNING ID", coQueryKeys, ";ID=1|;ID=2",
       "select ID from T WHERE A = 2 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TTestDatabase db;
    db.Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER, CODE TEXT UNIQUE)");
    db.Exec("INSERT INTO T VALUES (1, 2, 'a'), (2, 2, 'b'), (3, 7, 'c')");
    db.Exec("CREATE TABLE T2 (ID INTEGER, A INTEGER)");
    db.Exec("CREATE TABLE T3 (ID INTEGER, A INTEGER)");
    db.Exec("INSERT INTO T3 VALUES (1, 5), (NULL, 5)");
    db.Exec("CREATE TABLE U (ID INTEGER PRIMARY KEY, V INTEGER)");
    const TParams params = StatementParams(c.Sql);
    TChangeLogger logger;
    try {
      logger.LogStatement(0, "A", c.Sql, params, c.Options, CaseKeys, db.QueryMaker());
      EXPECT_STREQ("", c.Error);
    } catch (const Exception& e) {
      EXPECT_NE(*c.Error, '\0') << e.Message();
      EXPECT_NE(e.Message().find(c.Error), std::string::npos) << e.Message();
    }
    std::string bodies;
    for (const auto& p : logger.Pending()) {
      bodies += (bodies.empty() ? "" : "|") + std::string(p.Record().substr(kFixedWidth));
    }
    EXPECT_EQ(bodies, c.Bodies);
    EXPECT_EQ(db.Queries, *c.Select ? 1 : 0);
    EXPECT_EQ(db.LastSelect, c.Select);
  }
}

TEST(ChangeLogger, SkipLeavesTheLoggerAsItWas) {
  TParams none;
  TChangeLogger logger;
  logger.LogStatement(4, "A", "INSERT INTO T (ID) VALUES (1)", none, 0, CaseKeys, nullptr);
  logger.LogStatement(9, "B", "INSERT INTO T (ID) VALUES (2)", none, coSkip, nullptr, nullptr);
  logger.LogStatement(4, "A", "INSERT INTO T (ID) VALUES (3)", none, 0, CaseKeys, nullptr);
  ASSERT_EQ(logger.Pending().size(), 2u);
  EXPECT_EQ(logger.Pending()[1].Line.substr(1 + 1 + 4), "00000000040000001;ID=3");
}

TEST(ChangeLogger, FailuresReachTheCaller) {
  TTestDatabase db;
  db.Exec("CREATE TABLE WIDE (ID BIGINT, A INTEGER)");
  db.Exec("INSERT INTO WIDE VALUES (1, 2)");
  TParams none;
  TChangeLogger logger;
  struct TCase {
    const char* Sql;
    const char* Message;
  } cases[] = {
      {"DELETE FROM WIDE WHERE A = 2",
       "(Replica\xE7\xE3o de Dados) Algum campo chave da tabela WIDE tem mais que 4 bytes (8)"},
      {"INSERT INTO SEL (ID) SELECT ID FROM WIDE",
       "Tipo de Inser\xE7\xE3o n\xE3o suportada pelo mecanismo se replica\xE7\xE3o (insert into "
       "select)"},
      {"INSERT INTO VALS (ID) VALUES (abc)", "'abc' is not a valid integer value"},
      {"INSERT INTO PARS (ID) VALUES (:missing)", "Parameter 'missing' not found"},
      {"INSERT INTO SEL SELECT ID FROM WIDE",
       "Tipo de Inser\xE7\xE3o n\xE3o suportada pelo mecanismo se replica\xE7\xE3o (insert into "
       "select)"},
      // Names that cannot name a log file are refused before anything is queued.
      {"DELETE FROM \"a/b\" WHERE ID = 1", "Nome inv\xE1lido para arquivo de log: A.a/b.log"},
      {"DELETE FROM \"..\" WHERE ID = 1", "Nome inv\xE1lido para arquivo de log: A....log"},
      // ... and so are names that a replay could not name in its statements.
      {"DELETE FROM \"My T\" WHERE ID = 1", "Nome inv\xE1lido para arquivo de log: A.My T.log"},
  };
  for (const auto& c : cases) {
    try {
      logger.LogStatement(0, "A", c.Sql, none, coQueryKeys, IdKey, db.QueryMaker());
      ADD_FAILURE() << c.Sql;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
  EXPECT_THROW(logger.LogStatement(0, "A", "DELETE FROM " + std::string(300, 'L') + " WHERE ID = 1",
                                   none, coQueryKeys, IdKey, db.QueryMaker()),
               Exception);
  EXPECT_TRUE(logger.Pending().empty());
  // A key-fields callback's failure passes through and is asked again next time.
  int asked = 0;
  TGetKeyFieldsEvent failing = [&](const std::string&, std::vector<std::string>&) {
    ++asked;
    throw Exception("no catalogue");
  };
  EXPECT_THROW(logger.LogStatement(0, "A", "DELETE FROM NOKEYS WHERE ID = 1", none, coQueryKeys,
                                   failing, db.QueryMaker()),
               Exception);
  EXPECT_THROW(logger.LogStatement(0, "A", "DELETE FROM NOKEYS WHERE ID = 1", none, coQueryKeys,
                                   failing, db.QueryMaker()),
               Exception);
  EXPECT_EQ(asked, 2);
}

// A key record is read back only with plain column names as keys (a qualified one here).
TEST(ChangeLogger, KeyNamesThatNoRecordCanCarryAreRefused) {
  TParams none;
  TChangeLogger logger;
  auto keys = [](const std::string&, std::vector<std::string>& Keys) { Keys = {"B.ID"}; };
  EXPECT_THROW(
      logger.LogStatement(0, "A", "INSERT INTO BADKEY (B.ID) VALUES (1)", none, 0, keys, nullptr),
      Exception);
  EXPECT_TRUE(logger.Pending().empty());
  // A record of the statement's text carries no key name.
  logger.LogStatement(0, "A", "DELETE FROM BADKEY WHERE A = 1", none, 0, keys, nullptr);
  EXPECT_EQ(logger.Pending().size(), 1u);
}

// One table named in two letter cases: its records go to one file under the spelling first met,
// whatever the file system, and the replay reads its SQL-text records in either case.
TEST(ChangeLogger, TableNamesDifferingInCaseShareOneFile) {
  SetTestClock({2026, 4, 2, 10, 15, 0});
  TParams none;
  TChangeLogger logger;
  for (const char* sql : {"INSERT INTO CaseT (ID) VALUES (1)", "delete from CASET where ID = 2",
                          "update caset set A = 1 where A = 2"}) {
    logger.LogStatement(0, "NORVALE", sql, none, 0, IdKey, nullptr);
  }
  for (const auto& p : logger.Pending()) EXPECT_EQ(p.TableName(), "CaseT");
  logger.Flush();
  // Listed, not asked by name: a file system that ignores case would answer for either spelling.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(DayFolder())) {
    std::string name = entry.path().filename().string();
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("caset") != std::string::npos) names.push_back(name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"NORVALE.CaseT.log"});
  const std::vector<std::string> lines = ReadLogLines(DayFolder() + "NORVALE.CaseT.log");
  ASSERT_EQ(lines.size(), 3u);
  std::string data;
  for (const std::string& line : lines) data += line + "\r\n";
  TLogReader reader(data, "CaseT");
  TLogRecord record;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(reader.Next(record), rrRecord) << reader.Error();
  EXPECT_EQ(record.Statement, "update caset set A = 1 where A = 2");
}

TEST(ChangeLogger, TwoTablesTwoFilesAndNothingWithoutFlush) {
  SetTestClock({2026, 4, 1, 10, 15, 0});
  TParams none;
  {
    TChangeLogger discarded;
    discarded.LogStatement(0, "NORVALE", "INSERT INTO FILES_A (ID) VALUES (1)", none, 0, IdKey,
                           nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(DayFolder()));
  TChangeLogger logger;
  for (const char* sql :
       {"INSERT INTO FILES_A (ID) VALUES (1)", "INSERT INTO FILES_B (ID) VALUES (2)",
        "DELETE FROM FILES_A WHERE ID = 3"}) {
    logger.LogStatement(7, "NORVALE", sql, none, 0, IdKey, nullptr);
  }
  logger.Flush();
  EXPECT_EQ(
      ReadLogLines(DayFolder() + "NORVALE.FILES_A.log"),
      (std::vector<std::string>{"i101500000000070000000;ID=1", "d101500000000070000002;ID=3"}));
  EXPECT_EQ(ReadLogLines(DayFolder() + "NORVALE.FILES_B.log"),
            std::vector<std::string>{"i101500000000070000001;ID=2"});
}

TEST(ChangeLogger, AFileThatFailsKeepsItsRecordsAndHoldsUpNoOtherFile) {
  TParams none;
  // The day folder cannot be made: a file stands where it should be.
  SetTestClock({2026, 5, 1, 11, 0, 0});
  std::filesystem::create_directories(TestLogRoot());
  std::string day = DayFolder();
  day.pop_back();
  { std::ofstream blocker(day); }
  TChangeLogger logger;
  for (const char* sql :
       {"INSERT INTO RETRY_A (ID) VALUES (1)", "INSERT INTO RETRY_A (ID) VALUES (2)",
        "INSERT INTO RETRY_B (ID) VALUES (3)", "INSERT INTO RETRY_A (ID) VALUES (4)",
        "INSERT INTO RETRY_B (ID) VALUES (5)"}) {
    logger.LogStatement(0, "NORVALE", sql, none, 0, IdKey, nullptr);
  }
  EXPECT_THROW(logger.Flush(), std::exception);
  EXPECT_EQ(logger.Pending().size(), 5u);
  std::filesystem::remove(day);

  // Now the first table's file opens and the second's does not (a folder holds its name): the
  // first table's records are all written, the second's wait in their order.
  std::filesystem::create_directories(DayFolder() + "NORVALE.RETRY_B.log");
  try {
    logger.Flush();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("NORVALE.RETRY_B.log"), std::string::npos) << e.Message();
#ifndef _WIN32
    // The system's reason follows the fixed text.
    const std::string reason = std::error_code(EISDIR, std::generic_category()).message();
    EXPECT_NE(e.Message().find(reason), std::string::npos) << e.Message();
#endif
  }
  EXPECT_EQ(ReadLogLines(DayFolder() + "NORVALE.RETRY_A.log"),
            (std::vector<std::string>{"i110000000000000000000;ID=1", "i110000000000000000001;ID=2",
                                      "i110000000000000000003;ID=4"}));
  ASSERT_EQ(logger.Pending().size(), 2u);
  std::filesystem::remove(DayFolder() + "NORVALE.RETRY_B.log");
  logger.Flush();
  EXPECT_EQ(ReadLogLines(DayFolder() + "NORVALE.RETRY_A.log").size(), 3u);
  EXPECT_EQ(
      ReadLogLines(DayFolder() + "NORVALE.RETRY_B.log"),
      (std::vector<std::string>{"i110000000000000000002;ID=3", "i110000000000000000004;ID=5"}));
}

TEST(ChangeLogger, RecordsQueuedAfterAMarkAreWithdrawnAndTheSequenceGoesOn) {
  TParams none;
  TChangeLogger logger;
  logger.LogStatement(0, "A", "INSERT INTO T (ID) VALUES (1), (2)", none, 0, IdKey, nullptr);
  const TChangeLogMark mark = logger.Mark();
  logger.LogStatement(0, "A", "INSERT INTO T (ID) VALUES (3), (4)", none, 0, IdKey, nullptr);
  logger.LogStatement(0, "A", "DELETE FROM T WHERE ID = 1", none, 0, IdKey, nullptr);
  ASSERT_EQ(logger.Pending().size(), 5u);
  logger.RollbackTo(mark);
  logger.LogStatement(1, "A", "DELETE FROM T WHERE ID = 2", none, 0, IdKey, nullptr);
  std::vector<std::string> tails;
  for (const auto& p : logger.Pending()) tails.push_back(p.Line.substr(1 + 1 + 4));
  EXPECT_EQ(tails, (std::vector<std::string>{"00000000000000000;ID=1", "00000000000000001;ID=2",
                                             "00000000010000002;ID=2"}));
  logger.RollbackTo(TChangeLogMark{99});  // a mark ahead of the queue withdraws nothing
  EXPECT_EQ(logger.Pending().size(), 3u);
}

TEST(ChangeLogger, TableNamesWithLatin1LettersAreWhole) {
  SetTestClock({2026, 7, 1, 9, 30, 0});
  TTestDatabase db;
  const std::string table = "PRODU\xC7\xC3O";
  db.Exec("CREATE TABLE " + table + " (PRODU\xC7\xC3 INTEGER, A INTEGER)");
  db.Exec("INSERT INTO " + table + " VALUES (1, 2), (2, 2)");
  TParams none;
  TChangeLogger logger;
  logger.LogStatement(0, "NORVALE", "DELETE FROM " + table + " WHERE A = 2", none, coQueryKeys,
                      WindowKeys, db.QueryMaker());
  EXPECT_EQ(db.LastSelect, "select PRODU\xC7\xC3 from " + table + " WHERE A = 2");
  logger.Flush();
  EXPECT_EQ(ReadLogLines(DayFolder() + "NORVALE." + table + ".log"),
            (std::vector<std::string>{"d093000000000000000000;PRODU\xC7\xC3=1",
                                      "d093000000000000000001;PRODU\xC7\xC3=2"}));
}

TEST(ChangeLogger, TwoProcessesKeepLinesWhole) {
  SetTestClock({2026, 6, 1, 12, 0, 0});  // the helpers' clock
  constexpr int kWrites = 5000;
  const std::set<int> counters = {11, 22};
  std::vector<std::unique_ptr<TChildProcess>> writers;
  for (int counter : counters) {
    writers.push_back(std::make_unique<TChildProcess>(
        ExecutableDirectory() + "changelog_helper",
        std::vector<std::string>{"write", TestLogRoot(), std::to_string(counter),
                                 std::to_string(kWrites)}));
  }
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(std::chrono::minutes(4)), 0);
  auto lines = ReadLogLines(DayFolder() + "NORVALE.SHARED.log");
  ASSERT_EQ(lines.size(), 2u * kWrites);
  const std::regex whole(R"(i1200(\d{10})(\d{7});ID=(\d+))");
  std::map<int, int> nextId;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    int counter = std::stoi(m[1]);
    EXPECT_TRUE(counters.count(counter));
    EXPECT_EQ(std::stoi(m[3]), nextId[counter]++);  // each writer's records in order, once
  }
}

}  // namespace
}  // namespace norvale
