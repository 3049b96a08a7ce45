// The change logger's statement analysis: which rows a data-changing statement changes, read
// from the statement itself (its verb, its table and the key values its text states) or by a key
// query run before the statement, and so which records the logger queues for it: none, one key
// record per changed row, or one record of the statement's text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changelog/ChangeLogTypes.h"

namespace norvale {

class TParam;
class TParams;
class TQuery;
class TStatementTokens;

// One statement handed to the logger, with what its caller lends for its analysis.
struct TStatement {
  const std::string& Alias;  // names the statement's log files
  const std::string& SQL;
  const TParams& Params;
  TChangeLogOptions Options;
  const TGetKeyFieldsEvent& GetKeyFields;
  const TCreateQueryEvent& CreateQuery;
  // Whether a key query may be sent without waiting for its rows, where the engine can: the
  // caller then takes the records later, with ReadSentKeys.
  bool MaySendKeyQuery = false;
};

// The records a statement asks for: all of one table and operation, either one record of the
// statement's text or one key record per changed row.
struct TStatementRecords {
  std::string Table;  // the table as its log file names it
  TChangeOperation Operation = opInsert;
  bool SqlText = false;
  size_t TextStart = 0;          // SQL-text form: where the statement's recorded text starts
  TKeyList Keys;                 // the table's key fields, in record order
  std::vector<int32_t> KeyRows;  // key form: each changed row's key values, in key order
  size_t Count = 0;              // the records
  // The key query sent without waiting for its rows, which tell the records (Count is 0 then).
  std::shared_ptr<TQuery> KeyQuery;

  // The key fields with the values of changed row Row (key form).
  const TKeyList& KeysOfRow(size_t Row) {
    for (size_t k = 0; k < Keys.size(); ++k) Keys[k].Value = KeyRows[Row * Keys.size() + k];
    return Keys;
  }
};

// Not thread-safe: it belongs to one logger. It keeps its scanner, its buffers, and the tokens
// and key queries of the last few texts from statement to statement.
//
// What it records. An INSERT's keys come from its column and VALUES lists (one record per row),
// a DELETE's or UPDATE's from a WHERE made only of key equalities joined by "and" (one record),
// otherwise from a key query run before the statement (one record per row found). A statement
// of these verbs whose changed rows its text does not tell by key (no column list, a key
// value that is an expression, NULL, DEFAULT or a fraction, REPLACE and the OR REPLACE forms,
// ON CONFLICT ... DO UPDATE, a WITH clause, UPDATE ... FROM, a key query that finds a row
// without a key), and every statement given coSqlText, is one record of its text; a statement
// that changes no rows, or that names no table where its verb wants one (and so runs on no
// engine), records nothing. Comments are skipped wherever they stand.
class TStatementAnalysis {
 public:
  TStatementAnalysis();
  ~TStatementAnalysis();
  TStatementAnalysis(const TStatementAnalysis&) = delete;
  TStatementAnalysis& operator=(const TStatementAnalysis&) = delete;

  // The records Statement asks for, valid until the next call. Looks the table's key fields up
  // in the module's key information list, and may run a key query through the statement's
  // callback. Raises for a statement whose records cannot be told or written (an INSERT ...
  // SELECT, a key field wider than 4 bytes, a table that cannot name a log file, a key value
  // that is no integer, a record of its text that could not be read back as written, MERGE,
  // TRUNCATE, a WITH clause that changes rows itself, comments that the engines read apart)
  // and with the callbacks' and the key query's failures.
  TStatementRecords& Analyze(const TStatement& Statement);
  // The records of a statement for which Analyze sent its key query (Sent, as Analyze gave it),
  // from the query's rows, waiting for them when they have not arrived. Raises as Analyze does
  // for what the rows tell, and with the query's failure.
  TStatementRecords& ReadSentKeys(const TStatement& Statement, const TStatementRecords& Sent);

 private:
  void AnalyzeInsert();
  bool ReadInsertRows(int First, int& End);
  bool InsertTailKeepsKeys(int First) const;
  bool StartKeyed();
  void AnalyzeDelete();
  void AnalyzeUpdate();
  int AliasAfter(int& Next) const;
  void LoadKeys();
  bool ParseKeyCondition(int First, int End, int Alias) noexcept;
  std::optional<int32_t> KeyValueOf(int Index) const;
  bool HasNamesake(const TParam& Param) const;
  // The key query "select <keys> from <table>" + Alias + the text of tokens From to To.
  void QueryKeyValues(int From, int To, const std::string& Alias);
  void ReadKeyRows(TQuery& Query, bool Sent);
  void CheckRecords();
  std::string KeyQueryText(int From, int To, const std::string& Alias) const;
  void RecordRow();
  void RecordText();
  void CheckLogFileName();
  std::string KeyNames() const;

  TStatementTokens& TokensOf(std::string_view SQL);

  const TStatement* FStatement = nullptr;  // the statement being analysed
  // The tokens of the texts scanned last, each kept for its text: a caller hands the same few
  // statements over again and again (a run, four for every product), and each is scanned once.
  static constexpr size_t kTokenSets = 4;
  std::array<std::unique_ptr<TStatementTokens>, kTokenSets> FTokenSets;
  size_t FNextTokenSet = 0;             // the set that the next new text is scanned into
  TStatementTokens* FTokens = nullptr;  // the statement's
  size_t FTokenSet = 0;                 // its index
  // What a statement's text alone tells of its records, kept with its tokens so that the next
  // hand-over of the same text only reads the values. An INSERT's is Known for a one-row VALUES
  // list whose keys each take one token, KeyTokens being each key's token (-1: none, the key
  // reads -1). A DELETE's or UPDATE's is its key query, once asked: its text, and the query
  // the callback made for it, owned from then on (and shared with the records of statements
  // whose rows it has still to give).
  struct TShape {
    bool Known = false;
    std::vector<int> KeyTokens;
    std::string KeyQueryText;
    std::shared_ptr<TQuery> KeyQuery;
  };
  std::array<TShape, kTokenSets> FShapes;
  // The key fields of the table looked up last, as the key information list gave them (they
  // never change for a table), and that table's name as written.
  std::string FKnownTable;
  std::string FKnownSpelling;
  TKeyList FKnownKeys;
  TStatementRecords FRecords;
  // The statement's head: its table's token and name as written, and the forms that only its
  // text records.
  int FTable = 0;
  std::string FTableText;
  bool FTextOnly = false;
  // The value slots of an INSERT's tuples and each tuple's key values, one row after another;
  // kept between statements for their room.
  struct TSlot {
    int First = 0;  // its first token
    int Count = 0;  // its tokens
  };
  std::vector<TSlot> FSlots;
  std::vector<size_t> FTupleEnds;
  std::vector<int32_t> FRowKeys;
  // The alias and table whose log file name was last found valid, so that it is checked once
  // per change of table rather than once per statement.
  std::string FCheckedAlias;
  std::string FCheckedTable;
  std::string FCheckedKeysTable;  // the table whose key names were last found plain
};

}  // namespace norvale
