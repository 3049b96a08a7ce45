// Fuzzes TChangeLogger::LogStatement with statement texts biased toward the shapes it
// analyses (INSERT, DELETE and UPDATE with column lists, value lists, conditions, quotes,
// comments, parameter references and Latin-1 letters), with every option and with parameter
// lists of every kind, against key queries on a small SQLite database. Nothing may crash or
// trip a sanitizer, and every queued line must split back into its table name and a record
// whose log file name is safe.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "changelog/LogFile.h"
#include "changelog/LogFormat.h"
#include "changelog/Module.h"
#include "changelog/changelog.h"
#include "db/db.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "testing/Database.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

// Pieces a statement is made of, one per input byte; bytes past the list stand for themselves.
const char* const kPieces[] = {
    "INSERT ",
    "INTO ",
    "DELETE ",
    "FROM ",
    "UPDATE ",
    "SET ",
    "WHERE ",
    "VALUES ",
    "SELECT ",
    "DEFAULT ",
    "(",
    ")",
    ",",
    "=",
    " and ",
    " AND ",
    " or ",
    "ID",
    "A",
    "T ",
    "T2 ",
    "N ",
    "T.ID",
    ":id",
    ":n",
    ":s",
    ":missing",
    "1",
    "-1",
    "2147483648",
    "'x'",
    "'a''b'",
    "\"a/b\"",
    "\"..\"",
    "{c}",
    "// x\r\n",
    "PRODU\xC7\xC3O ",
    "\xE9",
    "1+2",
    "\r\n",
    " ",
    ">",
    "f(1, 2)",
    "x",
    "0x1F",
    "$",
    "2.5",
    "''",
    "\"",
};
constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

// The tables' keys: T has ID, T2 has ID and A, N none, every other table ID.
void KeyFields(const std::string& Table, std::vector<std::string>& Keys) {
  if (SameText(Table, "N")) return;
  Keys.push_back("ID");
  if (SameText(Table, "T2")) Keys.push_back("A");
}

struct TFixture {
  TFixture() {
    Dir.Write("FUZZ.db", "");  // an empty file is an empty SQLite database
    Logs = std::make_unique<TChangeLogModule>(Dir.Path() + "logs");
    testing::OpenDatabase(Database, Dir.Path(), "FUZZ", "FUZZ");
    for (const char* sql :
         {"CREATE TABLE T (ID INTEGER, A INTEGER)", "CREATE TABLE T2 (ID INTEGER, A INTEGER)",
          "CREATE TABLE N (ID INTEGER, A INTEGER)", "INSERT INTO T VALUES (1, 2), (2, 2), (3, 7)",
          "INSERT INTO T2 VALUES (1, 2)"}) {
      testing::ExecSQL("FUZZ", sql);
    }
  }
  TTempDir Dir{"norvale-changelog-fuzz"};
  std::unique_ptr<TChangeLogModule> Logs;
  TDatabase Database;
};

TFixture& Fixture() {
  static TFixture* fixture = new TFixture;  // lives for the whole fuzzing run
  return *fixture;
}

// A parameter of a kind chosen by one byte: numbers, texts with quotes and line breaks, nulls,
// date-times inside and outside the calendar, and a type the log cannot write.
void SetParam(TParam& Param, uint8_t Kind) {
  switch (Kind % 10) {
    case 0:
      Param.SetAsInteger(static_cast<int32_t>(Kind) - 100);
      break;
    case 1:
      Param.SetAsString("a \"b\",\r\nc\xE7");
      break;
    case 2:
      Param.SetAsFloat(Kind * 0.5);
      break;
    case 3:
      Param.Clear();
      break;
    case 4:
      Param.SetAsDateTime(Kind * 1000.25);
      break;
    case 5:
      Param.SetAsDateTime(std::nan(""));
      break;
    case 6:
      Param.SetAsDateTime(-1e9);
      break;
    case 7:
      Param.SetAsLargeInt(int64_t{1} << 40);
      break;
    case 8:
      Param.SetAsString("blob");
      Param.SetDataType(ftBlob);
      break;
    default:
      Param.SetAsBoolean(Kind & 1);
      break;
  }
}

void Check(TChangeLogger& Logger) {
  for (const auto& pending : Logger.Pending()) {
    auto split = SplitPendingLine(pending.Line);
    if (!split || split->TableName != pending.TableName() || split->Record != pending.Record()) {
      std::abort();
    }
    const std::string_view record = pending.Record();
    if (record.size() < kFixedWidth + 1 || record[kFixedWidth] != ';') std::abort();
    if (record[0] != 'i' && record[0] != 'd' && record[0] != 'u') std::abort();
    LogFileName(pending.Alias, std::string(pending.TableName()));  // raises for an unsafe name
  }
}

}  // namespace
}  // namespace norvale

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace norvale;
  Fixture();  // the module and the database, made on the first input
  if (Size < 4) return 0;
  const TChangeLogOptions options = Data[0] & 7;
  TParams params;
  SetParam(params.CreateParam("id"), Data[1]);
  SetParam(params.CreateParam("n"), Data[2]);
  SetParam(params.CreateParam("s"), Data[3]);
  std::string sql;
  for (size_t i = 4; i < Size; ++i) {
    if (Data[i] < kPieceCount) {
      sql += kPieces[Data[i]];
    } else {
      sql.push_back(static_cast<char>(Data[i]));
    }
  }
  auto createQuery = [](const std::string& Sql, const TParams& Params) {
    auto query = std::make_unique<TQuery>();
    query->SetDatabaseName("FUZZ");
    query->SetSQL(Sql);
    query->Params().AssignValues(Params);
    return query;
  };
  TChangeLogger logger;
  const TChangeLogMark mark = logger.Mark();
  for (const char* alias : {"NORVALE", "X"}) {
    try {
      logger.LogStatement(static_cast<int32_t>(Data[1]), alias, sql, params, options, KeyFields,
                          createQuery);
    } catch (const Exception&) {
      // Refusals with the system's texts are expected; anything else escapes and is found.
    }
    Check(logger);
  }
  logger.RollbackTo(mark);
  if (!logger.Pending().empty()) std::abort();
  return 0;
}
