// Values on their way to the replica, on both engines and across them: what the source stores
// arrives as the engine stores it (told by the engines themselves: SQLite's typeof and hex,
// PostgreSQL's type and the bytes of its text form), a value the target cannot hold is refused
// naming table, key and column, and the check sees every difference of what is stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "replay/ReplayTesting.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

using namespace norvale::testing;

// Between databases of one engine every value is written as it was read: only these two
// have values to refuse.
const TEnginePair kCrossPairs[] = {
    {teSqlite, tePostgres, "sqlite_to_postgresql"},
    {tePostgres, teSqlite, "postgresql_to_sqlite"},
};

std::string Hex(const std::string& Bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : Bytes) text += std::string{kDigits[c >> 4], kDigits[c & 15]};
  return text;
}

// "5 €, ok ✓ 😀" in UTF-8.
const std::string kUnicode = "5 \xE2\x82\xAC, ok \xE2\x9C\x93 \xF0\x9F\x98\x80";

// One column of a case: its type on each engine and the source's value as an SQL expression
// (the statements' own text is Latin-1, so texts beyond it are given in hex or escapes).
struct TValueCase {
  const char* SourceType;
  const char* TargetType;
  std::string Expression;
  // What the target holds, as Fingerprint gives it; empty: what the source holds.
  std::string Expected;
};

class ReplayValuesTest : public TReplayFixture, public ::testing::WithParamInterface<TEnginePair> {
 protected:
  void SetUp() override {
    if (GetParam().Source == tePostgres || GetParam().Target == tePostgres) REQUIRE_CLUSTER();
    StartDatabases(GetParam().Source, GetParam().Target);
  }

  TTestEngine EngineOf(const std::string& Database) const {
    return Database == kSourceDb ? GetParam().Source : GetParam().Target;
  }

  // What the engine itself says a value is, in ASCII: SQLite's storage class and the value's
  // bytes in hex; PostgreSQL's type and the bytes of its text form in hex.
  std::string Fingerprint(const std::string& Database, const std::string& Table) const {
    TQuery query;
    query.SetDatabaseName(Database);
    query.SetSQL(EngineOf(Database) == teSqlite
                     ? "SELECT typeof(V) || ':' || hex(V) FROM " + Table + " WHERE ID = 1"
                     : "SELECT pg_typeof(V)::text || ':' || upper(encode(convert_to(V::text, "
                       "'UTF8'), 'hex')) FROM " +
                           Table + " WHERE ID = 1");
    query.Open();
    return query.Eof() ? "(no row)" : query.Fields(0)->AsString();
  }

  // A key record for row ID of the table: a DELETE with its key in the text, which the replay
  // turns into a copy of the source's row as it is now.
  void LogKey(const std::string& Table, int Id) {
    TParams none;
    FLogger->LogStatement(
        0, kSourceAlias, "DELETE FROM " + Table + " WHERE ID = " + std::to_string(Id), none, 0,
        [](const std::string&, std::vector<std::string>& Keys) { Keys = {"ID"}; }, nullptr);
  }

  // Makes table R<n> per case on both sides, with the source's row 1, and logs its key.
  void MakeCases(const std::vector<TValueCase>& Cases) {
    for (size_t n = 0; n < Cases.size(); ++n) {
      const TValueCase& c = Cases[n];
      const std::string table = "R" + std::to_string(n);
      ExecSQL(kSourceDb, "CREATE TABLE " + table + " (ID INTEGER NOT NULL PRIMARY KEY, V " +
                             c.SourceType + ")");
      ExecSQL(kTargetDb, "CREATE TABLE " + table + " (ID INTEGER NOT NULL PRIMARY KEY, V " +
                             c.TargetType + ")");
      ExecSQL(kSourceDb, "INSERT INTO " + table + " VALUES (1, " + c.Expression + ")");
      LogKey(table, 1);
    }
    Flush();
  }

  // The cases of this pair of engines whose values arrive.
  std::vector<TValueCase> ArrivingCases() const {
    const TEnginePair pair = GetParam();
    const std::string unicodeHex = Hex(kUnicode);
    if (pair.Source == teSqlite && pair.Target == teSqlite) {
      return {
          {"VARCHAR(40)", "VARCHAR(40)", "CAST(X'" + unicodeHex + "' AS TEXT)", ""},
          {"TEXT", "TEXT", "CAST(X'636166E9' AS TEXT)", ""},  // 'caf' and a byte not UTF-8
          {"", "", "X'00FF41C3A9'", ""},                      // a blob in a column of no type
          {"BLOB", "BLOB", "X'4142'", ""},
          {"NUMERIC", "NUMERIC", "12345678901234567890", ""},
          {"REAL", "REAL", "1.7976931348623157e308", ""},
          {"INTEGER", "INTEGER", "'not a number'", ""},
      };
    }
    if (pair.Source == tePostgres && pair.Target == tePostgres) {
      return {
          {"NUMERIC", "NUMERIC", "12345678901234567890.123456789", ""},
          {"NUMERIC", "NUMERIC", "1e400", ""},
          {"NUMERIC(12,3)", "NUMERIC(12,3)", "18", ""},
          {"TEXT", "TEXT", "convert_from('\\x" + unicodeHex + "', 'UTF8')", ""},
          {"JSONB", "JSONB", "U&'{\"a\": \"\\20AC \\03A9\"}'", ""},
          {"BYTEA", "BYTEA", "'\\x00ff41c3a9'", ""},
          {"DOUBLE PRECISION", "DOUBLE PRECISION", "1.7976931348623157e308", ""},
          {"TIMESTAMPTZ", "TIMESTAMPTZ", "'2024-01-05 10:00:00.123456+02'", ""},
          {"INTERVAL", "INTERVAL", "'1 day 02:03:04'", ""},
      };
    }
    auto pg = [](const std::string& Type, const std::string& Text) {
      return Type + ":" + Hex(Text);
    };
    if (pair.Source == teSqlite) {
      return {
          {"TEXT", "TEXT", "CAST(X'" + unicodeHex + "' AS TEXT)", pg("text", kUnicode)},
          {"BLOB", "BYTEA", "X'00FF41C3A9'", pg("bytea", "\\x00ff41c3a9")},
          {"INTEGER", "BIGINT", "9223372036854775807", pg("bigint", "9223372036854775807")},
          {"REAL", "DOUBLE PRECISION", "0.1", pg("double precision", "0.1")},
          {"NUMERIC", "NUMERIC(12,3)", "18.5", pg("numeric", "18.500")},
          {"DATE", "DATE", "'2024-1-5'", pg("date", "2024-01-05")},
          {"DATETIME", "TIMESTAMP", "'2024-01-05T10:00:00'",
           pg("timestamp without time zone", "2024-01-05 10:00:00")},
          {"BOOLEAN", "BOOLEAN", "1", pg("boolean", "true")},
          {"CHAR(5)", "CHAR(5)", "'T'", pg("character", "T")},
      };
    }
    auto sqlite = [](const std::string& Class, const std::string& Text) {
      return Class + ":" + Hex(Text);
    };
    return {
        {"NUMERIC", "TEXT", "12345678901234567890.123456789",
         sqlite("text", "12345678901234567890.123456789")},
        {"NUMERIC(8,3)", "NUMERIC(8,3)", "18.500", sqlite("real", "18.5")},
        {"NUMERIC", "NUMERIC", "18", sqlite("integer", "18")},
        {"TEXT", "TEXT", "convert_from('\\x" + unicodeHex + "', 'UTF8')", sqlite("text", kUnicode)},
        {"BYTEA", "BLOB", "'\\x00ff41c3a9'", "blob:00FF41C3A9"},
        {"DOUBLE PRECISION", "REAL", "0.1", sqlite("real", "0.1")},
        {"DATE", "DATE", "'2024-01-05'", sqlite("text", "2024-01-05")},
        {"BOOLEAN", "BOOLEAN", "true", sqlite("integer", "1")},
        {"BIGINT", "INTEGER", "9223372036854775807", sqlite("integer", "9223372036854775807")},
        {"JSONB", "TEXT", "'{\"a\":1}'", sqlite("text", "{\"a\": 1}")},
    };
  }
};

// Each value arrives as the source stores it (between engines, as the mapping writes it), and
// the check calls the tables equal.
TEST_P(ReplayValuesTest, ValuesArriveAsStored) {
  const std::vector<TValueCase> cases = ArrivingCases();
  MakeCases(cases);
  EXPECT_EQ(Replay().Records, static_cast<int64_t>(cases.size()));
  for (size_t n = 0; n < cases.size(); ++n) {
    const std::string table = "R" + std::to_string(n);
    SCOPED_TRACE(table + " " + cases[n].Expression);
    const std::string expected =
        cases[n].Expected.empty() ? Fingerprint(kSourceDb, table) : cases[n].Expected;
    EXPECT_EQ(Fingerprint(kTargetDb, table), expected);
  }
  const TVerifyResult result = Verify();
  EXPECT_TRUE(result.Equal) << result.Difference;
  EXPECT_EQ(result.Tables, static_cast<int>(cases.size()));
  // Equal values need no write a second time.
  for (size_t n = 0; n < cases.size(); ++n) LogKey("R" + std::to_string(n), 1);
  Flush();
  const TReplaySummary again = Replay();
  EXPECT_EQ(again.Records, static_cast<int64_t>(cases.size()));
  EXPECT_EQ(again.RowsWritten, 0);
}

class ReplayRefusalTest : public ReplayValuesTest {};

// A value that the target cannot hold, or would hold as another, stops the replay naming the
// table, the key, the column and why; nothing of the batch is written.
TEST_P(ReplayRefusalTest, AValueTheTargetCannotHoldIsRefused) {
  const TEnginePair pair = GetParam();
  struct TRefusal {
    TValueCase Case;
    const char* Why;
  };
  std::vector<TRefusal> refusals;
  if (pair.Source == teSqlite && pair.Target == tePostgres) {
    refusals = {
        {{"TEXT", "TEXT", "CAST(X'636166E9' AS TEXT)", ""}, "it is not UTF-8"},
        {{"TEXT", "TEXT", "CAST(X'610062' AS TEXT)", ""}, "it holds a NUL character"},
        {{"", "TEXT", "X'4142'", ""}, "it is a blob, which only a bytea column holds"},
        {{"TEXT", "BYTEA", "'AB'", ""}, "a bytea column holds only blobs"},
        {{"TEXT", "DATE", "'2024-02-30'", ""}, "the column is of type date: "},
        {{"REAL", "INTEGER", "18.5", ""}, "the column is of type integer: "},
        {{"TEXT", "VARCHAR(3)", "'abcd'", ""}, "it is longer than the column's type"},
        {{"REAL", "NUMERIC(12,3)", "1.23456", ""}, "it holds 1.235 instead"},
        {{"TEXT", "JSONB", "'{\"a\":1}'", ""}, "it holds '{\"a\": 1}' instead"},
    };
  } else {
    refusals = {
        {{"NUMERIC", "NUMERIC", "12345678901234567890.123456789", ""},
         "it holds 1.2345678901234567e+19 instead (in a column declared 'NUMERIC')"},
        {{"DOUBLE PRECISION", "REAL", "'NaN'", ""}, "NaN, which SQLite cannot hold"},
        {{"TEXT", "INTEGER", "'0012'", ""}, "it holds 12 instead"},
    };
  }
  std::vector<TValueCase> cases;
  for (const TRefusal& r : refusals) cases.push_back(r.Case);
  MakeCases(cases);
  for (size_t n = 0; n < refusals.size(); ++n) {
    const std::string table = "R" + std::to_string(n);
    SCOPED_TRACE(table + " " + refusals[n].Case.Expression);
    try {
      TReplayOptions options = Options();
      options.Tables = {table};
      TReplay(options).Run();
      ADD_FAILURE() << "no refusal";
    } catch (const Exception& e) {
      for (const std::string& part :
           {"20260301/SRC." + table + ".log, the records from line 1: The value ",
            " of column V of table " + table +
                " (key ID=1) cannot be held by the target: " + refusals[n].Why}) {
        EXPECT_NE(LowerCase(e.Message()).find(LowerCase(part)), std::string::npos) << e.Message();
      }
    }
    EXPECT_EQ(Scalar(kTargetDb, "SELECT COUNT(*) FROM " + table), 0);
  }
}

// The check compares what is stored: every difference below shows, on either engine.
TEST_P(ReplayValuesTest, TheCheckSeesWhatIsStored) {
  const TEnginePair pair = GetParam();
  struct TDifference {
    const char* Type;
    std::string Source;  // the value on the source, then (changed) on the target
    std::string Target;
    std::string Shown;  // the difference as the check words it, after "column V is "
  };
  std::vector<TDifference> differences;
  const std::string euro = "5 \xE2\x82\xAC", check = "5 \xE2\x9C\x93";
  if (pair.Source == teSqlite && pair.Target == teSqlite) {
    differences = {
        {"TEXT", "CAST(X'" + Hex(euro) + "' AS TEXT)", "CAST(X'" + Hex(check) + "' AS TEXT)",
         "'" + euro + "' on the source, '" + check + "' on the target"},
        {"", "'AB'", "X'4142'", "'AB' on the source, X'4142' on the target"},
        {"", "18", "18.0", "18 on the source, 18.0 on the target"},
        {"TEXT", "CAST(X'E9' AS TEXT)", "CAST(X'C3A9' AS TEXT)",
         "'\\xE9' on the source, '\xC3\xA9' on the target"},
    };
  } else if (pair.Source == tePostgres && pair.Target == tePostgres) {
    differences = {
        {"NUMERIC", "1e400", "0",
         "1" + std::string(400 - 0, '0').substr(0, 59) + "... on the source, 0 on the target"},
        {"NUMERIC", "12345678901234567890", "12345678901234567891",
         "12345678901234567890 on the source, 12345678901234567891 on the target"},
        {"NUMERIC", "18", "18.0", "18 on the source, 18.0 on the target"},
        {"TEXT", "convert_from('\\x" + Hex(euro) + "', 'UTF8')",
         "convert_from('\\x" + Hex(check) + "', 'UTF8')",
         "'" + euro + "' on the source, '" + check + "' on the target"},
        {"BYTEA", "'\\x4142'", "'\\x4143'", "X'4142' on the source, X'4143' on the target"},
    };
  } else {
    // Between engines the normal form: equal data is equal, and a change shows.
    const bool fromSqlite = pair.Source == teSqlite;
    differences = {
        {"DATE", "'2024-01-05'", "'2024-01-06'",
         fromSqlite ? "'2024-01-05' on the source, '2024-01-06' on the target"
                    : "'2024-01-05' on the source, '2024-01-06' on the target"},
        {"NUMERIC", "18.25", "18.5",
         fromSqlite ? "18.25 on the source, 18.5 on the target"
                    : "18.25 on the source, 18.5 on the target"},
        {"VARCHAR(20)", "'plain'", "'Plain'", "'plain' on the source, 'Plain' on the target"},
    };
  }
  for (size_t n = 0; n < differences.size(); ++n) {
    const TDifference& d = differences[n];
    const std::string table = "D" + std::to_string(n);
    SCOPED_TRACE(table + " " + d.Source + " / " + d.Target);
    ExecBoth("CREATE TABLE " + table + " (ID INTEGER NOT NULL PRIMARY KEY, V " + d.Type + ")");
    ExecSQL(kSourceDb, "INSERT INTO " + table + " VALUES (1, " + d.Source + ")");
    LogKey(table, 1);
    Flush();
    TVerifyResult result = Replay({table}).Records == 1 ? Verify({table}) : TVerifyResult{};
    EXPECT_TRUE(result.Equal) << result.Difference;
    ExecSQL(kTargetDb, "UPDATE " + table + " SET V = " + d.Target + " WHERE ID = 1");
    result = Verify({table});
    EXPECT_FALSE(result.Equal);
    // PostgreSQL gives the column's name in lower case.
    EXPECT_TRUE(SameText(result.Difference, table + ", key ID=1: column V is " + d.Shown))
        << result.Difference;
  }
}

// A column on one side only is an error that names it, whichever side it is on.
TEST_P(ReplayValuesTest, AColumnOnOneSideOnlyIsNamed) {
  ExecSQL(kSourceDb,
          "CREATE TABLE C1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, ONLYSOURCE INTEGER)");
  ExecSQL(kTargetDb, "CREATE TABLE C1 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  ExecSQL(kSourceDb, "CREATE TABLE C2 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)");
  ExecSQL(kTargetDb,
          "CREATE TABLE C2 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, ONLYTARGET INTEGER)");
  for (const auto& [table, message] :
       {std::pair{"C1", "The table C1 has the column ONLYSOURCE on the source only"},
        std::pair{"C2", "The table C2 has the column ONLYTARGET on the target only"}}) {
    SCOPED_TRACE(table);
    try {
      Verify({table});
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_TRUE(SameText(e.Message(), message)) << e.Message();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ReplayValuesTest, ::testing::ValuesIn(kEnginePairs),
                         [](const auto& Info) { return std::string(Info.param.Name); });
INSTANTIATE_TEST_SUITE_P(Engines, ReplayRefusalTest, ::testing::ValuesIn(kCrossPairs),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace norvale
