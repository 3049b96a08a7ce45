// The record reader against the logger's own record format: every kind of record read back
// as it was written, the readings chosen where the format is ambiguous, and the records that
// are incomplete or cannot be read.
#include "changelog/LogReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "changelog/ChangeLogTesting.h"
#include "changelog/LogFormat.h"
#include "db/SqlText.h"

namespace norvale {
namespace {

// A fixed clock, so that key records carry a known time.
class LogReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::SetTestClock({2026, 3, 1, 14, 32, 0}); }
};

// The record part of a pending line, as Flush appends it to the file.
std::string Record(const std::string& Table, TChangeOperation Operation, bool SqlText,
                   int32_t Counter, int32_t Sequence, const TKeyList& Keys, const TParams& Params,
                   const std::string& SQL) {
  const std::string line =
      FormatRecordLine(Table, Operation, SqlText, Counter, Sequence, Keys, Params, SQL);
  return line.substr(Table.size()) + "\r\n";
}

// A SQL-text record of table T whose parameters are named after the statement's references.
struct TSqlCase {
  const char* What;
  std::string SQL;
  std::vector<TParam> Values;  // in reference order; names are set from the statement
  TChangeOperation Operation = opUpdate;
};

TParam Text(std::string Value) {
  TParam p("");
  p.SetAsString(std::move(Value));
  return p;
}
TParam Integer(int64_t Value) {
  TParam p("");
  if (Value == static_cast<int32_t>(Value)) {
    p.SetAsInteger(static_cast<int32_t>(Value));
  } else {
    p.SetAsLargeInt(Value);
  }
  return p;
}
TParam Float(double Value) {
  TParam p("");
  p.SetAsFloat(Value);
  return p;
}
TParam Boolean(bool Value) {
  TParam p("");
  p.SetAsBoolean(Value);
  return p;
}
TParam DateTime(double Value, TFieldType Type) {
  TParam p("");
  p.SetAsDateTime(Value);
  p.SetDataType(Type);
  return p;
}
TParam Null(TFieldType Type) {
  TParam p("", Type);
  return p;
}

// The type a parameter's text shows: the record keeps a null's type only, so a float written
// without a fraction or an exponent reads as an integer.
TFieldType ShownType(const TParam& Param) {
  if (Param.DataType() != ftFloat || Param.IsNull()) return Param.DataType();
  if (FloatToLogText(Param.AsFloat()).find_first_of(".EIN") != std::string::npos) return ftFloat;
  return Param.AsFloat() == static_cast<int32_t>(Param.AsFloat()) ? ftInteger : ftLargeint;
}

TParams Named(const std::string& SQL, const std::vector<TParam>& Values) {
  TParams params;
  const std::vector<std::string> names = ParamNames(SQL);
  for (size_t i = 0; i < names.size(); ++i) params.CreateParam(names[i]).AssignValue(Values[i]);
  return params;
}

// Every record the logger writes reads back as written: a parameter read back renders to the
// same text and has the type the text shows. The records follow one another in one file, so
// each must also end exactly where the next begins.
TEST_F(LogReaderTest, RecordsReadBackAsWritten) {
  const std::vector<TSqlCase> cases = {
      {"the window's INSERT",
       "INSERT INTO T (imposto_produto, produto, estado,icms,ipi,al_icms,ipi_incide_icms, "
       "red_ipi) values(:keyval, :produto,:estado,:icms,:ipi,:al_icms,:ipi_incide_icms,0)\r\n",
       {Integer(352), Integer(57), Text("PR"), Text("T"), Text("I"), Float(18), Text("F")},
       opInsert},
      {"no parameters", "DELETE FROM T", {}, opDelete},
      {"quotes, commas and line breaks inside strings",
       "UPDATE T SET A = :a, B = :b, C = :c WHERE D = :d",
       {Text("say \"hi\", then go"), Text("two\r\nlines, \"quoted\"\r\n"), Text("lf\nand cr\r"),
        Text("")}},
      {"marks and a record's text inside strings",
       "UPDATE T SET A = :a, B = :b",
       {Text(" <SQLP> 1,2"), Text(";<SQL> x <SQLP> \"y\"")}},
      {"a string of one quote and one ending in a quote",
       "UPDATE T SET A = :a, B = :b",
       {Text("\""), Text("ends with \"")}},
      {"the statement holds the parameters mark in a quoted text",
       "UPDATE T SET A = ' <SQLP> :x' WHERE B = :b",
       {Text("v")}},
      {"Latin-1 letters",
       "UPDATE T SET A = :a WHERE B = :b",
       {Text("A\xE7\xE3o \xC7\xC3O"), Integer(-1)}},
      {"every scalar kind",
       "UPDATE T SET A = :a, B = :b, C = :c, D = :d, E = :e, F = :f, G = :g",
       {Integer(-2147483647 - 1), Integer(int64_t{1} << 40), Float(-0.000125), Float(1e-7),
        Float(2.5e20), Boolean(true), Boolean(false)}},
      {"dates, times and date-times, also before 1899-12-30",
       "UPDATE T SET A = :a, B = :b, C = :c, D = :d",
       {DateTime(46082, ftDate), DateTime(0.5, ftTime), DateTime(46082.25, ftDateTime),
        DateTime(-1.25, ftDateTime)}},
      {"nulls of every kind, supported or not",
       "UPDATE T SET A = :a, B = :b, C = :c, D = :d",
       {Null(ftInteger), Null(ftString), Null(ftBlob), Null(ftUnknown)}},
      {"a text that looks like other parameters",
       "UPDATE T SET A = :a, B = :b",
       {Text("N03"), Text("#20260101 120000#")}},
      {"the largest doubles, which 15 digits round up",
       "UPDATE T SET A = :a, B = :b, C = :c",
       {Float(std::numeric_limits<double>::max()), Float(-std::numeric_limits<double>::max()),
        Float(std::numeric_limits<double>::denorm_min())}},
      {"a parameter used twice counts twice",
       "UPDATE T SET A = :a WHERE B = :a",
       {Integer(1), Integer(2)}},
  };
  std::string data;
  TKeyList keys = {{"ID", 101}, {"A\xC7\xC3O", -7}};
  data += Record("T", opDelete, false, 0, 0, keys, TParams(), "");
  int32_t sequence = 1;
  for (const TSqlCase& c : cases) {
    data +=
        Record("T", c.Operation, true, 2147483647, sequence++, {}, Named(c.SQL, c.Values), c.SQL);
  }
  data += Record("T", opInsert, false, 3, 9999999, {{"ID", 350}}, TParams(), "");

  TLogReader reader(data, "T");
  TLogRecord record;
  ASSERT_EQ(reader.Next(record), rrRecord) << reader.Error();
  EXPECT_EQ(record.Operation, opDelete);
  EXPECT_FALSE(record.SqlText);
  ASSERT_EQ(record.Keys.size(), 2u);
  EXPECT_EQ(record.Keys[1].Name, "A\xC7\xC3O");
  EXPECT_EQ(record.Keys[1].Value, -7);
  int64_t line = 2;
  for (const TSqlCase& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(reader.Next(record), rrRecord) << reader.Error();
    EXPECT_EQ(record.Line, line);
    EXPECT_TRUE(record.SqlText);
    EXPECT_EQ(record.Operation, c.Operation);
    EXPECT_EQ(record.Counter, 2147483647);
    EXPECT_EQ(record.Statement, FlattenLineBreaks(c.SQL));
    ASSERT_EQ(record.Params.size(), c.Values.size());
    for (size_t i = 0; i < c.Values.size(); ++i) {
      EXPECT_EQ(RenderParam(record.Params[i], c.SQL), RenderParam(c.Values[i], c.SQL)) << i;
      EXPECT_EQ(record.Params[i].DataType(), ShownType(c.Values[i])) << i;
      EXPECT_EQ(record.Params[i].IsNull(), c.Values[i].IsNull()) << i;
    }
    for (const TParam& p : c.Values) {
      const std::string text = p.DataType() == ftString ? p.AsString() : "";
      line += std::count(text.begin(), text.end(), '\n');
    }
    ++line;
  }
  ASSERT_EQ(reader.Next(record), rrRecord) << reader.Error();
  EXPECT_EQ(record.Sequence, 9999999);
  EXPECT_EQ(record.Counter, 3);
  EXPECT_EQ(KeyBody(record.Keys), ";ID=350");
  EXPECT_EQ(reader.Next(record), rrEnd);
  EXPECT_EQ(reader.Offset(), data.size());
}

// The largest double is written as 1.79769313486232E308, which lies beyond it: it reads back as
// the largest double.
TEST_F(LogReaderTest, TheLargestDoubleReadsBack) {
  const std::string data =
      "u    00000000000000001;<SQL> UPDATE T SET A = :a, B = :b <SQLP> 1.79769313486232E308,"
      "-1.79769313486232E308\r\n";
  TLogReader reader(data, "T");
  TLogRecord record;
  ASSERT_EQ(reader.Next(record), rrRecord) << reader.Error();
  ASSERT_EQ(record.Params.size(), 2u);
  EXPECT_EQ(record.Params[0].AsFloat(), std::numeric_limits<double>::max());
  EXPECT_EQ(record.Params[1].AsFloat(), -std::numeric_limits<double>::max());
}

// Where several readings fit, the reader takes the one that closes each string at its earliest
// quote and ends the record at the first line that begins like a record. A value that holds
// such a quote, or a line break followed by the text of a record, is read otherwise than it was
// written: the format cannot tell them apart.
TEST_F(LogReaderTest, AmbiguousParametersTakeTheEarliestReading) {
  struct TCase {
    const char* What;
    std::string Data;
    std::vector<std::string> Params;  // the texts read, in order
    int Records;                      // how many records the data reads as
  };
  const std::string head = "u    00000000000000001;<SQL> UPDATE T SET A = :a";
  const TCase cases[] = {
      {"one string holding quote-comma-quote", head + " <SQLP> \"x\",\"y\"\r\n", {"x\",\"y"}, 1},
      {"two strings, three quoted parts",
       "u    00000000000000001;<SQL> UPDATE T SET A = :a, B = :b <SQLP> \"x\",\"y\",\"z\"\r\n",
       {"x", "y\",\"z"},
       1},
      {"a line break inside a string, then a line that is no record",
       head + " <SQLP> \"x\r\ny\"\r\n",
       {"x\r\ny"},
       1},
      // The value x"<CR LF>u ... <SQLP> "y was written; it reads as two records.
      {"a line break and a record's text inside a string",
       head + " <SQLP> \"x\"\r\nu    00000000000000002;<SQL> UPDATE T SET B = :b <SQLP> \"y\"\r\n",
       {"x"},
       2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TLogReader reader(c.Data, "T");
    TLogRecord record;
    ASSERT_EQ(reader.Next(record), rrRecord) << reader.Error();
    std::vector<std::string> texts;
    for (const TParam& p : record.Params) texts.push_back(p.AsString());
    EXPECT_EQ(texts, c.Params);
    int records = 1;
    TReadResult result;
    while ((result = reader.Next(record)) == rrRecord) ++records;
    EXPECT_EQ(records, c.Records);
    EXPECT_EQ(result, rrEnd) << reader.Error();
  }
}

// A record that is still being written is left alone; anything else that is no record is an
// error at its line, whatever follows it.
TEST_F(LogReaderTest, IncompleteAndMalformedRecords) {
  const std::string good = "d143200000000000000000;ID=101\r\n";
  const std::string sql = "u    00000000000000001;<SQL> UPDATE T SET A = :a <SQLP> ";
  struct TCase {
    const char* What;
    std::string Data;
    TReadResult Result;
    int64_t Line;       // of the record that could not be read
    const char* Error;  // a part of the message
  };
  const TCase cases[] = {
      {"a torn last line", good + "i1432000000000", rrIncomplete, 2, ""},
      {"a torn string that holds a line feed", good + sql + "\"two\nlines so f", rrIncomplete, 2,
       ""},
      {"lines ended by a line feed alone",
       "d143200000000000000000;ID=101\nd1432000000000000000"
       "00;ID=102\n",
       rrMalformed, 1, "line feed without a carriage return"},
      {"one line ended by a line feed alone", good + "d143200000000000000000;ID=102\n", rrMalformed,
       2, "line feed without a carriage return"},
      {"a line ended by a line feed alone before whole records",
       "d143200000000000000000;ID=102\n" + good, rrMalformed, 1,
       "line feed without a carriage return"},
      {"SQL-text records ended by a line feed alone", sql + "1\n" + sql + "2\n", rrMalformed, 1,
       "line feed without a carriage return"},
      {"a number beyond the range of a double", sql + "1.79769313486233E308\r\n", rrMalformed, 1,
       "a parameter cannot be read: the number 1.79769313486233E308 lies beyond the range of a "
       "double"},
      {"a number too small for a double", sql + "-1E-400\r\n", rrMalformed, 1,
       "the number -1E-400 lies beyond the range of a double"},
      {"a torn SQL-text record", good + sql + "\"half a str", rrIncomplete, 2, ""},
      {"a SQL-text record torn after a line break in a string", good + sql + "\"half\r\n",
       rrIncomplete, 2, ""},
      {"a torn string followed by whole records", sql + "\"half\r\n" + good, rrMalformed, 1,
       "parameters"},
      {"a last line that is no record's beginning", good + "hello", rrMalformed, 2, "last line"},
      {"a line that is no record", good + "hello world\r\n" + good, rrMalformed, 2, "fixed fields"},
      {"an unknown operation", "x143200000000000000000;ID=1\r\n", rrMalformed, 1, "fixed fields"},
      {"a counter past 32 bits", "d143299999999990000000;ID=1\r\n", rrMalformed, 1, "32 bits"},
      {"a key name with a blank", "d143200000000000000000;I D=1\r\n", rrMalformed, 1,
       "'I D' is not a plain column name"},
      {"a key name with a quote", "d143200000000000000000;ID\"=1\r\n", rrMalformed, 1,
       "plain column name"},
      {"a key value that is no integer", "d143200000000000000000;ID=1 OR 1=1\r\n", rrMalformed, 1,
       "is not a 32-bit integer"},
      {"a key value with leading zeros", "d143200000000000000000;ID=007\r\n", rrMalformed, 1,
       "32-bit integer"},
      {"a key value past 32 bits", "d143200000000000000000;ID=2147483648\r\n", rrMalformed, 1,
       "32-bit integer"},
      {"a key twice", "d143200000000000000000;ID=1;ID=2\r\n", rrMalformed, 1, "twice"},
      {"a key field without a value", "d143200000000000000000;ID\r\n", rrMalformed, 1, "\"=\""},
      {"more parameters than references", sql + "1,2\r\n", rrMalformed, 1, "parameters"},
      {"fewer parameters than references",
       "u    00000000000000001;<SQL> UPDATE T SET A = :a, B = :b <SQLP> 1\r\n", rrMalformed, 1,
       "parameters"},
      {"a parameter that is no value", sql + "1+1\r\n", rrMalformed, 1, "parameters"},
      {"a null of no type", sql + "N36\r\n", rrMalformed, 1, "parameters"},
      {"a date that does not exist", sql + "#20260230 000000#\r\n", rrMalformed, 1, "parameters"},
      {"another table's statement", "u    00000000000000001;<SQL> UPDATE U SET A = 1 <SQLP>\r\n",
       rrMalformed, 1, "not the log's table T"},
      {"a statement other than the operation's",
       "d    00000000000000001;<SQL> DROP TABLE T <SQLP>\r\n", rrMalformed, 1, "not the DELETE"},
      {"an update with its operation letter wrong",
       "d    00000000000000001;<SQL> UPDATE T SET A = 1 <SQLP>\r\n", rrMalformed, 1,
       "not the DELETE"},
      {"a line break inside the statement",
       "u    00000000000000001;<SQL> UPDATE T SET A = 1\nWHERE ID = 2 <SQLP>\r\n", rrMalformed, 1,
       "line break"},
      {"a line comment that now hides the rest of the statement",
       "d    00000000000000001;<SQL> DELETE FROM T -- all?  WHERE ID = 5 <SQLP>\r\n", rrMalformed,
       1, "comment"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TLogReader reader(c.Data, "T");
    TLogRecord record;
    TReadResult result;
    while ((result = reader.Next(record)) == rrRecord) {
    }
    EXPECT_EQ(result, c.Result) << reader.Error();
    EXPECT_EQ(reader.Line(), c.Line);
    EXPECT_NE(reader.Error().find(c.Error), std::string::npos) << reader.Error();
  }
}

// The rule of what a string parameter may hold, decided with the reader: every value it lets
// through reads back exactly as written, first or last in the record and followed by another
// record; a line break, or a quote followed by a comma, is what it refuses. All texts of up to
// five characters of quote, comma, blank and a letter, and some with the record's own marks.
TEST_F(LogReaderTest, ValuesTheRuleLetThroughReadBackAsWritten) {
  struct TCase {
    const char* Value;
    bool Carried;
  } cases[] = {
      {"plain", true},
      {"say \"hi\"", true},
      {"\"", true},
      {"ends with \"", true},
      {"a,b", true},
      {" <SQLP> \"x\" 1", true},
      {";<SQL> x <SQLP> \"y\"", true},
      {"x\",1", false},
      {"{\"a\":\"b\",\"c\":1}", false},
      {"\",", false},
      {"two\r\nlines", true},
      {"cr\r", true},
      {"lf\n", true},
      {"x\r\nd    00000000000000099;<SQL> DELETE FROM T <SQLP>", true},
      {"x\nd    00000000000000099;<SQL> DELETE FROM T <SQLP>\nd    00000000000000100;<SQL> x",
       true},
      {"x\nd143200000000000000099;ID=1\n", true},
      {"x\"\r\ny", false},
      {"x\"\n", false},
      {"x\"\r", false},
  };
  std::vector<std::string> values;
  for (const TCase& c : cases) {
    EXPECT_EQ(CanCarryText(c.Value), c.Carried) << c.Value;
    values.push_back(c.Value);
  }
  const std::string alphabet = "\",\r\nx";
  for (size_t length = 0; length <= 5; ++length) {
    std::vector<size_t> digits(length, 0);
    for (bool more = true; more;) {
      std::string value;
      for (size_t d : digits) value += alphabet[d];
      values.push_back(value);
      more = false;
      for (size_t d = 0; d < length && !more; ++d) {
        more = ++digits[d] < alphabet.size();
        if (!more) digits[d] = 0;
      }
    }
  }
  const std::string sql = "UPDATE T SET A = :a, B = :b WHERE C = :c";
  const std::string next = Record("T", opDelete, false, 0, 2, {{"ID", 1}}, TParams(), "");
  for (const std::string& value : values) {
    if (!CanCarryText(value)) continue;
    for (int position = 0; position < 3; ++position) {
      std::vector<TParam> params = {Text("first"), Integer(7), Text("last")};
      params[static_cast<size_t>(position)] = Text(value);
      const std::string data =
          Record("T", opUpdate, true, 0, 1, {}, Named(sql, params), sql) + next;
      TLogReader reader(data, "T");
      TLogRecord record;
      ASSERT_EQ(reader.Next(record), rrRecord) << value << " " << reader.Error();
      ASSERT_EQ(record.Params.size(), 3u);
      EXPECT_EQ(record.Params[static_cast<size_t>(position)].AsString(), value) << position;
      EXPECT_EQ(reader.Next(record), rrRecord) << value;
      EXPECT_EQ(reader.Next(record), rrEnd) << value;
    }
  }
}

// The statement of a SQL-text record is read as the logger reads statements: its verb after
// any WITH clause or comment, its table in any letter case.
TEST_F(LogReaderTest, StatementsAsTheLoggerReadsThem) {
  struct TCase {
    const char* Statement;
    char Letter;
    const char* Error;  // a part of the message; "" when it is read
  } cases[] = {
      {"UPDATE t SET A = 1", 'u', ""},
      {"/* why */ DELETE FROM T WHERE ID = 1", 'd', ""},
      {"WITH x AS (SELECT 1 AS k) DELETE FROM T WHERE ID IN (SELECT k FROM x)", 'd', ""},
      {"INSERT OR REPLACE INTO T (ID) VALUES (1)", 'i', ""},
      {"REPLACE INTO T (ID) VALUES (1)", 'i', ""},
      {"UPDATE OR IGNORE T SET A = 1", 'u', ""},
      {"REPLACE INTO T (ID) VALUES (1)", 'u', "not the UPDATE"},
      {"MERGE INTO T USING U ON T.ID = U.ID WHEN MATCHED THEN DELETE", 'u', "not the UPDATE"},
      {"WITH d AS (DELETE FROM U RETURNING ID) UPDATE T SET A = 0", 'u', "WITH clause"},
      {"WITH x AS (SELECT 1) SELECT * FROM T", 'd', "not the DELETE"},
      {"DELETE FROM U", 'd', "not the log's table T"},
      {"INSERT INTO T", 'i', ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Statement);
    const std::string data =
        std::string(1, c.Letter) + "    00000000000000001;<SQL> " + c.Statement + " <SQLP>\r\n";
    TLogReader reader(data, "T");
    TLogRecord record;
    if (*c.Error == '\0') {
      EXPECT_EQ(reader.Next(record), rrRecord) << reader.Error();
    } else {
      EXPECT_EQ(reader.Next(record), rrMalformed);
      EXPECT_NE(reader.Error().find(c.Error), std::string::npos) << reader.Error();
    }
  }
}

}  // namespace
}  // namespace norvale
