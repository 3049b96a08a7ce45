// Values in the engines' own forms: what SQLite stores (storage class and bytes) and what
// PostgreSQL gives as a type's text form (bytea as bytes) is read unchanged, and written back
// it is stored unchanged, as the engine itself tells when asked (typeof, hex, IS NOT DISTINCT).
#include "db/StoredQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db.h"
#include "platform/Exception.h"
#include "platform/Process.h"
#include "testing/Database.h"
#include "testing/TempDir.h"
#include "testing/TestCluster.h"

namespace norvale {
namespace {

using testing::TestCluster;

enum TTestEngine { teSqlite, tePostgres };

// One value: a column type, an SQL expression that stores the value the way another program
// would, and what must be read back.
struct TStoredCase {
  const char* Declared;
  const char* Expression;
  TStorageClass Class;
  std::string Bytes;  // the text or the blob; for numbers their decimal text
};

class StoredQueryTest : public ::testing::TestWithParam<TTestEngine> {
 protected:
  void SetUp() override {
    if (GetParam() == tePostgres) {
      REQUIRE_CLUSTER();
      FDir.Write("aliases.ini", "[TEST]\nengine=postgresql\nconninfo=" + *TestCluster() + "\n");
    } else {
      FDir.Write("TEST.db", "");
    }
    testing::OpenDatabase(FDatabase, FDir.Path(), "TEST", "STOREDDB");
    if (GetParam() == tePostgres) {
      FSchema = "s" + std::to_string(CurrentProcessId());
      Exec("DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
      Exec("CREATE SCHEMA " + FSchema);
      Exec("SET search_path TO " + FSchema);
      Exec("SET extra_float_digits = 3");
    }
  }
  void TearDown() override {
    if (!FSchema.empty()) Exec("DROP SCHEMA " + FSchema + " CASCADE");
  }

  static void Exec(const std::string& SQL) { testing::ExecSQL("STOREDDB", SQL); }
  static int64_t Scalar(const std::string& SQL) {
    TQuery q;
    q.SetDatabaseName("STOREDDB");
    q.SetSQL(SQL);
    q.Open();
    return q.Fields(0)->AsLargeInt();
  }

  // Stores each case in its own table through SQL, reads it back, writes what was read into a
  // copy of the table and asks the engine whether the two hold the same.
  void CheckCases(const std::vector<TStoredCase>& Cases, const char* SameValue) {
    int n = 0;
    for (const TStoredCase& c : Cases) {
      SCOPED_TRACE(c.Expression);
      const std::string a = "a" + std::to_string(n), b = "b" + std::to_string(n++);
      Exec("CREATE TABLE " + a + " (k INTEGER, v " + c.Declared + ")");
      Exec("CREATE TABLE " + b + " (k INTEGER, v " + c.Declared + ")");
      Exec("INSERT INTO " + a + " VALUES (1, " + c.Expression + ")");
      TStoredQuery read;
      read.SetDatabaseName("STOREDDB");
      read.SetSQL("SELECT v FROM " + a);
      read.Execute();
      ASSERT_EQ(read.ColumnCount(), 1);
      EXPECT_EQ(read.Column(0).Name, "v");
      ASSERT_TRUE(read.Next());
      const TStoredValue value = read.Value(0);
      EXPECT_FALSE(read.Next());
      EXPECT_EQ(value.Class, c.Class);
      std::string bytes = value.Bytes;
      if (value.Class == scInteger) bytes = std::to_string(value.Integer);
      if (value.Class == scFloat) bytes = std::to_string(value.Float);
      EXPECT_EQ(bytes, c.Bytes);

      TStoredQuery write;
      write.SetDatabaseName("STOREDDB");
      write.SetSQL("INSERT INTO " + b + " (k, v) VALUES (:k, :v)");
      write.Param(0) = TStoredValue::OfInteger(1);
      write.Param(1) = value;
      write.Execute();
      EXPECT_EQ(write.RowsAffected(), 1);
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM " + a + " x JOIN " + b + " y ON x.k = y.k WHERE " +
                       SameValue),
                1);
    }
  }

  TTempDir FDir{"norvale-stored"};
  TDatabase FDatabase;
  std::string FSchema;
};

TEST_P(StoredQueryTest, ValuesTravelInTheEnginesOwnForm) {
  if (GetParam() == teSqlite) {
    CheckCases(
        {
            // Text beyond Latin-1, as another program writes it (the statement's own text
            // is Latin-1, so the bytes are given in hex).
            {"VARCHAR(40)", "CAST(X'3520E282AC2C206F6B20E29C9320F09F9880' AS TEXT)", scText,
             "5 \xE2\x82\xAC, ok \xE2\x9C\x93 \xF0\x9F\x98\x80"},
            // A byte that is no UTF-8 stays that byte.
            {"TEXT", "CAST(X'E9' AS TEXT)", scText, "\xE9"},
            // A blob in a column of no type, and in a column declared BLOB.
            {"", "X'00FF41C3A9'", scBlob, std::string("\x00\xFF\x41\xC3\xA9", 5)},
            {"BLOB", "X'4142'", scBlob, "AB"},
            {"BLOB", "X''", scBlob, ""},
            {"INTEGER", "9223372036854775807", scInteger, "9223372036854775807"},
            {"", "18.0", scFloat, "18.000000"},
            {"", "'18'", scText, "18"},
            {"NUMERIC", "NULL", scNull, ""},
        },
        "x.v IS y.v AND typeof(x.v) = typeof(y.v) AND hex(x.v) = hex(y.v)");
  } else {
    CheckCases(
        {
            {"NUMERIC", "12345678901234567890.123456789", scText, "12345678901234567890.123456789"},
            {"NUMERIC", "1e400", scText, "1" + std::string(400, '0')},
            {"NUMERIC(12,3)", "18", scText, "18.000"},
            {"NUMERIC", "'NaN'", scText, "NaN"},
            {"DOUBLE PRECISION", "0.1", scText, "0.1"},
            {"DOUBLE PRECISION", "'-Infinity'", scText, "-Infinity"},
            {"TEXT", "U&'5 \\20AC \\03A9 \\+01F600'", scText,
             "5 \xE2\x82\xAC \xCE\xA9 \xF0\x9F\x98\x80"},
            {"JSONB", "U&'{\"a\": \"\\20AC\"}'", scText, "{\"a\": \"\xE2\x82\xAC\"}"},
            {"BYTEA", "'\\x00ff41c3a9'", scBlob, std::string("\x00\xFF\x41\xC3\xA9", 5)},
            {"DATE", "'2024-1-5'", scText, "2024-01-05"},
            {"BOOLEAN", "true", scText, "t"},
            {"INTEGER", "NULL", scNull, ""},
        },
        "x.v IS NOT DISTINCT FROM y.v AND x.v::text IS NOT DISTINCT FROM y.v::text");
  }
}

class StoredQueryPostgresTest : public StoredQueryTest {};

// PostgreSQL keeps no NUL in a text: such a value is refused rather than cut at the NUL.
TEST_P(StoredQueryPostgresTest, ATextWithANulIsRefused) {
  Exec("CREATE TABLE t (v TEXT)");
  TStoredQuery write;
  write.SetDatabaseName("STOREDDB");
  write.SetSQL("INSERT INTO t VALUES (:v)");
  write.Param(0) = TStoredValue::OfText(std::string("a\0b", 3));
  EXPECT_THROW(write.Execute(), Exception);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, StoredQueryTest, ::testing::Values(teSqlite, tePostgres),
                         [](const auto& Info) {
                           return Info.param == teSqlite ? "sqlite" : "postgresql";
                         });
INSTANTIATE_TEST_SUITE_P(Engines, StoredQueryPostgresTest, ::testing::Values(tePostgres),
                         [](const auto&) { return "postgresql"; });

}  // namespace
}  // namespace norvale
