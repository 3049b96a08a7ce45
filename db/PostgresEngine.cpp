// PostgreSQL behind the engine interface. A statement is prepared on the server at its first
// execution with the types of the parameters then, and again only if those types change.
// Results arrive whole, so queries nested in another's rows share the one connection freely.
//
// Inside a transaction, deferred executions go into libpq's pipeline: they are sent without
// waiting, and the next statement whose answer is needed (or Synchronize, or the transaction's
// end) sends a synchronisation point and reads every answer in order, so that a run of
// statements costs one round trip. After a failure the server skips what follows up to the
// synchronisation point and leaves the transaction aborted; the failure is raised with the tag
// of the execution it belongs to.
#include "db/PostgresEngine.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "db/DateTime.h"
#include "db/PostgresTypes.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace norvale::engine {

namespace {

// A float or numeric value as the server writes it ("." separator, "NaN", "Infinity"),
// read the same whatever the C library's locale.
double ParseServerFloat(const char* Text) {
  double value = 0;
  std::from_chars(Text, Text + std::strlen(Text), value);
  return value;
}

// The shortest text that the server reads back as the same double, in the server's words for
// the values that are no number.
std::string ServerFloatText(double Value) {
  if (std::isnan(Value)) return "NaN";
  if (std::isinf(Value)) return Value > 0 ? "Infinity" : "-Infinity";
  char buffer[40];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, Value).ptr);
}

struct TResultDeleter {
  void operator()(PGresult* Result) const { PQclear(Result); }
};
using TResult = std::unique_ptr<PGresult, TResultDeleter>;
// The answers of a statement's executions sent for their rows, in the order sent.
using TResultQueue = std::deque<TResult>;

// Removes every occurrence of a secret from a message.
std::string Redacted(std::string Message, const std::string& Secret) {
  if (Secret.empty()) return Message;
  for (size_t at; (at = Message.find(Secret)) != std::string::npos;) {
    Message.replace(at, Secret.size(), "***");
  }
  return Message;
}

std::string ResultError(const PGresult* Result, PGconn* Connection) {
  const char* primary = Result ? PQresultErrorField(Result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return Utf8ToLatin1(Trim(primary ? primary : PQerrorMessage(Connection)));
}

// The server type a parameter is sent as; 0 leaves it to the server to infer from its use.
Oid OidOf(const TParam& Param) {
  const TFieldType type = Param.DataType();
  switch (FieldTypeInfo(type).Family) {
    case ffInteger:
      // The narrowest server type that holds every value: ftWord's 0..65535 needs int4.
      if (type == ftSmallint) return kInt2Oid;
      return FieldTypeInfo(type).Size == 8 ? kInt8Oid : kInt4Oid;
    case ffBoolean:
      return kBoolOid;
    case ffFloat:
      return type == ftBCD ? kNumericOid : kFloat8Oid;  // numeric keeps a BCD's decimal digits
    case ffDateTime:
      return type == ftDate ? kDateOid : type == ftTime ? kTimeOid : kTimestampOid;
    case ffText:
      return kTextOid;
    default:
      return 0;
  }
}

// The text form of a non-null parameter for its type.
std::string TextOf(const TParam& Param) {
  switch (FieldTypeInfo(Param.DataType()).Family) {
    case ffInteger:
      return std::to_string(Param.AsLargeInt());
    case ffBoolean:
      return Param.AsBoolean() ? "t" : "f";
    case ffFloat: {
      // Shortest text that reads back as the same double, with "." whatever the locale.
      char buffer[40];
      return std::string(buffer,
                         std::to_chars(buffer, buffer + sizeof buffer, Param.AsFloat()).ptr);
    }
    case ffDateTime:
      return FormatIsoDateTime(Param.AsDateTime(), Param.DataType());
    default:
      return Latin1ToUtf8(Param.Value().AsString());
  }
}

TColumn ColumnOf(const PGresult* Result, int Index) {
  auto typed = [&](TFieldType Type, int Size) {
    return TColumn{Utf8ToLatin1(PQfname(Result, Index)), Type, Size};
  };
  auto fixed = [&](TFieldType Type) { return typed(Type, FieldTypeInfo(Type).Size); };
  switch (PQftype(Result, Index)) {
    case kInt2Oid:
      return fixed(ftSmallint);
    case kInt4Oid:
    case kOidOid:
      return fixed(ftInteger);
    case kInt8Oid:
      return fixed(ftLargeint);
    case kBoolOid:
      return fixed(ftBoolean);
    case kFloat4Oid:
    case kFloat8Oid:
      return fixed(ftFloat);
    case kMoneyOid:
      return fixed(ftCurrency);
    case kNumericOid:
      return fixed(ftBCD);
    case kDateOid:
      return fixed(ftDate);
    case kTimeOid:
      return fixed(ftTime);
    case kTimestampOid:
    case kTimestampTzOid:
      return fixed(ftDateTime);
    case kByteaOid:
      return fixed(ftBlob);
    case kBpcharOid:
    case kVarcharOid: {
      // The type modifier of a character type is its declared length + 4.
      const int modifier = PQfmod(Result, Index);
      return typed(ftString, modifier > 4 ? modifier - 4 + 1 : 0);
    }
    default:
      return fixed(ftString);
  }
}

// Not thread-safe: one thread at a time uses the connection and its statements.
class TPgConnection : public TConnection, public std::enable_shared_from_this<TPgConnection> {
 public:
  explicit TPgConnection(PGconn* Handle) : FHandle(Handle) {}
  ~TPgConnection() override { PQfinish(FHandle); }

  std::string Placeholder(int N) const override { return "$" + std::to_string(N); }
  std::unique_ptr<TStatement> Prepare(const std::string& SQL, int ParamCount) override;

  void StartTransaction() override {
    Synchronize();
    TResult result(PQexec(FHandle, "BEGIN"));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      throw Exception(ResultError(result.get(), FHandle));
    }
  }

  void Commit() override {
    try {
      Synchronize();
    } catch (...) {
      Rollback();
      throw;
    }
    TResult result(PQexec(FHandle, "COMMIT"));
    std::string message;
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      message = ResultError(result.get(), FHandle);
    } else if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK") {
      // The server answers COMMIT in a transaction that a failed statement aborted with a
      // silent ROLLBACK: nothing was committed, which the caller must learn.
      message = "The transaction was rolled back: a statement in it had failed";
    }
    if (message.empty()) return;
    Rollback();
    throw Exception(message);
  }

  void Rollback() noexcept override {
    try {
      Synchronize();
    } catch (...) {
      // Whatever failed in the pipeline is rolled back with the rest.
    }
    if (InTransaction()) TResult(PQexec(FHandle, "ROLLBACK"));
  }

  bool InTransaction() const override {
    // Unknown (a broken connection) counts as none: the server ends it with the session.
    const PGTransactionStatusType status = PQtransactionStatus(FHandle);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
  }

  bool Broken() const override { return PQstatus(FHandle) == CONNECTION_BAD; }

  void Synchronize() override {
    if (FPipelined) Drain(nullptr);
  }

  // The server's synchronous_commit is its administrator's to choose (on by default).
  void MakeCommitsDurable() override {}
  bool Alive() override {
    if (FPipelined) return !Broken();  // answers are still due: the connection is in use
    // An empty statement: the server answers it and does nothing else.
    TResult result(PQexec(FHandle, ""));
    return PQresultStatus(result.get()) == PGRES_EMPTY_QUERY && !Broken();
  }

  std::optional<TTransactionId> TransactionId() override {
    // Gives the transaction its id now if it has none yet; a transaction that writes takes one
    // anyway.
    const std::vector<std::string> row =
        Row("SELECT pg_current_xact_id()::text, " + std::string(kServerStartSQL), {});
    return TTransactionId{Integer(row[0]), Integer(row[1])};
  }

  TTransactionStatus TransactionStatus(const TTransactionId& Id) override {
    const bool sameLife =
        Integer(Row("SELECT " + std::string(kServerStartSQL), {})[0]) == Id.ServerStart;
    const std::string id = std::to_string(Id.Id);
    const char* values[] = {id.c_str()};
    TResult result(PQexecParams(FHandle, "SELECT pg_xact_status($1::text::xid8)", 1, nullptr,
                                values, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
      // An id the server has not given yet: one that an earlier life of the server gave was
      // lost with it, nothing of its transaction written down.
      const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      if (!sameLife && state != nullptr && std::string_view(state) == kInvalidParameterValue) {
        return tsAborted;
      }
      throw Exception(ResultError(result.get(), FHandle));
    }
    if (!sameLife) return tsUnknown;  // the id may have been given again since
    if (PQgetisnull(result.get(), 0, 0)) return tsUnknown;  // too old for the server to remember
    const std::string_view status = PQgetvalue(result.get(), 0, 0);
    if (status == "committed") return tsCommitted;
    if (status == "aborted") return tsAborted;
    if (status == "in progress") return tsInProgress;
    throw Exception("Unexpected transaction status from the server: " +
                    Utf8ToLatin1(std::string(status)));
  }

  bool TryLock(const std::string& Name) override {
    // The server counts a session's takings of one lock; this connection takes each once.
    if (FLocks.count(Name)) return true;
    // Keyed by the name and the schema where the session finds its tables: installations that
    // share a database in schemas of their own do not exclude each other.
    const std::optional<std::string> key = Value(
        "SELECT hashtextextended($1 || '.' || COALESCE(current_schema(), ''), 0)::text", {Name});
    if (!key) throw Exception("Unexpected null from the server for the lock " + Name);
    if (Single("SELECT pg_try_advisory_lock($1::bigint)::text", {*key}) != "true") return false;
    FLocks.emplace(Name, *key);
    return true;
  }

  void Unlock(const std::string& Name) noexcept override {
    const auto held = FLocks.find(Name);
    if (held == FLocks.end()) return;
    const std::string key = held->second;
    FLocks.erase(held);
    try {
      Value("SELECT pg_advisory_unlock($1::bigint)", {key});
    } catch (const std::exception&) {
      // The lock goes with the session anyway.
    }
  }

  PGconn* Handle() const { return FHandle; }
  std::string NewStatementName() { return "norvale_" + std::to_string(++FStatements); }

  // Whether an execution may be deferred: inside a transaction only, since outside one the
  // statements up to a synchronisation point would form one implicit transaction.
  bool CanDefer() const {
    if (FPipelined) return true;
    const PGTransactionStatusType status = PQtransactionStatus(FHandle);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  }
  bool Pipelined() const { return FPipelined; }

  // Sends an execution of the prepared statement Name into the pipeline (see CanDefer).
  void SendDeferred(const std::string& Name, int Count, const char* const* Values,
                    const int* Lengths, const int* Formats, int64_t Tag);
  // The same for a statement whose rows are wanted: its answer is appended to Rows once the
  // pipeline is read, and its failure carries the tag of the execution deferred last.
  void SendDeferredRows(const std::string& Name, int Count, const char* const* Values,
                        const std::shared_ptr<TResultQueue>& Rows);
  // Runs the prepared statement Name in the pipeline and gives its result, after reading the
  // answers of everything sent before it. Raises the first deferred failure (the statement
  // itself was then skipped).
  TResult RunInPipeline(const std::string& Name, int Count, const char* const* Values,
                        const int* Lengths, const int* Formats);
  // Frees the server's statement Name now, or once the pipeline is read.
  void Deallocate(const std::string& Name) noexcept;

 private:
  // Deferred executions waiting at most this many at a time: their answers must fit in the
  // socket's buffers while the program is still sending, in blocking mode.
  static constexpr size_t kMaxInFlight = 1000;

  // A deferred execution sent: its tag, and where its answer goes when its rows are wanted.
  struct TInFlight {
    int64_t Tag;
    std::shared_ptr<TResultQueue> Rows;
  };
  void Send(const std::string& Name, int Count, const char* const* Values, const int* Lengths,
            const int* Formats, TInFlight Sent);
  // Ends the pipeline: a synchronisation point, then every answer in order (Own, when given,
  // takes the last command's), then the pipeline mode is left. Raises the first deferred
  // failure, or the connection's error when it broke.
  void Drain(TResult* Own);
  [[noreturn]] void Lost();

  // The SQLSTATE of pg_xact_status for an id in the future.
  static constexpr std::string_view kInvalidParameterValue = "22023";
  // When the server started, in microseconds since 1970.
  static constexpr char kServerStartSQL[] =
      "(extract(epoch FROM pg_postmaster_start_time()) * 1000000)::bigint::text";

  static int64_t Integer(const std::string& Text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (error != std::errc() || end != Text.data() + Text.size()) {
      throw Exception("Unexpected number from the server: " + Text);
    }
    return value;
  }

  // The one row of a query with text parameters, no column null. Raises with the server's
  // message.
  std::vector<std::string> Row(const std::string& SQL, const std::vector<std::string>& Params) {
    Synchronize();
    std::vector<const char*> values;
    for (const std::string& param : Params) values.push_back(param.c_str());
    TResult result(PQexecParams(FHandle, SQL.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
      throw Exception(ResultError(result.get(), FHandle));
    }
    std::vector<std::string> row;
    for (int i = 0; i < PQnfields(result.get()); ++i) {
      if (PQgetisnull(result.get(), 0, i)) throw Exception("Unexpected null from the server");
      row.emplace_back(PQgetvalue(result.get(), 0, i));
    }
    return row;
  }

  // The one value of a query with text parameters, or nothing for a null. Raises with the
  // server's message.
  std::optional<std::string> Value(const char* SQL, const std::vector<std::string>& Params) {
    Synchronize();
    std::vector<const char*> values;
    for (const std::string& param : Params) values.push_back(param.c_str());
    TResult result(PQexecParams(FHandle, SQL, static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
      throw Exception(ResultError(result.get(), FHandle));
    }
    if (PQgetisnull(result.get(), 0, 0)) return std::nullopt;
    return std::string(PQgetvalue(result.get(), 0, 0));
  }
  std::string Single(const char* SQL, const std::vector<std::string>& Params) {
    std::optional<std::string> value = Value(SQL, Params);
    if (!value) throw Exception(std::string("Unexpected null from the server: ") + SQL);
    return *value;
  }

  PGconn* FHandle;
  unsigned long FStatements = 0;              // statements named so far
  std::map<std::string, std::string> FLocks;  // the advisory locks held: name, key
  bool FPipelined = false;                    // in libpq's pipeline mode, with answers to read
  std::deque<TInFlight> FInFlight;            // the deferred executions sent, in order
  int64_t FLastTag = 0;                       // of the execution deferred last
  std::vector<std::string> FDeallocate;       // server statements to free once the pipeline is read
};

void TPgConnection::SendDeferred(const std::string& Name, int Count, const char* const* Values,
                                 const int* Lengths, const int* Formats, int64_t Tag) {
  FLastTag = Tag;
  Send(Name, Count, Values, Lengths, Formats, TInFlight{Tag, nullptr});
}

void TPgConnection::SendDeferredRows(const std::string& Name, int Count, const char* const* Values,
                                     const std::shared_ptr<TResultQueue>& Rows) {
  Send(Name, Count, Values, nullptr, nullptr, TInFlight{FLastTag, Rows});
}

void TPgConnection::Send(const std::string& Name, int Count, const char* const* Values,
                         const int* Lengths, const int* Formats, TInFlight Sent) {
  if (!FPipelined) {
    if (PQenterPipelineMode(FHandle) != 1) Lost();
    FPipelined = true;
  }
  if (PQsendQueryPrepared(FHandle, Name.c_str(), Count, Values, Lengths, Formats, 0) != 1) Lost();
  FInFlight.push_back(std::move(Sent));
  if (FInFlight.size() >= kMaxInFlight) Drain(nullptr);
}

TResult TPgConnection::RunInPipeline(const std::string& Name, int Count, const char* const* Values,
                                     const int* Lengths, const int* Formats) {
  if (PQsendQueryPrepared(FHandle, Name.c_str(), Count, Values, Lengths, Formats, 0) != 1) Lost();
  TResult own;
  Drain(&own);
  return own;
}

void TPgConnection::Drain(TResult* Own) {
  if (PQpipelineSync(FHandle) != 1) Lost();
  std::optional<TDeferredError> failure;
  const size_t commands = FInFlight.size() + (Own ? 1 : 0);
  for (size_t i = 0; i < commands; ++i) {
    TResult result(PQgetResult(FHandle));
    if (!result) Lost();
    // Each command's answer ends with a null.
    while (PGresult* more = PQgetResult(FHandle)) PQclear(more);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_FATAL_ERROR && Broken()) Lost();
    if (i < FInFlight.size()) {
      if (status == PGRES_FATAL_ERROR && !failure) {
        failure.emplace(ResultError(result.get(), FHandle), FInFlight[i].Tag);
      }
      if (FInFlight[i].Rows) FInFlight[i].Rows->push_back(std::move(result));
    } else {
      *Own = std::move(result);
    }
  }
  TResult sync(PQgetResult(FHandle));
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) Lost();
  FInFlight.clear();
  if (PQexitPipelineMode(FHandle) != 1) Lost();
  FPipelined = false;
  for (const std::string& name : std::exchange(FDeallocate, {})) Deallocate(name);
  if (failure) throw *failure;
}

void TPgConnection::Lost() {
  // The connection broke in the middle of the pipeline: its answers are gone with it, and so is
  // the transaction. A new connection is needed (TDatabase::Open makes one, as Broken() says).
  const std::string message = Utf8ToLatin1(Trim(PQerrorMessage(FHandle)));
  FInFlight.clear();
  FDeallocate.clear();
  PQexitPipelineMode(FHandle);
  FPipelined = false;
  throw Exception(message.empty() ? "The connection to the server was lost" : message);
}

void TPgConnection::Deallocate(const std::string& Name) noexcept {
  if (FPipelined) {
    FDeallocate.push_back(Name);
    return;
  }
  std::string text = "DEALLOCATE " + Name;
  TResult(PQexec(FHandle, text.c_str()));
}

// A statement prepared on the server under a name of its own. Not thread-safe, like its
// connection.
class TPgStatement : public TStatement {
 public:
  TPgStatement(std::shared_ptr<TPgConnection> Connection, const std::string& SQL, int ParamCount)
      : FConnection(std::move(Connection)), FSQL(Latin1ToUtf8(SQL)), FParamCount(ParamCount) {}
  ~TPgStatement() override { Deallocate(); }

  void Execute(const TParams& Params) override;
  bool NextRow() override { return FResult && ++FRow < PQntuples(FResult.get()); }
  int ColumnCount() override { return FResult ? PQnfields(FResult.get()) : 0; }
  TColumn ColumnInfo(int Index) override { return ColumnOf(FResult.get(), Index); }
  void ReadColumn(int Index, TValue* Value) override;
  int64_t RowsAffected() override { return FResult ? std::atoll(PQcmdTuples(FResult.get())) : 0; }
  void Reset() override { FResult.reset(); }
  void ExecuteDeferred(const TParams& Params, int64_t Tag) override;
  bool ExecuteDeferredRows(const TParams& Params) override;
  void TakeDeferredRows() override;
  void DropDeferredRows() noexcept override { FDeferredRows = std::make_shared<TResultQueue>(); }

  void ExecuteStored(const std::vector<TStoredValue>& Params) override;
  void ReadStored(int Index, TStoredValue* Value) override;
  TStoredColumn DescribeStored(int Index) override;

 private:
  // The parameters' server types and texts (values point into the texts).
  struct TBound {
    std::vector<Oid> Types;
    std::vector<std::string> Texts;
    std::vector<const char*> Values;
  };
  TBound Bind(const TParams& Params) const;
  void PrepareFor(const std::vector<Oid>& Types);
  void Run(int Count, const char* const* Values, const int* Lengths, const int* Formats);
  void Deallocate() {
    if (FName.empty()) return;
    FConnection->Deallocate(FName);
    FName.clear();
  }

  std::shared_ptr<TPgConnection> FConnection;
  std::string FSQL;  // UTF-8
  int FParamCount;
  std::string FName;  // of the server-side statement, empty before the first execution
  std::vector<Oid> FTypes;
  TResult FResult;
  int FRow = -1;
  // The answers of the executions sent for their rows and not taken yet. Shared with the
  // connection until the pipeline is read: dropped here, they are read and let go there.
  std::shared_ptr<TResultQueue> FDeferredRows = std::make_shared<TResultQueue>();
};

std::unique_ptr<TStatement> TPgConnection::Prepare(const std::string& SQL, int ParamCount) {
  return std::make_unique<TPgStatement>(shared_from_this(), SQL, ParamCount);
}

void TPgStatement::PrepareFor(const std::vector<Oid>& Types) {
  if (!FName.empty() && Types == FTypes) return;
  // A preparation waits for its answer: what the pipeline holds is read first.
  FConnection->Synchronize();
  Deallocate();
  std::string name = FConnection->NewStatementName();
  TResult result(PQprepare(FConnection->Handle(), name.c_str(), FSQL.c_str(),
                           static_cast<int>(Types.size()), Types.data()));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    throw Exception(ResultError(result.get(), FConnection->Handle()));
  }
  FName = std::move(name);
  FTypes = Types;
}

TPgStatement::TBound TPgStatement::Bind(const TParams& Params) const {
  if (Params.Count() != FParamCount) throw Exception("Parameter count mismatch");
  TBound bound;
  bound.Types.resize(Params.Count());
  bound.Texts.resize(Params.Count());
  bound.Values.resize(Params.Count());
  for (int i = 0; i < Params.Count(); ++i) {
    const TParam& param = Params[i];
    bound.Types[i] = OidOf(param);
    if (!param.IsNull()) {
      bound.Texts[i] = TextOf(param);
      bound.Values[i] = bound.Texts[i].c_str();
    }
  }
  return bound;
}

void TPgStatement::Execute(const TParams& Params) {
  FResult.reset();
  FRow = -1;
  const TBound bound = Bind(Params);
  PrepareFor(bound.Types);
  Run(Params.Count(), bound.Values.data(), nullptr, nullptr);
}

void TPgStatement::ExecuteDeferred(const TParams& Params, int64_t Tag) {
  if (!FConnection->CanDefer()) {
    try {
      Execute(Params);
    } catch (const Exception& e) {
      throw TDeferredError(e.Message(), Tag);
    }
    FResult.reset();
    return;
  }
  FResult.reset();
  FRow = -1;
  const TBound bound = Bind(Params);
  try {
    PrepareFor(bound.Types);
  } catch (const TDeferredError&) {
    throw;  // an earlier execution's failure, with its own tag
  } catch (const Exception& e) {
    throw TDeferredError(e.Message(), Tag);
  }
  FConnection->SendDeferred(FName, Params.Count(), bound.Values.data(), nullptr, nullptr, Tag);
}

bool TPgStatement::ExecuteDeferredRows(const TParams& Params) {
  if (!FConnection->CanDefer()) return false;
  FResult.reset();
  FRow = -1;
  const TBound bound = Bind(Params);
  PrepareFor(bound.Types);
  FConnection->SendDeferredRows(FName, Params.Count(), bound.Values.data(), FDeferredRows);
  return true;
}

void TPgStatement::TakeDeferredRows() {
  FResult.reset();
  FRow = -1;
  if (FDeferredRows->empty()) FConnection->Synchronize();
  if (FDeferredRows->empty()) throw Exception("No query was sent to wait for its rows");
  TResult result = std::move(FDeferredRows->front());
  FDeferredRows->pop_front();
  switch (PQresultStatus(result.get())) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
      FResult = std::move(result);
      return;
    case PGRES_PIPELINE_ABORTED:
      throw Exception("The query was not run: a statement sent before it failed");
    default:
      throw Exception(ResultError(result.get(), FConnection->Handle()));
  }
}

void TPgStatement::ReadColumn(int Index, TValue* Value) {
  PGresult* result = FResult.get();
  if (PQgetisnull(result, FRow, Index)) {
    Value->Clear();
    return;
  }
  const char* text = PQgetvalue(result, FRow, Index);
  // By the server's text form of the type, which is not always a number's (money: "$1.00").
  switch (PQftype(result, Index)) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
      Value->SetInt(std::strtoll(text, nullptr, 10));
      break;
    case kBoolOid:
      Value->SetInt(text[0] == 't' ? 1 : 0);
      break;
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
      Value->SetFloat(ParseServerFloat(text));
      break;
    default:
      Value->SetText(Utf8ToLatin1(std::string_view(text, PQgetlength(result, FRow, Index))));
  }
}

// The exact forms. A value goes as text of unknown type, which the server reads as the type its
// use asks for (a column's, say), so that a value read as its type's text form is written back
// unchanged; a blob goes as the bytes of a bytea. A value is read as its type's text form, and
// a bytea as its bytes.
void TPgStatement::ExecuteStored(const std::vector<TStoredValue>& Params) {
  FResult.reset();
  FRow = -1;
  if (static_cast<int>(Params.size()) != FParamCount) throw Exception("Parameter count mismatch");
  std::vector<Oid> types(Params.size(), 0);
  std::vector<std::string> texts(Params.size());
  std::vector<const char*> values(Params.size(), nullptr);
  std::vector<int> lengths(Params.size(), 0);
  std::vector<int> formats(Params.size(), 0);
  for (size_t i = 0; i < Params.size(); ++i) {
    const TStoredValue& value = Params[i];
    switch (value.Class) {
      case scNull:
        continue;
      case scInteger:
        texts[i] = std::to_string(value.Integer);
        break;
      case scFloat:
        texts[i] = ServerFloatText(value.Float);
        break;
      case scText:
        // A text parameter ends at its first NUL, which PostgreSQL keeps in no text.
        if (value.Bytes.find('\0') != std::string::npos) {
          throw Exception("A text holding a NUL character cannot be sent to PostgreSQL");
        }
        values[i] = value.Bytes.c_str();
        continue;
      case scBlob:
        types[i] = kByteaOid;
        values[i] = value.Bytes.data();
        lengths[i] = static_cast<int>(value.Bytes.size());
        formats[i] = 1;
        continue;
    }
    values[i] = texts[i].c_str();
  }
  PrepareFor(types);
  Run(static_cast<int>(Params.size()), values.data(), lengths.data(), formats.data());
}

void TPgStatement::Run(int Count, const char* const* Values, const int* Lengths,
                       const int* Formats) {
  TResult result = FConnection->Pipelined()
                       ? FConnection->RunInPipeline(FName, Count, Values, Lengths, Formats)
                       : TResult(PQexecPrepared(FConnection->Handle(), FName.c_str(), Count, Values,
                                                Lengths, Formats, 0));
  ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw Exception(ResultError(result.get(), FConnection->Handle()));
  }
  FResult = std::move(result);
}

void TPgStatement::ReadStored(int Index, TStoredValue* Value) {
  PGresult* result = FResult.get();
  if (PQgetisnull(result, FRow, Index)) {
    *Value = TStoredValue::Null();
    return;
  }
  const char* text = PQgetvalue(result, FRow, Index);
  if (PQftype(result, Index) != kByteaOid) {
    *Value = TStoredValue::OfText(std::string(text, PQgetlength(result, FRow, Index)));
    return;
  }
  // Either form the server may write (hex, or the older escape form).
  size_t size = 0;
  unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
  if (bytes == nullptr) throw Exception("Out of memory reading a bytea value");
  *Value = TStoredValue::OfBlob(std::string(reinterpret_cast<const char*>(bytes), size));
  PQfreemem(bytes);
}

TStoredColumn TPgStatement::DescribeStored(int Index) {
  TStoredColumn column;
  column.Name = Utf8ToLatin1(PQfname(FResult.get(), Index));
  column.TypeOid = PQftype(FResult.get(), Index);
  column.TypeModifier = PQfmod(FResult.get(), Index);
  return column;
}

void IgnoreNotice(void*, const char*) {}

// libpq's messages for a conninfo it cannot read, by their fixed beginning, and what each
// means in words that quote nothing. Constant, so safe from any thread.
struct TConninfoFaultKind {
  std::string_view Start;
  const char* Kind;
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

// Parses a conninfo as libpq will. Nothing is returned and *Fault is set when it cannot.
PQconninfoOption* ParseConninfo(const std::string& Conninfo, std::string* Fault) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(Conninfo.c_str(), &error);
  if (options != nullptr) return options;
  const std::string_view message = error != nullptr ? error : "out of memory";
  *Fault = "a malformed setting";
  for (const TConninfoFaultKind& fault : kConninfoFaults) {
    if (message.substr(0, fault.Start.size()) == fault.Start) {
      *Fault = fault.Kind;
      break;
    }
  }
  PQfreemem(error);
  return nullptr;
}

}  // namespace

std::optional<std::string> ConninfoFault(const std::string& Conninfo) {
  std::string fault;
  PQconninfoOption* options = ParseConninfo(Conninfo, &fault);
  if (options == nullptr) return fault;
  PQconninfoFree(options);
  return std::nullopt;
}

std::shared_ptr<TConnection> OpenPostgres(const std::string& Conninfo,
                                          const std::string& Password) {
  std::string fault;
  PQconninfoOption* options = ParseConninfo(Conninfo, &fault);
  if (options == nullptr) throw Exception("The conninfo cannot be read (" + fault + ")");
  bool hasPassword = false;
  std::string inlinePassword;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') {
      hasPassword = true;
      inlinePassword = o->val;
    }
  }
  PQconninfoFree(options);

  // The conninfo is expanded in place of "dbname"; the keywords after it override it.
  std::vector<const char*> keys = {"dbname", "client_encoding"};
  std::vector<const char*> values = {Conninfo.c_str(), "UTF8"};
  if (!hasPassword && !Password.empty()) {
    keys.push_back("password");
    values.push_back(Password.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* handle = PQconnectdbParams(keys.data(), values.data(), 1);
  if (handle == nullptr) throw Exception("Cannot connect to the database server: out of memory");
  if (PQstatus(handle) != CONNECTION_OK) {
    std::string message = Trim(PQerrorMessage(handle));
    PQfinish(handle);
    message = Redacted(Redacted(message, Password), inlinePassword);
    throw Exception("Cannot connect to the database server: " + Utf8ToLatin1(message));
  }
  PQsetNoticeProcessor(handle, IgnoreNotice, nullptr);
  return std::make_shared<TPgConnection>(handle);
}

}  // namespace norvale::engine
