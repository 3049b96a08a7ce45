/*
 * Checks the external format of LogFormat.h by feeding fixed inputs to each function and comparing
 * the exact bytes or the refusal. Writers and readers are paired, so that a folder or file name, a
 * key body or a pending line built by one side is split or parsed back by the other. The file-name
 * test also writes through WriteRecord under a fixed test clock, so its day folder is known.
 */
#include "changelog/LogFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "changelog/ChangeLogTesting.h"
#include "changelog/LogFile.h"
#include "changelog/Module.h"
#include "db/db.h"
#include "platform/Exception.h"

namespace norvale {
namespace {

using namespace norvale::testing;

// Covers both ends of the fixed range: 0.00001 stays fixed while 0.000001 turns scientific, and
// 999999999999999 (15 integer digits) stays fixed while 1e15 needs a sixteenth and becomes "1E15".
TEST(LogFormat, FloatToLogText) {
  struct TCase {
    double Value;
    const char* Text;
  } cases[] = {
      {18, "18"},         {7.5, "7.5"},
      {-2.25, "-2.25"},   {0.1 + 0.2, "0.3"},  // 15 significant digits hide the binary remainder
      {0, "0"},           {0.00001, "0.00001"},
      {0.000001, "1E-6"}, {999999999999999, "999999999999999"},
      {1e15, "1E15"},     {123456789012345678.0, "1.23456789012346E17"},
      {1.5e-7, "1.5E-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToLogText(c.Value), c.Text) << c.Value;
}

TEST(LogFormat, RenderParamByType) {
  // The statement holds CR LF so that a raised message would show whether it was flattened; a
  // rendered value does not depend on it.
  const std::string sql = "UPDATE T SET X=:x\r\nWHERE 1=1";
  auto render = [&](auto Set) {
    TParam p("x");
    Set(p);
    return RenderParam(p, sql);
  };
  // A string is written between quotes exactly as it is: inner quotes and line breaks are not
  // escaped, which is why CanCarryText limits what a value may hold.
  EXPECT_EQ(render([](TParam& p) { p.SetAsString("a \"b\"\r\nc"); }), "\"a \"b\"\r\nc\"");
  EXPECT_EQ(render([](TParam& p) { p.SetAsInteger(-57); }), "-57");
  EXPECT_EQ(render([](TParam& p) { p.SetAsLargeInt(9000000000LL); }), "9000000000");
  EXPECT_EQ(render([](TParam& p) { p.SetAsBoolean(true); }), "T");
  EXPECT_EQ(render([](TParam& p) { p.SetAsBoolean(false); }), "F");
  EXPECT_EQ(render([](TParam& p) { p.SetAsFloat(18); }), "18");
  EXPECT_EQ(render([](TParam& p) { p.SetAsFloat(12.5); }), "12.5");
  // 2026-12-12 14:32:05; a time alone shows the base date.
  EXPECT_EQ(render([](TParam& p) { p.SetAsDateTime(46368 + (14 * 3600 + 32 * 60 + 5) / 86400.0); }),
            "#20261212 143205#");
  // Day 0.5 is noon on the base date, so forcing ftTime still prints the full "#yyyymmdd hhnnss#"
  // shape with 18991230.
  EXPECT_EQ(render([](TParam& p) {
              p.SetAsDateTime(0.5);
              p.SetDataType(ftTime);
            }),
            "#18991230 120000#");
  // Integer-like, text-like, currency, BCD and date types must all render without raising, unlike
  // ftBlob below.
  for (TFieldType type :
       {ftSmallint, ftWord, ftAutoInc, ftFixedChar, ftWideString, ftCurrency, ftBCD, ftDate}) {
    TParam p("x");
    p.SetAsInteger(3);
    p.SetDataType(type);
    EXPECT_NO_THROW(RenderParam(p, sql)) << int(type);
  }
  // Null of any type, supported or not, is "N" and the type's ordinal.
  for (auto [type, text] :
       {std::pair{ftInteger, "N03"}, {ftBlob, "N15"}, {ftUnknown, "N00"}, {ftGuid, "N35"}}) {
    // A null keeps only its type, written as two digits so that a reader can take exactly "N" plus
    // two digits back.
    TParam p("x", type);
    EXPECT_EQ(RenderParam(p, sql), text);
  }
}

TEST(LogFormat, DateTimesOutsideTheCalendarAreRefusedByName) {
  // Since -693593 is the first writable day, -693594 is one day before it, and 2958466 is just
  // past the last moment; NaN, infinities and these must raise naming the parameter in quotes.
  for (double value : {std::nan(""), HUGE_VAL, -HUGE_VAL, -693594.0, 2958466.0, 1e300}) {
    TParam p("when");
    p.SetAsDateTime(value);
    try {
      RenderParam(p, "UPDATE T SET W=:when");
      ADD_FAILURE() << value;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("'when'"), std::string::npos) << e.Message();
    }
  }
  // The first and the last moment the format can write.
  TParam first("x");
  first.SetAsDateTime(-693593.0);
  EXPECT_EQ(RenderParam(first, ""), "#00010101 000000#");
  TParam last("x");
  // 2958465.99998 is a little under the day's end and prints as 23:59:58.
  last.SetAsDateTime(2958465.99998);
  EXPECT_EQ(RenderParam(last, ""), "#99991231 235958#");
}

TEST(LogFormat, UnsupportedTypeRaisesWithTheStatementUnflattened) {
  TParam p("x");
  p.SetAsString("bytes");
  p.SetDataType(ftBlob);
  try {
    RenderParam(p, "SELECT 1\r\nFROM T");
    FAIL();
  } catch (const Exception& e) {
    // The message keeps the statement's own CR LF, so the raised text is not flattened.
    EXPECT_STREQ(e.what(),
                 "Tipo de dados n\xE3o suportado como par\xE2metro na replica\xE7\xE3o.\r\n"
                 "Consulta: SELECT 1\r\nFROM T");
  }
}

TEST(LogFormat, SplitPendingLine) {
  struct TCase {
    const char* Line;
    const char* Table;
    const char* Record;
  } cases[] = {
      {"IMPOSTOS_PRODUTOSd143200000000000000000;IMPOSTO_PRODUTO=101", "IMPOSTOS_PRODUTOS",
       "d143200000000000000000;IMPOSTO_PRODUTO=101"},
      {"dbo.Td    00000000010000002;<SQL> x;y <SQLP>", "dbo.T",
       "d    00000000010000002;<SQL> x;y <SQLP>"},
      {"i143200000000000000000;K=1", "", "i143200000000000000000;K=1"},
  };
  for (const auto& c : cases) {
    auto split = SplitPendingLine(c.Line);
    ASSERT_TRUE(split) << c.Line;
    EXPECT_EQ(split->TableName, c.Table);
    EXPECT_EQ(split->Record, c.Record);
  }
  EXPECT_FALSE(SplitPendingLine("Ti14320000000000000000"));  // no ";"
  // The ";" here sits at index 5, fewer than 22 characters in, so the fixed fields cannot fit
  // before it.
  EXPECT_FALSE(SplitPendingLine("short;K=1"));               // fixed fields missing
}

TEST(LogFormat, LinesThatWouldSplitWronglyAreRefused) {
  TParams none;
  TKeyList keys{{"ID", 1}};
  // 2147483647 fills the ten counter digits and 9999999 the seven sequence digits exactly; a minus
  // sign, an eighth sequence digit or a ";" in the table shifts where the split lands.
  EXPECT_NO_THROW(FormatRecordLine("T", opInsert, false, 2147483647, 9999999, keys, none, ""));
  EXPECT_THROW(FormatRecordLine("T", opInsert, false, -1, 0, keys, none, ""), Exception);
  EXPECT_THROW(FormatRecordLine("T", opInsert, false, 0, 10000000, keys, none, ""), Exception);
  EXPECT_THROW(FormatRecordLine("A;B", opDelete, true, 0, 0, keys, none, "x"), Exception);
}

TEST(LogFormat, NamesThatWouldSteerThePathAreRefused) {
  SetTestClock({2026, 1, 5, 9, 0, 0});
  for (const std::string& table :
       std::vector<std::string>{"..", ".", "../escape", "a/b", std::string("a\0b", 3)}) {
    EXPECT_THROW(WriteRecord(WriteFileCache(), LogRoot(), "NORVALE", table, "d0900;ID=1"),
                 Exception)
        << table;
    EXPECT_THROW(WriteRecord(WriteFileCache(), LogRoot(), table, "T", "d0900;ID=1"), Exception)
        << table;
  }
  // The "../escape" attempt must leave no folder outside the root.
  EXPECT_FALSE(std::filesystem::exists(TestLogRoot() + "escape"));
  WriteRecord(WriteFileCache(), LogRoot(), "NORVALE", "dbo.T", "r1");
  WriteRecord(WriteFileCache(), LogRoot(), "NORVALE", "", "ignored");  // no table: nothing written
  EXPECT_EQ(ReadLogLines(DayFolder() + "NORVALE.dbo.T.log"), std::vector<std::string>{"r1"});
  // Only the one good file exists in the day folder: no refused or empty-table write left anything
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(DayFolder()), {}), 1);
}

// The names of day folders and log files, built by the writer and read back by the replay.
TEST(LogFormat, FolderAndFileNamesReadBackAsBuilt) {
  EXPECT_EQ(DayFolderName({2026, 3, 1, 14, 32, 0}), "20260301");
  // Year 1 is padded to eight digits and still recognized.
  EXPECT_TRUE(IsDayFolderName(DayFolderName({1, 12, 31, 0, 0, 0})));
  for (const char* name : {"2026031", "202603011", "2026o301", "journal"}) {
    EXPECT_FALSE(IsDayFolderName(name)) << name;
  }
  for (const char* table : {"IMPOSTOS_PRODUTOS", "dbo.T", "PRODU\xC7\xC3O", "t"}) {
    const std::string name = LogFileName("NORVALE", table);
    EXPECT_EQ(LogFileTable(name, "NORVALE"), table);
    EXPECT_EQ(LogFileTable(name, "norvale"), table);  // the alias in any letter case
    EXPECT_EQ(LogFileTable(name, "NORVAL"), std::nullopt);
  }
  // Missing table, empty table, wrong extension and another alias are all rejected.
  for (const char* name : {"NORVALE.log", "NORVALE..log", "NORVALE.T.txt", "OTHER.T.log"}) {
    EXPECT_EQ(LogFileTable(name, "NORVALE"), std::nullopt) << name;
  }
  // A table that a replay could not name in its statements cannot name a file either.
  for (const char* table : {"My T", "T;1", "1T", ""}) {
    EXPECT_THROW(LogFileName("NORVALE", table), Exception) << table;
  }
}

// The key body written and read back by the one pair of functions; what they do not write is
// not read.
TEST(LogFormat, KeyBodiesReadBackAsWritten) {
  const TKeyList keys = {{"ID", -2147483647 - 1}, {"A\xC7\xC3O", 0}, {"K", 2147483647}};
  TKeyList read;
  std::string error;
  ASSERT_TRUE(ParseKeyBody(KeyBody(keys), read, error)) << error;
  ASSERT_EQ(read.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(read[i].Name, keys[i].Name);
    EXPECT_EQ(read[i].Value, keys[i].Value);
  }
  // Refused: empty body, missing "=" or value, a sign or leading zero, "-0", a name repeated in
  // another letter case, a schema-qualified name, and a SQL-text body.
  for (const char* body : {"", ";ID", ";ID=", ";ID=+1", ";ID=01", ";ID=-0", ";ID=1;id=2", ";T.ID=1",
                           ";<SQL> DELETE FROM T WHERE A = 1 <SQLP>"}) {
    EXPECT_FALSE(ParseKeyBody(body, read, error)) << body;
  }
}

}  // namespace
}  // namespace norvale
