// The replay run: its own tables on the target, the scan of the log files, the batches of
// records applied in transactions, the copies that wait for SQL-text records or for rows of
// other tables, the check.
#include "replay/Replay.h"

#include <algorithm>

#include "changelog/LogReader.h"
#include "db/Aliases.h"
#include "db/SqlText.h"
#include "db/StoredQuery.h"
#include "db/db.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace norvale {
namespace {

// The local names under which the replay's connections are registered.
constexpr char kSourceDatabase[] = "NORVALE_REPLAY_SOURCE";
constexpr char kTargetDatabase[] = "NORVALE_REPLAY_TARGET";
// Records applied per transaction: large enough that commits cost little, small enough that a
// killed replay loses little work.
constexpr int kBatchRecords = 1000;
// Keys of waiting rows named in a message, at most.
constexpr size_t kKeysShown = 5;

// The hash of the bytes of a log file up to where the replay stands (64-bit FNV-1a, which goes
// on from where it stopped): a file replaced under its name shows by another hash.
constexpr uint64_t kHashStart = 14695981039346656037ULL;
uint64_t HashBytes(uint64_t Hash, std::string_view Bytes) {
  for (unsigned char c : Bytes) {
    Hash ^= c;
    Hash *= 1099511628211ULL;
  }
  return Hash;
}

// The hash of a file's first Length bytes, read a piece at a time.
uint64_t HashOfStart(const std::string& Path, int64_t Length) {
  constexpr int64_t kPiece = 1 << 20;
  uint64_t hash = kHashStart;
  for (int64_t at = 0; at < Length; at += kPiece) {
    hash = HashBytes(hash, ReadLogBytes(Path, at, std::min(Length, at + kPiece)));
  }
  return hash;
}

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

// What tells a PostgreSQL database apart: the server (its system identifier where the role may
// read it, otherwise the moment the server started, which the role can always read), the
// database and the schema that the connection's names lead to.
struct TPostgresIdentity {
  std::optional<std::string> System;
  std::string Started;
  std::string Database;
  std::string Schema;
};

TPostgresIdentity PostgresIdentity(const std::string& Database) {
  TPostgresIdentity identity;
  TStoredQuery query;
  query.SetDatabaseName(Database);
  query.SetSQL(
      "SELECT current_database(), COALESCE(current_schema(), ''), "
      "pg_postmaster_start_time()::text || ' ' || "
      "(SELECT oid FROM pg_database WHERE datname = current_database())::text");
  query.Execute();
  if (query.Next()) {
    identity.Database = query.Value(0).Bytes;
    identity.Schema = query.Value(1).Bytes;
    identity.Started = query.Value(2).Bytes;
  }
  try {
    query.SetSQL("SELECT system_identifier::text FROM pg_control_system()");
    query.Execute();
    if (query.Next()) identity.System = query.Value(0).Bytes;
  } catch (const Exception&) {
    // A role that may not call pg_control_system(): the start time serves.
  }
  return identity;
}

bool SameDatabase(const TPostgresIdentity& A, const TPostgresIdentity& B) {
  const bool sameServer = A.System && B.System ? *A.System == *B.System : A.Started == B.Started;
  return sameServer && A.Database == B.Database && A.Schema == B.Schema;
}

TEngineKind EngineOf(const TAliasTarget& Alias) {
  return Alias.Engine == aePostgres ? ekPostgres : ekSqlite;
}

// PostgreSQL's text forms depend on a session's settings: the replay's sessions write dates as
// ISO, floats to their last digit and bytea as hex, whatever the server's defaults. These
// settings change what the server writes, not how it reads a statement's values.
void SetTextForms(const std::string& Database) {
  Exec(Database, "SET DateStyle = ISO");
  Exec(Database, "SET IntervalStyle = postgres");
  Exec(Database, "SET extra_float_digits = 3");
  Exec(Database, "SET bytea_output = hex");
}

}  // namespace

// A log file with records to apply: from Start (where the replay stands) to End (the end of its
// last whole record when it was scanned).
struct TReplay::TPendingFile {
  TLogFileRef Ref;
  int64_t Start = 0;
  uint64_t StartHash = kHashStart;  // of the bytes before Start
  int64_t Stored = -1;              // the offset its row in the position table holds; -1 when none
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
  if (FOptions.LogFolder.empty()) FOptions.LogFolder = DataDirectory() + "logs";
  FSource = OpenDatabase(FOptions.Source, kSourceDatabase, FOptions.AliasDirectory);
  FTarget = OpenDatabase(FOptions.Target, kTargetDatabase, FOptions.AliasDirectory);
  CheckDistinctDatabases();
  for (const TCopySide* side : {&FSourceSide, &FTargetSide}) {
    if (side->Engine == ekPostgres) SetTextForms(side->Database);
  }
}

TReplay::~TReplay() = default;

// Two aliases may lead to one database, which the replay would then change by its own records
// (SQL-text statements would run a second time, and its tables would land in the source). The
// databases are compared by what they are, not by how the aliases spell them.
void TReplay::CheckDistinctDatabases() {
  const TAliasTarget source = ResolveAlias(FOptions.Source, FSource->AliasDirectory());
  const TAliasTarget target = ResolveAlias(FOptions.Target, FTarget->AliasDirectory());
  FSourceSide = {kSourceDatabase, EngineOf(source)};
  FTargetSide = {kTargetDatabase, EngineOf(target)};
  const std::string both =
      "The source " + FOptions.Source + " and the target " + FOptions.Target + " are the same ";
  if (source.Engine == aeSqlite && target.Engine == aeSqlite &&
      IsSameFile(source.Path, target.Path)) {
    throw Exception(both + "database file, " + source.Path);
  }
  if (source.Engine == aePostgres && target.Engine == aePostgres) {
    const TPostgresIdentity a = PostgresIdentity(kSourceDatabase);
    const TPostgresIdentity b = PostgresIdentity(kTargetDatabase);
    if (SameDatabase(a, b)) {
      throw Exception(both + "database: database " + a.Database + ", schema " + a.Schema +
                      " of the server " + (a.System && b.System ? *a.System : a.Started));
    }
  }
}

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
  FReadable.clear();
  MakeOwnTables();
  LoadPositions();
  std::vector<TPendingFile> pending = ScanFiles(SelectedFiles(true));
  FTotal = 0;
  for (const TPendingFile& file : pending) FTotal += file.Records;
  if (FEvents.Started) FEvents.Started(FTotal, static_cast<int>(pending.size()));
  for (TPendingFile& file : pending) {
    if (!Readable(file.Ref.Table)) continue;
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
                            "FILE_OFFSET BIGINT NOT NULL, FILE_HASH BIGINT)");
  // A table made before the hash was kept gets it; its rows have none until their next save.
  TStoredQuery columns;
  columns.SetDatabaseName(kTargetDatabase);
  columns.SetSQL(std::string("SELECT * FROM ") + kPositionTable + " WHERE 1 = 0");
  columns.Execute();
  bool hasHash = false;
  for (int i = 0; i < columns.ColumnCount(); ++i) {
    hasHash = hasHash || SameText(columns.Column(i).Name, "FILE_HASH");
  }
  if (!hasHash) {
    Exec(kTargetDatabase,
         std::string("ALTER TABLE ") + kPositionTable + " ADD COLUMN FILE_HASH BIGINT");
  }
  Exec(kTargetDatabase, std::string("CREATE TABLE IF NOT EXISTS ") + kWaitingKeyTable +
                            " (TABLE_NAME VARCHAR(300) NOT NULL, KEY_TEXT VARCHAR(2000) NOT NULL, "
                            "PRIMARY KEY (TABLE_NAME, KEY_TEXT))");
}

void TReplay::LoadPositions() {
  FPositions.clear();
  TQuery query;
  query.SetDatabaseName(kTargetDatabase);
  query.SetSQL(std::string("SELECT FILE_NAME, FILE_OFFSET, FILE_HASH FROM ") + kPositionTable);
  for (query.Open(); !query.Eof(); query.Next()) {
    TPosition& position = FPositions[query.Fields(0)->AsString()];
    position.Offset = query.Fields(1)->AsLargeInt();
    if (!query.Fields(2)->IsNull()) {
      position.Hash = static_cast<uint64_t>(query.Fields(2)->AsLargeInt());
    }
  }
}

std::vector<TReplay::TPendingFile> TReplay::ScanFiles(const std::vector<TLogFileRef>& Files) {
  std::vector<TPendingFile> pending;
  int64_t index = 0;
  for (const TLogFileRef& ref : Files) {
    if (InterruptRequested()) {
      throw TInterrupted(
          "the replay stopped while reading the log files, before applying any "
          "record");
    }
    TPendingFile file;
    file.Ref = ref;
    const int64_t size = LogFileSize(ref.Path);
    if (const auto known = FPositions.find(ref.RelativePath); known != FPositions.end()) {
      // The file must still begin with the bytes the replay applied; a file that a collector
      // moved away, with a new one begun under its name, does not.
      const TPosition& position = known->second;
      file.Stored = position.Offset;
      std::string replaced;
      if (position.Offset > size) {
        replaced = "it is shorter (" + std::to_string(size) + " bytes) than the position the " +
                   "replay reached in it (" + std::to_string(position.Offset) + ")";
      } else {
        file.StartHash = HashOfStart(ref.Path, position.Offset);
        if (position.Hash ? *position.Hash != file.StartHash
                          : position.Offset > 0 && ReadLogBytes(ref.Path, position.Offset - 1,
                                                                position.Offset) != "\n") {
          replaced = "its first " + std::to_string(position.Offset) +
                     " bytes are not the ones the replay applied";
        }
      }
      if (replaced.empty()) {
        file.Start = position.Offset;
      } else {
        file.Start = 0;
        file.StartHash = kHashStart;
        if (FEvents.Warning) {
          FEvents.Warning(ref.RelativePath + " was replaced since the last replay (" + replaced +
                          "): it is read from its start");
        }
        // Known from now on as the new file, also while it holds no whole record.
        SavePosition(file, file.Stored, 0, kHashStart);
        file.Stored = 0;
        FPositions[ref.RelativePath] = {0, kHashStart};
      }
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
      if (result == rrMalformed) throw Exception(file.Where(reader.Line()) + ": " + reader.Error());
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

// A table that cannot be read on the target (one made on the source that the branch lacks yet,
// say) has its files left for a later replay, and the other tables go on.
bool TReplay::Readable(const std::string& Table) {
  const std::string lower = LowerCase(Table);
  if (const auto known = FReadable.find(lower); known != FReadable.end()) return known->second;
  TStoredQuery probe;
  probe.SetDatabaseName(kTargetDatabase);
  probe.SetSQL("SELECT * FROM " + Table + " WHERE 1 = 0");
  try {
    probe.Execute();
  } catch (const Exception& e) {
    const std::string reason = "The table " + Table + " cannot be read on the target (" +
                               e.Message() + "): its records are left for a later replay";
    FSummary.TablesLeft.push_back(reason);
    if (FEvents.Warning) FEvents.Warning(reason);
    return FReadable[lower] = false;
  }
  return FReadable[lower] = true;
}

void TReplay::ApplyFile(TPendingFile& File) {
  const std::string data = ReadLogBytes(File.Ref.Path, File.Start, File.End);
  TLogReader reader(data, File.Ref.Table);
  TLogRecord record;
  int64_t index = File.FirstIndex;
  int64_t stored = File.Stored;
  uint64_t hash = File.StartHash;
  size_t hashed = 0;  // bytes of data in hash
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
    hash = HashBytes(hash, std::string_view(data).substr(hashed, reader.Offset() - hashed));
    hashed = reader.Offset();
    SavePosition(File, stored, reached, hash);
    transaction.Commit();
    FPositions[File.Ref.RelativePath] = {reached, hash};
    stored = reached;
    FSummary.Records += count;
    if (FEvents.Progress) FEvents.Progress(FSummary.Records, FTotal);
    if (InterruptRequested()) {
      throw TInterrupted(
          "the replay stopped before line " + std::to_string(File.LineOf(reader.Line())) + " of " +
          File.Ref.RelativePath + ", where the next replay goes on (" +
          std::to_string(FSummary.Records) + " of " + std::to_string(FTotal) + " records applied)");
    }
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
  for (auto& [copy, keys] : Batch.Deletes) CopyGuarded(*copy, std::move(keys), true, Batch);
  for (auto& [copy, keys] : Batch.Copies) CopyGuarded(*copy, std::move(keys), false, Batch);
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
  Batch = TBatch();
}

// Copies (or deletes) the rows of some keys under a savepoint. When that fails for a reason
// other than a value the target cannot hold, the keys are done one by one, and the rows that a
// constraint of the target refuses now (a parent row that a later file brings, say) are put
// among the waiting keys, to be written after the other files.
void TReplay::CopyGuarded(TTableCopy& Copy, std::vector<TKeyValues> Keys, bool Delete,
                          TBatch& Batch) {
  auto apply = [&](std::vector<TKeyValues> Some, const char* Savepoint) {
    TCopyCounts counts;
    Exec(kTargetDatabase, std::string("SAVEPOINT ") + Savepoint);
    try {
      Delete ? Copy.Delete(std::move(Some), counts) : Copy.Sync(std::move(Some), counts);
    } catch (const TValueRefused&) {
      throw;
    } catch (const Exception&) {
      Exec(kTargetDatabase, std::string("ROLLBACK TO SAVEPOINT ") + Savepoint);
      Exec(kTargetDatabase, std::string("RELEASE SAVEPOINT ") + Savepoint);
      return false;
    }
    Exec(kTargetDatabase, std::string("RELEASE SAVEPOINT ") + Savepoint);
    FSummary.RowsWritten += counts.Written;
    FSummary.RowsDeleted += counts.Deleted;
    return true;
  };
  if (apply(Keys, "norvale_copy")) return;
  std::sort(Keys.begin(), Keys.end());
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  for (const TKeyValues& key : Keys) {
    if (apply({key}, "norvale_row")) continue;
    Copy.Diagnose(key);  // raises for a value the target cannot hold
    TKeyList fields;
    for (size_t k = 0; k < key.size(); ++k) fields.push_back({Copy.KeyNames()[k], key[k]});
    Batch.WaitingKeys.emplace_back(Copy.Table(), KeyBody(fields));
  }
}

void TReplay::SavePosition(const TPendingFile& File, int64_t From, int64_t To, uint64_t Hash) {
  TQuery query;
  query.SetDatabaseName(kTargetDatabase);
  if (From < 0) {
    // A second replay that started on the file meanwhile makes this insert fail on the key.
    query.SetSQL(std::string("INSERT INTO ") + kPositionTable +
                 " (FILE_NAME, FILE_OFFSET, FILE_HASH) VALUES (:f, :o, :h)");
    query.Params()[0].SetAsString(File.Ref.RelativePath);
    query.Params()[1].SetAsLargeInt(To);
    query.Params()[2].SetAsLargeInt(static_cast<int64_t>(Hash));
    query.ExecSQL();
    return;
  }
  // Only from where this replay found the file: a second replay that moved on meanwhile
  // leaves no row to update.
  query.SetSQL(std::string("UPDATE ") + kPositionTable +
               " SET FILE_OFFSET = :o, FILE_HASH = :h WHERE FILE_NAME = :f AND FILE_OFFSET = :old");
  query.Params()[0].SetAsLargeInt(To);
  query.Params()[1].SetAsLargeInt(static_cast<int64_t>(Hash));
  query.Params()[2].SetAsString(File.Ref.RelativePath);
  query.Params()[3].SetAsLargeInt(From);
  query.ExecSQL();
  if (query.RowsAffected() != 1) {
    throw Exception("Another replay has moved on in the log file " + File.Ref.RelativePath +
                    " meanwhile");
  }
}

// The keys that waited are copied at the end of the run: in rounds while some of them can be
// written (rows that a constraint held back need rows of other tables that an earlier round
// wrote), and what is left once more in one transaction with the target's deferrable
// constraints deferred, for rows that need each other. What still fails is an error, and its
// keys wait for the next replay.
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
  for (auto it = groups.begin(); it != groups.end();) {
    it = Readable(it->second.Table) ? std::next(it) : groups.erase(it);
  }
  TQuery remove;
  remove.SetDatabaseName(kTargetDatabase);
  remove.SetSQL(std::string("DELETE FROM ") + kWaitingKeyTable +
                " WHERE TABLE_NAME = :t AND KEY_TEXT = :k");
  auto removeWaiting = [&](const std::string& Table, const std::string& Body) {
    remove.Params()[0].SetAsString(Table);
    remove.Params()[1].SetAsString(Body);
    remove.ExecSQL();
  };
  auto context = [](const TWaiting& Group) {
    return "The rows of table " + Group.Table + " that waited: ";
  };
  for (bool progress = true; progress && !groups.empty();) {
    progress = false;
    for (auto it = groups.begin(); it != groups.end();) {
      TWaiting& group = it->second;
      TWaiting still{group.Table, group.KeyNames, {}, {}};
      for (size_t from = 0; from < group.Keys.size(); from += kBatchRecords) {
        const size_t to = std::min(group.Keys.size(), from + kBatchRecords);
        TTransaction transaction(*FTarget);
        TBatch batch;
        try {
          CopyGuarded(CopyFor(group.Table, group.KeyNames),
                      std::vector<TKeyValues>(group.Keys.begin() + static_cast<ptrdiff_t>(from),
                                              group.Keys.begin() + static_cast<ptrdiff_t>(to)),
                      false, batch);
        } catch (const Exception& e) {
          throw Exception(context(group) + e.Message());
        }
        std::vector<std::string> held;  // the bodies of the keys that wait on
        for (const auto& waiting : batch.WaitingKeys) held.push_back(waiting.second);
        for (size_t i = from; i < to; ++i) {
          if (std::find(held.begin(), held.end(), group.Bodies[i]) != held.end()) {
            still.Keys.push_back(group.Keys[i]);
            still.Bodies.push_back(group.Bodies[i]);
          } else {
            removeWaiting(group.Table, group.Bodies[i]);
            progress = true;
          }
        }
        transaction.Commit();
        if (InterruptRequested()) {
          throw TInterrupted(
              "the replay stopped while copying the rows that waited; the next "
              "replay copies the rest");
        }
      }
      group = std::move(still);
      it = group.Keys.empty() ? groups.erase(it) : std::next(it);
    }
  }
  if (groups.empty()) return;

  TTransaction transaction(*FTarget);
  Exec(kTargetDatabase, FTargetSide.Engine == ekPostgres ? "SET CONSTRAINTS ALL DEFERRED"
                                                         : "PRAGMA defer_foreign_keys = ON");
  std::string keys;
  try {
    for (const auto& [id, group] : groups) {
      TTableCopy& copy = CopyFor(group.Table, group.KeyNames);
      keys += (keys.empty() ? "" : "; ") + group.Table + ":";
      for (size_t i = 0; i < group.Keys.size() && i < kKeysShown; ++i) {
        keys += " " + copy.KeyText(group.Keys[i]);
      }
      if (group.Keys.size() > kKeysShown) {
        keys += " and " + std::to_string(group.Keys.size() - kKeysShown) + " more";
      }
      TCopyCounts counts;
      copy.Sync(group.Keys, counts);
      for (const std::string& body : group.Bodies) removeWaiting(group.Table, body);
      FSummary.RowsWritten += counts.Written;
      FSummary.RowsDeleted += counts.Deleted;
    }
    transaction.Commit();
  } catch (const Exception& e) {
    throw Exception(
        "The rows that wait for rows of other tables cannot be written to the target (" + keys +
        "); they wait for the next replay: " + e.Message());
  }
}

TTableCopy& TReplay::CopyFor(const std::string& Table, const std::vector<std::string>& KeyNames) {
  std::unique_ptr<TTableCopy>& copy = FCopies[Table + "\n" + Joined(KeyNames)];
  if (!copy) copy = std::make_unique<TTableCopy>(FSourceSide, FTargetSide, Table, KeyNames);
  return *copy;
}

std::vector<std::string> TReplay::KeyNamesOf(const std::vector<TLogFileRef>& Files) const {
  for (const TLogFileRef& file : Files) {
    const std::string data = ReadLogBytes(file.Path, 0, LogFileSize(file.Path));
    TLogReader reader(data, file.Table);
    TLogRecord record;
    for (TReadResult result; (result = reader.Next(record)) != rrEnd;) {
      if (result == rrIncomplete) break;
      if (result == rrMalformed) {
        throw Exception(file.RelativePath + ", line " + std::to_string(reader.Line()) + ": " +
                        reader.Error());
      }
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
  // Both sides show a time with a time zone in UTC, so that one instant has one text.
  for (const TCopySide* side : {&FSourceSide, &FTargetSide}) {
    if (side->Engine == ekPostgres) Exec(side->Database, "SET TIME ZONE 'UTC'");
  }
  return CompareTables(FSourceSide, FTargetSide, compare, FEvents.Interrupted);
}

}  // namespace norvale
