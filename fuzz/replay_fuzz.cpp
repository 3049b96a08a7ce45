// Fuzzes the replay's record reader with log bytes biased toward what a log holds: records of
// both forms, their marks, quotes, commas, line breaks and parameter texts of every kind. A log
// file comes from outside, so nothing may crash or trip a sanitizer, the reader must always
// come to an end, and every record it reads must lie whole within the data, end with CR LF and
// carry what its form promises (plain key names; as many parameters as references).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/SqlText.h"
#include "changelog/LogReader.h"

namespace norvale {
namespace {

// Pieces the data is made of, one per input byte; bytes past the list stand for themselves.
const char* const kPieces[] = {
    "i143200000000000000000",
    "d143200000000010000001",
    "u    00000000000000002",
    "d    00000000000000003",
    "i    00000000000000004",
    ";ID=",
    ";A=",
    ";<SQL> ",
    " <SQLP> ",
    " <SQLP>",
    "UPDATE T SET A = :a",
    "DELETE FROM T WHERE ID = :id",
    "INSERT INTO T (ID, B) VALUES (:id, :b)",
    " WHERE B = :b",
    ", C = :c",
    "'",
    "\"",
    ",",
    "\r\n",
    "\n",
    "\r",
    "--",
    "N03",
    "N15",
    "T",
    "F",
    "-2147483648",
    "18.5",
    "1E-7",
    "#20260101 120000#",
    "#18991229 060000#",
    "101",
    "\xC7\xC3",
};

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace
}  // namespace norvale

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace norvale;
  constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
  std::string log;
  for (size_t i = 0; i < Size; ++i) {
    if (Data[i] < kPieceCount) {
      log += kPieces[Data[i]];
    } else {
      log += static_cast<char>(Data[i]);
    }
  }
  TLogReader reader(log, "T");
  TLogRecord record;
  size_t offset = 0;
  for (;;) {
    const TReadResult result = reader.Next(record);
    if (result != rrRecord) {
      Check(reader.Offset() == offset);
      Check(result != rrEnd || offset == log.size());
      break;
    }
    Check(record.Begin == offset && record.End > record.Begin + 2 && record.End <= log.size());
    Check(log.compare(record.End - 2, 2, "\r\n") == 0);
    if (record.SqlText) {
      Check(record.Params.size() == ParamNames(record.Statement).size());
      Check(record.Statement.find_first_of("\r\n") == std::string::npos);
    } else {
      Check(!record.Keys.empty());
      for (const TKeyField& key : record.Keys) Check(IsPlainColumnName(key.Name));
    }
    offset = record.End;
    Check(reader.Offset() == offset);
  }
  return 0;
}
