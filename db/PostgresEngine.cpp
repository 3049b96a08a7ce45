// PostgreSQL behind the engine interface. A statement is prepared on the server at its first
// execution with the types of the parameters then, and again only if those types change.
// Results arrive whole, so queries nested in another's rows share the one connection freely.
#include "db/PostgresEngine.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "db/DateTime.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"

namespace norvale::engine {

namespace {

// A float or numeric value as the server writes it ("." separator, "NaN", "Infinity"),
// read the same whatever the C library's locale.
double ParseServerFloat(const char* text) {
  double value = 0;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

// Type oids of the server's built-in types.
enum : Oid {
  kBool = 16,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kMoney = 790,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kNumeric = 1700,
  kBytea = 17,
};

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Removes every occurrence of a secret from a message.
std::string Redacted(std::string message, const std::string& secret) {
  if (secret.empty()) return message;
  for (size_t at; (at = message.find(secret)) != std::string::npos;) {
    message.replace(at, secret.size(), "***");
  }
  return message;
}

std::string ResultError(const PGresult* r, PGconn* conn) {
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return Utf8ToLatin1(Trimmed(primary ? primary : PQerrorMessage(conn)));
}

Oid OidOf(const TParam& p) {
  if (p.IsNull() && p.DataType() == ftUnknown) return 0;
  switch (p.DataType()) {
    case ftSmallint:
      return kInt2;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return kInt4;
    case ftLargeint:
      return kInt8;
    case ftBoolean:
      return kBool;
    case ftFloat:
    case ftCurrency:
      return kFloat8;
    case ftBCD:
      return kNumeric;
    case ftDate:
      return kDate;
    case ftTime:
      return kTime;
    case ftDateTime:
      return kTimestamp;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
      return kText;
    default:
      return 0;  // left to the server to infer
  }
}

// The text form of a non-null parameter for its type.
std::string TextOf(const TParam& p) {
  switch (p.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return std::to_string(p.AsLargeInt());
    case ftBoolean:
      return p.AsBoolean() ? "t" : "f";
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      // Shortest text that reads back as the same double, with "." whatever the locale.
      char buf[40];
      return std::string(buf, std::to_chars(buf, buf + sizeof buf, p.AsFloat()).ptr);
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
      return FormatIsoDateTime(p.AsDateTime(), p.DataType());
    default:
      return Latin1ToUtf8(p.Value().AsString());
  }
}

Column ColumnOf(const PGresult* r, int i) {
  Column c;
  c.name = Utf8ToLatin1(PQfname(r, i));
  switch (PQftype(r, i)) {
    case kInt2:
      c.type = ftSmallint, c.size = 2;
      break;
    case kInt4:
    case kOid:
      c.type = ftInteger, c.size = 4;
      break;
    case kInt8:
      c.type = ftLargeint, c.size = 8;
      break;
    case kBool:
      c.type = ftBoolean, c.size = 2;
      break;
    case kFloat4:
    case kFloat8:
      c.type = ftFloat, c.size = 8;
      break;
    case kMoney:
      c.type = ftCurrency, c.size = 8;
      break;
    case kNumeric:
      c.type = ftBCD, c.size = 34;
      break;
    case kDate:
      c.type = ftDate, c.size = 4;
      break;
    case kTime:
      c.type = ftTime, c.size = 4;
      break;
    case kTimestamp:
    case kTimestamptz:
      c.type = ftDateTime, c.size = 8;
      break;
    case kBytea:
      c.type = ftBlob, c.size = 0;
      break;
    case kBpchar:
    case kVarchar: {
      int mod = PQfmod(r, i);
      c.type = ftString, c.size = mod > 4 ? mod - 4 + 1 : 0;
      break;
    }
    default:
      c.type = ftString, c.size = 0;
  }
  return c;
}

class PgConnection : public Connection, public std::enable_shared_from_this<PgConnection> {
 public:
  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  ~PgConnection() override { PQfinish(conn_); }

  std::string Placeholder(int n) const override { return "$" + std::to_string(n); }
  std::unique_ptr<Statement> Prepare(const std::string& sql, int param_count) override;

  void StartTransaction() override {
    Result r(PQexec(conn_, "BEGIN"));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) throw Exception(ResultError(r.get(), conn_));
  }

  void Commit() override {
    Result r(PQexec(conn_, "COMMIT"));
    std::string message;
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      message = ResultError(r.get(), conn_);
    } else if (std::string_view(PQcmdStatus(r.get())) == "ROLLBACK") {
      // The server answers COMMIT in a transaction that a failed statement aborted with a
      // silent ROLLBACK: nothing was committed, which the caller must learn.
      message = "The transaction was rolled back: a statement in it had failed";
    }
    if (message.empty()) return;
    Rollback();
    throw Exception(message);
  }

  void Rollback() noexcept override {
    if (InTransaction()) Result(PQexec(conn_, "ROLLBACK"));
  }

  bool InTransaction() const override {
    // Unknown (a broken connection) counts as none: the server ends it with the session.
    const PGTransactionStatusType status = PQtransactionStatus(conn_);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
  }

  bool Broken() const override { return PQstatus(conn_) == CONNECTION_BAD; }

  PGconn* Handle() const { return conn_; }
  std::string NewStatementName() { return "norvale_" + std::to_string(++statements_); }

 private:
  PGconn* conn_;
  unsigned long statements_ = 0;
};

class PgStatement : public Statement {
 public:
  PgStatement(std::shared_ptr<PgConnection> conn, std::string sql, int param_count)
      : conn_(std::move(conn)), sql_(Latin1ToUtf8(sql)), param_count_(param_count) {}
  ~PgStatement() override { Deallocate(); }

  void Execute(const TParams& params) override;
  bool NextRow() override { return result_ && ++row_ < PQntuples(result_.get()); }
  int ColumnCount() override { return result_ ? PQnfields(result_.get()) : 0; }
  Column ColumnInfo(int i) override { return ColumnOf(result_.get(), i); }
  void ReadColumn(int i, TValue* value) override;
  int64_t RowsAffected() override { return result_ ? std::atoll(PQcmdTuples(result_.get())) : 0; }
  void Reset() override { result_.reset(); }

 private:
  void PrepareFor(const std::vector<Oid>& types);
  void Deallocate() {
    if (name_.empty()) return;
    std::string text = "DEALLOCATE " + name_;
    Result(PQexec(conn_->Handle(), text.c_str()));
    name_.clear();
  }

  std::shared_ptr<PgConnection> conn_;
  std::string sql_;  // UTF-8
  int param_count_;
  std::string name_;  // of the server-side statement, empty before the first execution
  std::vector<Oid> types_;
  Result result_;
  int row_ = -1;
};

std::unique_ptr<Statement> PgConnection::Prepare(const std::string& sql, int param_count) {
  return std::make_unique<PgStatement>(shared_from_this(), sql, param_count);
}

void PgStatement::PrepareFor(const std::vector<Oid>& types) {
  if (!name_.empty() && types == types_) return;
  Deallocate();
  std::string name = conn_->NewStatementName();
  Result r(PQprepare(conn_->Handle(), name.c_str(), sql_.c_str(), static_cast<int>(types.size()),
                     types.data()));
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    throw Exception(ResultError(r.get(), conn_->Handle()));
  }
  name_ = std::move(name);
  types_ = types;
}

void PgStatement::Execute(const TParams& params) {
  result_.reset();
  row_ = -1;
  if (params.Count() != param_count_) throw Exception("Parameter count mismatch");
  std::vector<Oid> types(params.Count());
  std::vector<std::string> texts(params.Count());
  std::vector<const char*> values(params.Count());
  for (int i = 0; i < params.Count(); ++i) {
    const TParam& p = params[i];
    types[i] = OidOf(p);
    if (!p.IsNull()) {
      texts[i] = TextOf(p);
      values[i] = texts[i].c_str();
    }
  }
  PrepareFor(types);
  Result r(PQexecPrepared(conn_->Handle(), name_.c_str(), params.Count(), values.data(), nullptr,
                          nullptr, 0));
  ExecStatusType status = PQresultStatus(r.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw Exception(ResultError(r.get(), conn_->Handle()));
  }
  result_ = std::move(r);
}

void PgStatement::ReadColumn(int i, TValue* value) {
  PGresult* r = result_.get();
  if (PQgetisnull(r, row_, i)) {
    value->Clear();
    return;
  }
  const char* text = PQgetvalue(r, row_, i);
  switch (PQftype(r, i)) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      value->SetInt(std::strtoll(text, nullptr, 10));
      break;
    case kBool:
      value->SetInt(text[0] == 't' ? 1 : 0);
      break;
    case kFloat4:
    case kFloat8:
    case kNumeric:
      value->SetFloat(ParseServerFloat(text));
      break;
    default:
      value->SetText(Utf8ToLatin1(std::string_view(text, PQgetlength(r, row_, i))));
  }
}

void IgnoreNotice(void*, const char*) {}

// libpq's messages for a conninfo it cannot read, by their fixed beginning, and what each
// means in words that quote nothing.
struct TConninfoFaultKind {
  std::string_view start;
  const char* kind;
};
constexpr TConninfoFaultKind kConninfoFaults[] = {
    {"missing \"=\" after", "a setting without \"=\""},
    {"unterminated quoted string", "a quoted value without its closing quote"},
    {"invalid connection option", "a setting name that libpq does not know"},
    {"invalid percent-encoded token", "a bad percent-encoded character in the URI"},
    {"forbidden value %00", "a percent-encoded NUL character in the URI"},
    {"extra key/value separator", "a URI parameter with a second \"=\""},
    {"missing key/value separator", "a URI parameter without \"=\""},
    {"invalid URI query parameter", "a bad URI parameter"},
    {"end of string reached when looking for matching \"]\"", "an IPv6 address without \"]\""},
    {"IPv6 host address may not be empty", "an empty IPv6 address in the URI"},
    {"unexpected character", "an unexpected character in the URI"},
    {"connection info string size exceeds", "a conninfo longer than libpq accepts"},
    {"out of memory", "out of memory"},
};

// Parses a conninfo as libpq will. Nothing is returned and *fault is set when it cannot.
PQconninfoOption* ParseConninfo(const std::string& conninfo, std::string* fault) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options != nullptr) return options;
  const std::string_view message = error != nullptr ? error : "out of memory";
  *fault = "a malformed setting";
  for (const TConninfoFaultKind& f : kConninfoFaults) {
    if (message.substr(0, f.start.size()) == f.start) {
      *fault = f.kind;
      break;
    }
  }
  PQfreemem(error);
  return nullptr;
}

}  // namespace

std::optional<std::string> ConninfoFault(const std::string& conninfo) {
  std::string fault;
  PQconninfoOption* options = ParseConninfo(conninfo, &fault);
  if (options == nullptr) return fault;
  PQconninfoFree(options);
  return std::nullopt;
}

std::shared_ptr<Connection> OpenPostgres(const std::string& conninfo, const std::string& password) {
  std::string fault;
  PQconninfoOption* options = ParseConninfo(conninfo, &fault);
  if (options == nullptr) throw Exception("The conninfo cannot be read (" + fault + ")");
  bool has_password = false;
  std::string inline_password;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') {
      has_password = true;
      inline_password = o->val;
    }
  }
  PQconninfoFree(options);

  // The conninfo is expanded in place of "dbname"; the keywords after it override it.
  std::vector<const char*> keys = {"dbname", "client_encoding"};
  std::vector<const char*> values = {conninfo.c_str(), "UTF8"};
  if (!has_password && !password.empty()) {
    keys.push_back("password");
    values.push_back(password.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn == nullptr) throw Exception("Cannot connect to the database server: out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = Trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    message = Redacted(Redacted(message, password), inline_password);
    throw Exception("Cannot connect to the database server: " + Utf8ToLatin1(message));
  }
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  return std::make_shared<PgConnection>(conn);
}

}  // namespace norvale::engine
