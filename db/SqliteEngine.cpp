// SQLite behind the engine interface. Declared column types give the fields' types and sizes;
// a column without one (an expression) is typed by the value of the first row.
#include "db/SqliteEngine.h"

#include <sqlite3.h>

#include <cctype>
#include <string_view>

#include "db/DateTime.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"

namespace norvale::engine {

namespace {

bool Contains(const std::string& upper, std::string_view what) {
  return upper.find(what) != std::string::npos;
}

// Type and size from a declared column type, after SQLite's own affinity rules.
Column FromDeclared(std::string declared) {
  for (char& c : declared) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (Contains(declared, "BIGINT") || Contains(declared, "INT8")) return {"", ftLargeint, 8};
  if (Contains(declared, "SMALLINT") || Contains(declared, "INT2")) return {"", ftSmallint, 2};
  if (Contains(declared, "INT")) return {"", ftInteger, 4};
  if (Contains(declared, "CHAR") || Contains(declared, "CLOB") || Contains(declared, "TEXT")) {
    int size = 0;
    size_t open = declared.find('(');
    if (open != std::string::npos) size = std::atoi(declared.c_str() + open + 1) + 1;
    return {"", ftString, size};
  }
  if (Contains(declared, "BOOL")) return {"", ftBoolean, 2};
  if (Contains(declared, "TIMESTAMP") || Contains(declared, "DATETIME")) {
    return {"", ftDateTime, 8};
  }
  if (Contains(declared, "DATE")) return {"", ftDate, 4};
  if (Contains(declared, "TIME")) return {"", ftTime, 4};
  if (Contains(declared, "BLOB")) return {"", ftBlob, 0};
  return {"", ftFloat, 8};  // REAL, FLOAT, DOUBLE, NUMERIC, DECIMAL
}

class SqliteConnection;

class SqliteStatement : public Statement {
 public:
  SqliteStatement(std::shared_ptr<SqliteConnection> conn, sqlite3_stmt* stmt)
      : conn_(std::move(conn)), stmt_(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  void Execute(const TParams& params) override;
  bool NextRow() override;
  int ColumnCount() override { return sqlite3_column_count(stmt_); }
  Column ColumnInfo(int i) override;
  void ReadColumn(int i, TValue* value) override;
  int64_t RowsAffected() override { return changes_; }
  void Reset() override {
    sqlite3_reset(stmt_);
    pending_ = false;
    done_ = true;
  }

 private:
  [[noreturn]] void Fail();
  void Bind(int index, const TParam& p);
  int Step();

  std::shared_ptr<SqliteConnection> conn_;  // keeps the database open while prepared
  sqlite3_stmt* stmt_;
  bool pending_ = false;  // Execute's first step produced a row not yet taken
  bool done_ = true;
  int64_t changes_ = 0;
};

class SqliteConnection : public Connection, public std::enable_shared_from_this<SqliteConnection> {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  std::string Placeholder(int n) const override { return "?" + std::to_string(n); }

  std::unique_ptr<Statement> Prepare(const std::string& sql, int param_count) override {
    std::string utf8 = Latin1ToUtf8(sql);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, utf8.c_str(), static_cast<int>(utf8.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) throw Exception(ErrorText());
    if (stmt == nullptr) throw Exception("Empty statement");
    if (sqlite3_bind_parameter_count(stmt) > param_count) {
      sqlite3_finalize(stmt);
      throw Exception("Statement has parameters that are not named with a colon");
    }
    return std::make_unique<SqliteStatement>(shared_from_this(), stmt);
  }

  std::string ErrorText() const { return Utf8ToLatin1(sqlite3_errmsg(db_)); }
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_;
};

void SqliteStatement::Fail() {
  std::string message = conn_->ErrorText();
  sqlite3_reset(stmt_);
  pending_ = false;
  done_ = true;
  throw Exception(message);
}

void SqliteStatement::Bind(int index, const TParam& p) {
  int rc;
  if (p.IsNull()) {
    rc = sqlite3_bind_null(stmt_, index);
  } else {
    switch (p.DataType()) {
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
      case ftLargeint:
        rc = sqlite3_bind_int64(stmt_, index, p.AsLargeInt());
        break;
      case ftBoolean:
        rc = sqlite3_bind_int(stmt_, index, p.AsBoolean() ? 1 : 0);
        break;
      case ftFloat:
      case ftCurrency:
      case ftBCD:
        rc = sqlite3_bind_double(stmt_, index, p.AsFloat());
        break;
      case ftDate:
      case ftTime:
      case ftDateTime: {
        std::string text = FormatIsoDateTime(p.AsDateTime(), p.DataType());
        rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
        break;
      }
      default: {
        const TValue& v = p.Value();
        if (v.HoldsInt()) {
          rc = sqlite3_bind_int64(stmt_, index, v.Int());
        } else if (v.HoldsFloat()) {
          rc = sqlite3_bind_double(stmt_, index, v.Float());
        } else {
          std::string utf8 = Latin1ToUtf8(v.Text());
          rc = sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()),
                                 SQLITE_TRANSIENT);
        }
      }
    }
  }
  if (rc != SQLITE_OK) Fail();
}

void SqliteStatement::Execute(const TParams& params) {
  sqlite3_reset(stmt_);
  pending_ = false;
  done_ = true;
  try {
    for (int i = 0; i < params.Count(); ++i) Bind(i + 1, params[i]);
  } catch (...) {
    sqlite3_clear_bindings(stmt_);
    throw;
  }
  int rc = Step();
  pending_ = rc == SQLITE_ROW;
  done_ = rc != SQLITE_ROW;
  changes_ = done_ ? sqlite3_changes64(conn_->Handle()) : 0;
}

int SqliteStatement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail();
  return rc;
}

bool SqliteStatement::NextRow() {
  if (pending_) {
    pending_ = false;
    return true;
  }
  if (done_) return false;
  if (Step() == SQLITE_ROW) return true;
  done_ = true;
  return false;
}

Column SqliteStatement::ColumnInfo(int i) {
  Column c;
  if (const char* declared = sqlite3_column_decltype(stmt_, i)) {
    c = FromDeclared(declared);
  } else if (!done_) {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        c = {"", ftLargeint, 8};
        break;
      case SQLITE_FLOAT:
        c = {"", ftFloat, 8};
        break;
      case SQLITE_TEXT:
        c = {"", ftString, 0};
        break;
      case SQLITE_BLOB:
        c = {"", ftBlob, 0};
        break;
    }
  }
  c.name = Utf8ToLatin1(sqlite3_column_name(stmt_, i));
  return c;
}

void SqliteStatement::ReadColumn(int i, TValue* value) {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_NULL:
      value->Clear();
      break;
    case SQLITE_INTEGER:
      value->SetInt(sqlite3_column_int64(stmt_, i));
      break;
    case SQLITE_FLOAT:
      value->SetFloat(sqlite3_column_double(stmt_, i));
      break;
    case SQLITE_TEXT: {
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
      value->SetText(Utf8ToLatin1(std::string_view(text, sqlite3_column_bytes(stmt_, i))));
      break;
    }
    default: {
      auto data = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
      value->SetText(std::string(data, sqlite3_column_bytes(stmt_, i)));
    }
  }
}

}  // namespace

std::shared_ptr<Connection> OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
#ifdef _WIN32
  // SQLite takes file names on Windows as UTF-8, and the program's paths are single-byte.
  const std::string name = Latin1ToUtf8(path);
#else
  const std::string& name = path;
#endif
  int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw Exception("Cannot open database " + path + ": " + Utf8ToLatin1(message));
  }
  auto conn = std::make_shared<SqliteConnection>(db);
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                    &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw Exception("Cannot open database " + path + ": " + Utf8ToLatin1(message));
  }
  return conn;
}

}  // namespace norvale::engine
