// The replay run: its own tables on the target, the scan of the log files, the batches of
// records applied in transactions, the copies that wait for SQL-text records, the check.
#include "replay/Replay.h"

#include <algorithm>
#include <system_error>

#include "db/Aliases.h"
#include "db/SqlText.h"
#include "db/db.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "changelog/LogReader.h"
#include "replay/TableCopy.h"

namespace norvale {
namespace {

// The local names under which the replay's connections are registered.
constexpr char kSourceDatabase[] = "NORVALE_REPLAY_SOURCE";
constexpr char kTargetDatabase[] = "NORVALE_REPLAY_TARGET";
// Records applied per transaction: large enough that commits cost little, small enough that a
// killed replay loses little work.
constexpr int kBatchRecords = 1000;

std::string Joined(const std::vector<std::string>& Names) {
  std::string text;
  for (const std::string& name : Names) text += (text.empty() ? "" : ",") + name;
  return text;
}

void Exec(const std::string& Database, const std::string& SQL) {
  TQuery query;
  query.SetDatabaseName(Database);
  query.SetSQL(SQL);
  query.ExecSQL();
}

std::unique_ptr<TDatabase> OpenDatabase(const std::string& Alias, const std::string& Name,
                                        const std::string& AliasDirectory) {
  auto database = std::make_unique<TDatabase>();
  if (!AliasDirectory.empty()) database->SetAliasDirectory(AliasDirectory);
  database->SetAliasName(Alias);
  database->SetDatabaseName(Name);
  database->SetLoginPrompt(false);
  database->Open();
  return database;
}

// A run of work in one transaction of the target: committed by Commit, rolled back otherwise.
class TTransaction {
 public:
  explicit TTransaction(TDatabase& Database) : FDatabase(Database) { FDatabase.StartTransaction(); }
  ~TTransaction() {
    if (!FDone) FDatabase.Rollback();
  }
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit() {
    FDone = true;
    FDatabase.Commit();
  }

 private:
  TDatabase& FDatabase;
  bool FDone = false;
};

}  // namespace

// A log file with records to apply: from Start (where the replay stands) to End (the end of its
// last whole record when it was scanned).
struct TReplay::TPendingFile {
  TLogFileRef Ref;
  int64_t Start = 0;
  int64_t End = 0;
  int64_t Records = 0;
  int64_t FirstIndex = 0;  // the replay-order index of its first record
  // The replay-order index of the last SQL-text record of its table in this run, or -1.
  int64_t LastSqlText = -1;
  int64_t FirstLine = 0;  // the line at Start, found when a message needs it
  int64_t LineOf(int64_t ReaderLine) {
    if (FirstLine == 0) FirstLine = Start == 0 ? 1 : LineAtOffset(Ref.Path, Start);
    return FirstLine + ReaderLine - 1;
  }
  std::string Where(int64_t ReaderLine) {
    return Ref.RelativePath + ", line " + std::to_string(LineOf(ReaderLine));
  }
};

// The work of key records gathered until the next SQL-text record or the end of the batch.
struct TReplay::TBatch {
  std::map<TTableCopy*, std::vector<TKeyValues>> Copies;
  std::map<TTableCopy*, std::vector<TKeyValues>> Deletes;
  std::vector<std::pair<std::string, std::string>> WaitingKeys;  // table, key body
};

TReplay::TReplay(TReplayOptions Options, TReplayEvents Events)
    : FOptions(std::move(Options)), FEvents(std::move(Events)) {
  if (SameText(FOptions.Source, FOptions.Target)) {
    throw Exception("The source and the target are the same alias, " + FOptions.Source);
  }
  for (const std::string& table : FOptions.Tables) {
    if (!IsPlainSqlName(table)) throw Exception("'" + table + "' is no table name");
  }
  if (FOptions.LogFolder.empty()) FOptions.LogFolder = ExecutableDirectory() + "logs";
  FSource = OpenDatabase(FOptions.Source, kSourceDatabase, FOptions.AliasDirectory);
  FTarget = OpenDatabase(FOptions.Target, kTargetDatabase, FOptions.AliasDirectory);
  // Two aliases may lead to one database, which the replay would then change by its own
  // records: SQL-text statements would run a second time.
  const TAliasTarget source = ResolveAlias(FOptions.Source, FSource->AliasDirectory());
  const TAliasTarget target = ResolveAlias(FOptions.Target, FTarget->AliasDirectory());
  if (source.Engine == aeSqlite && target.Engine == aeSqlite &&
      IsSameFile(source.Path, target.Path)) {
    throw Exception("The source " + FOptions.Source + " and the target " + FOptions.Target +
                     " are the same database file, " + source.Path);
  }
  if (source.Engine == aePostgres && target.Engine == aePostgres &&
      source.Conninfo == target.Conninfo) {
    throw Exception("The source " + FOptions.Source + " and the target " + FOptions.Target +
                     " have the same conninfo: they are the same database");
  }
}

TReplay::~TReplay() = default;

bool TReplay::Selected(const std::string& Table) const {
  if (FOptions.Tables.empty()) return true;
  return std::any_of(FOptions.Tables.begin(), FOptions.Tables.end(),
                     [&](const std::string& T) { return SameText(T, Table); });
}

std::vector<TLogFileRef> TReplay::SelectedFiles(bool Required) const {
  if (!Required && !IsDirectory(FOptions.LogFolder)) return {};
  std::vector<TLogFileRef> files = ListLogFiles(FOptions.LogFolder, FOptions.Source);
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const TLogFileRef& F) { return !Selected(F.Table); }),
              files.end());
  return files;
}

TReplaySummary TReplay::Run() {
  FSummary = {};
  FLastSqlText.clear();
  MakeOwnTables();
  LoadPositions();
  std::vector<TPendingFile> pending = ScanFiles(SelectedFiles(true));
  FTotal = 0;
  for (const TPendingFile& file : pending) FTotal += file.Records;
  if (FEvents.Started) FEvents.Started(FTotal, static_cast<int>(pending.size()));
  for (TPendingFile& file : pending) {
    ApplyFile(file);
    ++FSummary.Files;
    if (FEvents.FileDone) FEvents.FileDone(file.Ref.RelativePath, file.Records);
  }
  CopyWaitingKeys();
  return FSummary;
}

void TReplay::MakeOwnTables() {
  Exec(kTargetDatabase, std::string("CREATE TABLE IF NOT EXISTS ") + kPositionTable +
                            " (FILE_NAME VARCHAR(300) NOT NULL PRIMARY KEY, "
                            "FILE_OFFSET BIGINT NOT NULL)");
  Exec(kTargetDatabase, std::string("CREATE TABLE IF NOT EXISTS ") + kWaitingKeyTable +
                            " (TABLE_NAME VARCHAR(300) NOT NULL, KEY_TEXT VARCHAR(2000) NOT NULL, "
                            "PRIMARY KEY (TABLE_NAME, KEY_TEXT))");
}

void TReplay::LoadPositions() {
  FPositions.clear();
  TQuery query;
  query.SetDatabaseName(kTargetDatabase);
  query.SetSQL(std::string("SELECT FILE_NAME, FILE_OFFSET FROM ") + kPositionTable);
  for (query.Open(); !query.Eof(); query.Next()) {
    FPositions[query.Fields(0)->AsString()] = query.Fields(1)->AsLargeInt();
  }
}

std::vector<TReplay::TPendingFile> TReplay::ScanFiles(const std::vector<TLogFileRef>& Files) {
  std::vector<TPendingFile> pending;
  int64_t index = 0;
  for (const TLogFileRef& ref : Files) {
    TPendingFile file;
    file.Ref = ref;
    const auto known = FPositions.find(ref.RelativePath);
    file.Start = known == FPositions.end() ? 0 : known->second;
    const int64_t size = LogFileSize(ref.Path);
    if (file.Start > size) {
      throw Exception("The log file " + ref.RelativePath + " is shorter (" + std::to_string(size) +
                       " bytes) than the position the replay reached in it (" +
                       std::to_string(file.Start) + "): it was cut or replaced");
    }
    if (file.Start > 0 && ReadLogBytes(ref.Path, file.Start - 1, file.Start) != "\n") {
      throw Exception("The position the replay reached in the log file " + ref.RelativePath +
                       " (" + std::to_string(file.Start) +
                       ") is not the end of a record: the file was replaced");
    }
    if (file.Start == size) continue;
    const std::string data = ReadLogBytes(ref.Path, file.Start, size);
    TLogReader reader(data, ref.Table);
    TLogRecord record;
    file.FirstIndex = index;
    for (;;) {
      const TReadResult result = reader.Next(record);
      if (result == rrRecord) {
        if (record.SqlText) FLastSqlText[LowerCase(ref.Table)] = index;
        ++index;
        ++file.Records;
        continue;
      }
      if (result == rrMalformed)
        throw Exception(file.Where(reader.Line()) + ": " + reader.Error());
      if (result == rrIncomplete && FEvents.Notice) {
        FEvents.Notice(file.Where(reader.Line()) +
                       ": the last record is not complete yet; it is left for the next replay");
      }
      break;
    }
    file.End = file.Start + static_cast<int64_t>(reader.Offset());
    if (file.Records > 0) pending.push_back(std::move(file));
  }
  for (TPendingFile& file : pending) {
    const auto last = FLastSqlText.find(LowerCase(file.Ref.Table));
    if (last != FLastSqlText.end()) file.LastSqlText = last->second;
  }
  return pending;
}

void TReplay::ApplyFile(TPendingFile& File) {
  const std::string data = ReadLogBytes(File.Ref.Path, File.Start, File.End);
  TLogReader reader(data, File.Ref.Table);
  TLogRecord record;
  int64_t index = File.FirstIndex;
  int64_t position = File.Start;
  while (reader.Offset() < data.size()) {
    TTransaction transaction(*FTarget);
    TBatch batch;
    const int64_t firstLine = reader.Line();
    int count = 0;
    for (; count < kBatchRecords && reader.Offset() < data.size(); ++count, ++index) {
      if (reader.Next(record) != rrRecord) {
        // The scan read these bytes as whole records moments ago: the file was changed since.
        throw Exception(File.Where(reader.Line()) +
                         ": the record reads differently than moments ago");
      }
      try {
        ApplyRecord(File, record, index, batch);
      } catch (const Exception& e) {
        throw Exception(File.Where(record.Line) + ": " + e.Message());
      }
    }
    try {
      FlushBatch(batch);
    } catch (const Exception& e) {
      throw Exception(File.Ref.RelativePath + ", the records from line " +
                       std::to_string(File.LineOf(firstLine)) + ": " + e.Message());
    }
    const int64_t reached = File.Start + static_cast<int64_t>(reader.Offset());
    SavePosition(File, position, reached);
    transaction.Commit();
    FPositions[File.Ref.RelativePath] = reached;
    position = reached;
    FSummary.Records += count;
    if (FEvents.Progress) FEvents.Progress(FSummary.Records, FTotal);
  }
}

void TReplay::ApplyRecord(const TPendingFile& File, const TLogRecord& Record, int64_t Index,
                          TBatch& Batch) {
  if (Record.SqlText) {
    FlushBatch(Batch);  // the key records before it take effect before it
    RunStatement(Record);
    return;
  }
  std::vector<std::string> names;
  TKeyValues values;
  for (const TKeyField& key : Record.Keys) {
    names.push_back(key.Name);
    values.push_back(key.Value);
  }
  TTableCopy& copy = CopyFor(File.Ref.Table, names);
  if (Index > File.LastSqlText) {
    Batch.Copies[&copy].push_back(std::move(values));
    return;
  }
  // A SQL-text record of the table follows: the copy waits until after it.
  if (Record.Operation == opDelete) Batch.Deletes[&copy].push_back(std::move(values));
  Batch.WaitingKeys.emplace_back(File.Ref.Table, KeyBody(Record.Keys));
}

void TReplay::RunStatement(const TLogRecord& Record) {
  TQuery query;
  query.SetDatabaseName(kTargetDatabase);
  query.SetSQL(Record.Statement);
  TParams& params = query.Params();
  if (params.Count() != static_cast<int>(Record.Params.size())) {
    throw Exception("the statement has " + std::to_string(params.Count()) +
                     " parameters and the record " + std::to_string(Record.Params.size()));
  }
  for (int i = 0; i < params.Count(); ++i) {
    params[i].AssignValue(Record.Params[static_cast<size_t>(i)]);
  }
  query.ExecSQL();
  (Record.Operation == opDelete ? FSummary.RowsDeleted : FSummary.RowsWritten) +=
      query.RowsAffected();
}

void TReplay::FlushBatch(TBatch& Batch) {
  TCopyCounts counts;
  for (auto& [copy, keys] : Batch.Deletes) copy->Delete(std::move(keys), counts);
  for (auto& [copy, keys] : Batch.Copies) copy->Sync(std::move(keys), counts);
  if (!Batch.WaitingKeys.empty()) {
    TQuery add;
    add.SetDatabaseName(kTargetDatabase);
    add.SetSQL(std::string("INSERT INTO ") + kWaitingKeyTable +
               " (TABLE_NAME, KEY_TEXT) VALUES (:t, :k) ON CONFLICT DO NOTHING");
    for (const auto& [table, key] : Batch.WaitingKeys) {
      add.Params()[0].SetAsString(table);
      add.Params()[1].SetAsString(key);
      add.ExecSQL();
    }
  }
  FSummary.RowsWritten += counts.Written;
  FSummary.RowsDeleted += counts.Deleted;
  Batch = TBatch();
}

void TReplay::SavePosition(const TPendingFile& File, int64_t From, int64_t To) {
  TQuery query;
  query.SetDatabaseName(kTargetDatabase);
  if (FPositions.count(File.Ref.RelativePath) == 0) {
    // A second replay that started on the file meanwhile makes this insert fail on the key.
    query.SetSQL(std::string("INSERT INTO ") + kPositionTable +
                 " (FILE_NAME, FILE_OFFSET) VALUES (:f, :o)");
    query.Params()[0].SetAsString(File.Ref.RelativePath);
    query.Params()[1].SetAsLargeInt(To);
    query.ExecSQL();
    return;
  }
  // Only from where this replay found the file: a second replay that moved on meanwhile
  // leaves no row to update.
  query.SetSQL(std::string("UPDATE ") + kPositionTable +
               " SET FILE_OFFSET = :o WHERE FILE_NAME = :f AND FILE_OFFSET = :old");
  query.Params()[0].SetAsLargeInt(To);
  query.Params()[1].SetAsString(File.Ref.RelativePath);
  query.Params()[2].SetAsLargeInt(From);
  query.ExecSQL();
  if (query.RowsAffected() != 1) {
    throw Exception("Another replay has moved on in the log file " + File.Ref.RelativePath +
                     " meanwhile");
  }
}

void TReplay::CopyWaitingKeys() {
  struct TWaiting {
    std::string Table;
    std::vector<std::string> KeyNames;
    std::vector<TKeyValues> Keys;
    std::vector<std::string> Bodies;
  };
  std::map<std::string, TWaiting> groups;  // by table and key names
  {
    TQuery query;
    query.SetDatabaseName(kTargetDatabase);
    query.SetSQL(std::string("SELECT TABLE_NAME, KEY_TEXT FROM ") + kWaitingKeyTable);
    TKeyList keys;
    std::string error;
    for (query.Open(); !query.Eof(); query.Next()) {
      const std::string table = query.Fields(0)->AsString();
      const std::string body = query.Fields(1)->AsString();
      if (!Selected(table)) continue;  // its SQL-text records may still wait in other files
      if (!IsPlainSqlName(table) || !ParseKeyBody(body, keys, error)) {
        throw Exception(std::string("The table ") + kWaitingKeyTable + " holds a row that is " +
                         "no table and key: " + table + " " + body);
      }
      std::vector<std::string> names;
      TKeyValues values;
      for (const TKeyField& key : keys) {
        names.push_back(key.Name);
        values.push_back(key.Value);
      }
      TWaiting& group = groups[table + "\n" + Joined(names)];
      group.Table = table;
      group.KeyNames = names;
      group.Keys.push_back(std::move(values));
      group.Bodies.push_back(body);
    }
  }
  for (auto& [id, group] : groups) {
    try {
      CopyWaiting(group.Table, group.KeyNames, group.Keys, group.Bodies);
    } catch (const Exception& e) {
      throw Exception("The rows of table " + group.Table + " that waited for its SQL-text " +
                       "records: " + e.Message());
    }
  }
}

void TReplay::CopyWaiting(const std::string& Table, const std::vector<std::string>& KeyNames,
                          const std::vector<TKeyValues>& Keys,
                          const std::vector<std::string>& Bodies) {
  TTableCopy& copy = CopyFor(Table, KeyNames);
  TQuery remove;
  remove.SetDatabaseName(kTargetDatabase);
  remove.SetSQL(std::string("DELETE FROM ") + kWaitingKeyTable +
                " WHERE TABLE_NAME = :t AND KEY_TEXT = :k");
  for (size_t from = 0; from < Keys.size(); from += kBatchRecords) {
    const size_t to = std::min(Keys.size(), from + kBatchRecords);
    TTransaction transaction(*FTarget);
    TCopyCounts counts;
    copy.Sync(std::vector<TKeyValues>(Keys.begin() + static_cast<ptrdiff_t>(from),
                                      Keys.begin() + static_cast<ptrdiff_t>(to)),
              counts);
    for (size_t i = from; i < to; ++i) {
      remove.Params()[0].SetAsString(Table);
      remove.Params()[1].SetAsString(Bodies[i]);
      remove.ExecSQL();
    }
    transaction.Commit();
    FSummary.RowsWritten += counts.Written;
    FSummary.RowsDeleted += counts.Deleted;
  }
}

TTableCopy& TReplay::CopyFor(const std::string& Table, const std::vector<std::string>& KeyNames) {
  std::unique_ptr<TTableCopy>& copy = FCopies[Table + "\n" + Joined(KeyNames)];
  if (!copy) copy = std::make_unique<TTableCopy>(kSourceDatabase, kTargetDatabase, Table, KeyNames);
  return *copy;
}

std::vector<std::string> TReplay::KeyNamesOf(const std::vector<TLogFileRef>& Files) const {
  for (const TLogFileRef& file : Files) {
    const std::string data = ReadLogBytes(file.Path, 0, LogFileSize(file.Path));
    TLogReader reader(data, file.Table);
    TLogRecord record;
    while (reader.Next(record) == rrRecord) {
      if (record.SqlText) continue;
      std::vector<std::string> names;
      for (const TKeyField& key : record.Keys) names.push_back(key.Name);
      return names;
    }
  }
  return {};
}

TVerifyResult TReplay::Verify() {
  // The tables in the order their logs are first met (or as given), each with the key names of
  // its first key record.
  const std::vector<TLogFileRef> files = SelectedFiles(FOptions.Tables.empty());
  std::vector<std::string> tables = FOptions.Tables;
  for (const TLogFileRef& file : files) {
    if (std::none_of(tables.begin(), tables.end(),
                     [&](const std::string& T) { return SameText(T, file.Table); })) {
      tables.push_back(file.Table);
    }
  }
  std::vector<TTableToCompare> compare;
  for (const std::string& table : tables) {
    std::vector<TLogFileRef> own;
    for (const TLogFileRef& file : files) {
      if (SameText(file.Table, table)) own.push_back(file);
    }
    compare.push_back(TTableToCompare{table, KeyNamesOf(own)});
  }
  return CompareTables(kSourceDatabase, kTargetDatabase, compare);
}

}  // namespace norvale
