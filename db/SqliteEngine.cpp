// SQLite behind the engine interface. Declared column types give the fields' types and sizes;
// a column without one (an expression) is typed by the value of the first row. A result is
// read whole when its statement runs, so no read transaction outlives it.
#include "db/SqliteEngine.h"

#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "db/DateTime.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace norvale::engine {

namespace {

// How long a statement waits for another connection's write lock.
constexpr int kBusyTimeoutMs = 10000;

TColumn Typed(TFieldType Type, int Size) { return {"", Type, Size}; }
TColumn Typed(TFieldType Type) { return Typed(Type, FieldTypeInfo(Type).Size); }

// Type and size from a declared column type, after SQLite's own affinity rules.
TColumn FromDeclared(std::string_view Declared) {
  const std::string lower = LowerCase(Declared);
  auto has = [&](std::string_view What) { return lower.find(What) != std::string::npos; };
  if (has("bigint") || has("int8")) return Typed(ftLargeint);
  if (has("smallint") || has("int2")) return Typed(ftSmallint);
  if (has("int")) return Typed(ftInteger);
  if (has("char") || has("clob") || has("text")) {
    size_t open = lower.find('(');
    return Typed(ftString, open == std::string::npos ? 0 : std::atoi(&lower[open + 1]) + 1);
  }
  if (has("bool")) return Typed(ftBoolean);
  if (has("timestamp") || has("datetime")) return Typed(ftDateTime);
  if (has("date")) return Typed(ftDate);
  if (has("time")) return Typed(ftTime);
  if (has("blob")) return Typed(ftBlob);
  return Typed(ftFloat);  // REAL, FLOAT, DOUBLE, NUMERIC, DECIMAL
}

class TSqliteConnection;

// A statement's rows are read whole when it runs, and the statement is reset at once: a result
// left open would keep the connection's read snapshot, which makes the next write after another
// connection's commit fail at once ("database is locked", no busy wait can help) and keeps
// every checkpoint from resetting the WAL file. Not thread-safe, like its connection.
class TSqliteStatement : public TStatement {
 public:
  TSqliteStatement(std::shared_ptr<TSqliteConnection> Connection, sqlite3_stmt* Statement)
      : FConnection(std::move(Connection)), FStatement(Statement) {}
  ~TSqliteStatement() override { sqlite3_finalize(FStatement); }

  void Execute(const TParams& Params) override;
  bool NextRow() override { return ++FRow < FRows; }
  int ColumnCount() override { return sqlite3_column_count(FStatement); }
  TColumn ColumnInfo(int Index) override;
  void ReadColumn(int Index, TValue* Value) override {
    *Value = FValues[static_cast<size_t>(FRow) * FFirstTypes.size() + Index];
  }
  int64_t RowsAffected() override { return FChanges; }
  void Reset() override {
    FValues.clear();
    FStored.clear();
    FRows = 0;
    FRow = -1;
  }

  void ExecuteDeferred(const TParams& Params, int64_t Tag) override {
    try {
      Execute(Params);
    } catch (const Exception& e) {
      throw TDeferredError(e.Message(), Tag);
    }
  }

  // Every statement runs at once: nothing is ever sent to wait.
  bool ExecuteDeferredRows(const TParams&) override { return false; }
  void TakeDeferredRows() override { throw Exception("No query was sent to wait for its rows"); }
  void DropDeferredRows() noexcept override {}

  void ExecuteStored(const std::vector<TStoredValue>& Params) override;
  void ReadStored(int Index, TStoredValue* Value) override {
    *Value = FStored[static_cast<size_t>(FRow) * FFirstTypes.size() + Index];
  }
  TStoredColumn DescribeStored(int Index) override;

 private:
  [[noreturn]] void Fail();
  void Bind(int Index, const TParam& Param);
  // The value of column Index of the row the statement stands on.
  void TakeValue(int Index, TValue* Value);
  void BindStored(int Index, const TStoredValue& Value);
  void TakeStored(int Index, TStoredValue* Value);
  // Steps the bound statement through its rows, kept as stored values when Stored, else as
  // the program's values, and ends its read transaction.
  void StepRows(bool Stored);

  std::shared_ptr<TSqliteConnection> FConnection;  // keeps the database open while prepared
  sqlite3_stmt* FStatement;
  std::vector<TValue> FValues;   // the rows of the result, one after the other
  std::vector<int> FFirstTypes;  // SQLite's type of each column's value in the first row
  // The rows of the result after ExecuteStored.
  std::vector<TStoredValue> FStored;
  long FRows = 0;
  long FRow = -1;  // the row NextRow stands on
  int64_t FChanges = 0;
};

// Not thread-safe: one thread at a time uses the connection and its statements.
class TSqliteConnection : public TConnection,
                          public std::enable_shared_from_this<TSqliteConnection> {
 public:
  explicit TSqliteConnection(sqlite3* Handle) : FHandle(Handle) {}
  ~TSqliteConnection() override { sqlite3_close_v2(FHandle); }

  std::string Placeholder(int N) const override { return "?" + std::to_string(N); }

  std::unique_ptr<TStatement> Prepare(const std::string& SQL, int ParamCount) override {
    std::string utf8 = Latin1ToUtf8(SQL);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v3(FHandle, utf8.c_str(), static_cast<int>(utf8.size()),
                                SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) throw Exception(ErrorText());
    if (statement == nullptr) throw Exception("Empty statement");
    if (sqlite3_bind_parameter_count(statement) > ParamCount) {
      sqlite3_finalize(statement);
      throw Exception("Statement has parameters that are not named with a colon");
    }
    return std::make_unique<TSqliteStatement>(shared_from_this(), statement);
  }

  void StartTransaction() override {
    // IMMEDIATE takes the write lock now, under the busy time-out: a deferred transaction would
    // start on a read snapshot, and its first write would fail at once ("database is locked")
    // if another connection had committed meanwhile.
    Run("BEGIN IMMEDIATE");
  }

  void Commit() override {
    if (sqlite3_exec(FHandle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return;
    std::string message = ErrorText();
    Rollback();  // a failed COMMIT (a deferred constraint, say) leaves the transaction open
    throw Exception(message);
  }

  void Rollback() noexcept override {
    // After some errors (a full disk, an interrupt) SQLite has rolled back by itself already.
    if (InTransaction()) sqlite3_exec(FHandle, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  bool InTransaction() const override { return sqlite3_get_autocommit(FHandle) == 0; }
  bool Broken() const override { return false; }  // a file does not go away under an open handle
  void Synchronize() override {}                  // every statement ran at once
  void MakeCommitsDurable() override { Run("PRAGMA synchronous=FULL"); }
  bool Alive() override { return true; }

  // SQLite keeps no outcome by id: a transaction that committed is in the file, one that did
  // not left nothing.
  std::optional<TTransactionId> TransactionId() override { return std::nullopt; }
  TTransactionStatus TransactionStatus(const TTransactionId&) override {
    throw Exception("SQLite keeps no transaction ids");
  }

  bool TryLock(const std::string& Name) override;
  void Unlock(const std::string& Name) noexcept override { FLocks.erase(Name); }

  std::string ErrorText() const { return Utf8ToLatin1(sqlite3_errmsg(FHandle)); }
  sqlite3* Handle() const { return FHandle; }

 private:
  std::map<std::string, TFile> FLocks;  // the lock files held, by lock name
  void Run(const char* SQL) {
    if (sqlite3_exec(FHandle, SQL, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw Exception(ErrorText());
    }
  }

  sqlite3* FHandle;
};

void TSqliteStatement::Fail() {
  std::string message = FConnection->ErrorText();
  sqlite3_reset(FStatement);
  Reset();
  throw Exception(message);
}

void TSqliteStatement::Bind(int Index, const TParam& Param) {
  int rc;
  if (Param.IsNull()) {
    rc = sqlite3_bind_null(FStatement, Index);
  } else {
    switch (FieldTypeInfo(Param.DataType()).Family) {
      case ffInteger:
        rc = sqlite3_bind_int64(FStatement, Index, Param.AsLargeInt());
        break;
      case ffBoolean:
        rc = sqlite3_bind_int(FStatement, Index, Param.AsBoolean() ? 1 : 0);
        break;
      case ffFloat:
        rc = sqlite3_bind_double(FStatement, Index, Param.AsFloat());
        break;
      case ffDateTime: {
        std::string text = FormatIsoDateTime(Param.AsDateTime(), Param.DataType());
        rc = sqlite3_bind_text(FStatement, Index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
        break;
      }
      default: {
        // Texts, and types that SQLite has no use for: the value as it is held.
        const TValue& value = Param.Value();
        if (value.HoldsInt()) {
          rc = sqlite3_bind_int64(FStatement, Index, value.Int());
        } else if (value.HoldsFloat()) {
          rc = sqlite3_bind_double(FStatement, Index, value.Float());
        } else {
          std::string utf8 = Latin1ToUtf8(value.Text());
          rc = sqlite3_bind_text(FStatement, Index, utf8.data(), static_cast<int>(utf8.size()),
                                 SQLITE_TRANSIENT);
        }
      }
    }
  }
  if (rc != SQLITE_OK) Fail();
}

void TSqliteStatement::Execute(const TParams& Params) {
  Reset();
  try {
    for (int i = 0; i < Params.Count(); ++i) Bind(i + 1, Params[i]);
  } catch (...) {
    sqlite3_clear_bindings(FStatement);
    throw;
  }
  StepRows(false);
}

void TSqliteStatement::StepRows(bool Stored) {
  const int columns = sqlite3_column_count(FStatement);
  FFirstTypes.assign(columns, SQLITE_NULL);
  int rc;
  while ((rc = sqlite3_step(FStatement)) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) {
      if (FRows == 0) FFirstTypes[i] = sqlite3_column_type(FStatement, i);
      if (Stored) {
        TakeStored(i, &FStored.emplace_back());
      } else {
        TakeValue(i, &FValues.emplace_back());
      }
    }
    ++FRows;
  }
  if (rc != SQLITE_DONE) Fail();
  FChanges = sqlite3_stmt_readonly(FStatement) ? 0 : sqlite3_changes64(FConnection->Handle());
  sqlite3_reset(FStatement);  // ends the statement's read transaction now
}

TColumn TSqliteStatement::ColumnInfo(int Index) {
  TColumn column;
  if (const char* declared = sqlite3_column_decltype(FStatement, Index)) {
    column = FromDeclared(declared);
  } else if (FRows > 0) {
    switch (FFirstTypes[Index]) {
      case SQLITE_INTEGER:
        column = Typed(ftLargeint);
        break;
      case SQLITE_FLOAT:
        column = Typed(ftFloat);
        break;
      case SQLITE_TEXT:
        column = Typed(ftString);
        break;
      case SQLITE_BLOB:
        column = Typed(ftBlob);
        break;
    }
  }
  column.Name = Utf8ToLatin1(sqlite3_column_name(FStatement, Index));
  return column;
}

void TSqliteStatement::TakeValue(int Index, TValue* Value) {
  switch (sqlite3_column_type(FStatement, Index)) {
    case SQLITE_NULL:
      Value->Clear();
      break;
    case SQLITE_INTEGER:
      Value->SetInt(sqlite3_column_int64(FStatement, Index));
      break;
    case SQLITE_FLOAT:
      Value->SetFloat(sqlite3_column_double(FStatement, Index));
      break;
    case SQLITE_TEXT: {
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, Index));
      Value->SetText(Utf8ToLatin1(std::string_view(text, sqlite3_column_bytes(FStatement, Index))));
      break;
    }
    default: {
      auto data = static_cast<const char*>(sqlite3_column_blob(FStatement, Index));
      Value->SetText(std::string(data, sqlite3_column_bytes(FStatement, Index)));
    }
  }
}

bool TSqliteConnection::TryLock(const std::string& Name) {
  if (FLocks.count(Name)) return true;
  if (Name.empty() ||
      Name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
    throw Exception("Invalid lock name: " + Name);
  }
  // SQLite gives the database file's full path with a link to it resolved, and its identity
  // resolves the rest (links and junctions among its folders, on Windows also substituted drives
  // and letter case): every connection to the file, by whatever path it was opened, names the
  // same lock file. A database in memory is this connection's alone.
  const char* file = sqlite3_db_filename(FHandle, "main");
  if (file == nullptr || *file == '\0') return true;
  const std::string path = FileIdentityPath(file) + "-" + Name + ".lock";
  TFile lock(OpenAppendFile(path, false));
  if (!TryLockFile(lock.Get())) return false;
  FLocks.emplace(Name, std::move(lock));
  return true;
}

// The exact forms: a text is bound and read as its bytes and a blob as a blob, so that nothing
// passes through the program's code page.
void TSqliteStatement::BindStored(int Index, const TStoredValue& Value) {
  int rc;
  switch (Value.Class) {
    case scNull:
      rc = sqlite3_bind_null(FStatement, Index);
      break;
    case scInteger:
      rc = sqlite3_bind_int64(FStatement, Index, Value.Integer);
      break;
    case scFloat:
      rc = sqlite3_bind_double(FStatement, Index, Value.Float);
      break;
    case scText:
      rc = sqlite3_bind_text64(FStatement, Index, Value.Bytes.data(), Value.Bytes.size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    default:
      rc = sqlite3_bind_blob64(FStatement, Index, Value.Bytes.data(), Value.Bytes.size(),
                               SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) Fail();
}

void TSqliteStatement::TakeStored(int Index, TStoredValue* Value) {
  switch (sqlite3_column_type(FStatement, Index)) {
    case SQLITE_NULL:
      *Value = TStoredValue::Null();
      break;
    case SQLITE_INTEGER:
      *Value = TStoredValue::OfInteger(sqlite3_column_int64(FStatement, Index));
      break;
    case SQLITE_FLOAT:
      *Value = TStoredValue::OfFloat(sqlite3_column_double(FStatement, Index));
      break;
    case SQLITE_TEXT: {
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, Index));
      *Value = TStoredValue::OfText(std::string(text, sqlite3_column_bytes(FStatement, Index)));
      break;
    }
    default: {
      auto data = static_cast<const char*>(sqlite3_column_blob(FStatement, Index));
      const int size = sqlite3_column_bytes(FStatement, Index);
      *Value = TStoredValue::OfBlob(size > 0 ? std::string(data, size) : std::string());
    }
  }
}

void TSqliteStatement::ExecuteStored(const std::vector<TStoredValue>& Params) {
  Reset();
  try {
    for (size_t i = 0; i < Params.size(); ++i) BindStored(static_cast<int>(i + 1), Params[i]);
  } catch (...) {
    sqlite3_clear_bindings(FStatement);
    throw;
  }
  StepRows(true);
  // A blob or a text bound is kept no longer than needed.
  sqlite3_clear_bindings(FStatement);
}

TStoredColumn TSqliteStatement::DescribeStored(int Index) {
  TStoredColumn column;
  column.Name = Utf8ToLatin1(sqlite3_column_name(FStatement, Index));
  if (const char* declared = sqlite3_column_decltype(FStatement, Index)) column.Declared = declared;
  return column;
}

}  // namespace

std::shared_ptr<TConnection> OpenSqlite(const std::string& Path) {
  sqlite3* handle = nullptr;
  // SQLite takes file names as UTF-8 on Windows, as the program keeps its paths, and as bytes
  // on POSIX.
  const std::string& name = Path;
  // One thread at a time uses a connection (see db/Engine.h), so SQLite need not lock its own
  // structures on every call.
  int rc =
      sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    throw Exception("Cannot open database " + Path + ": " + Utf8ToLatin1(message));
  }
  auto connection = std::make_shared<TSqliteConnection>(handle);
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  char* error = nullptr;
  rc = sqlite3_exec(handle, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                    &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw Exception("Cannot open database " + Path + ": " + Utf8ToLatin1(message));
  }
  return connection;
}

}  // namespace norvale::engine
