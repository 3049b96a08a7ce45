// Connections and the process-wide registry by which queries find them by local name.
#include "db/Database.h"

#include <deque>
#include <map>
#include <mutex>

#include "db/Aliases.h"
#include "db/Engine.h"
#include "db/PostgresEngine.h"
#include "db/SqliteEngine.h"
#include "platform/Exception.h"
#include "platform/Mutex.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace norvale {

namespace {

// Idle prepared statements kept per connection; the oldest goes when there are more.
constexpr size_t kIdleStatements = 16;

// An open connection and the statements its queries gave back. Guarded by the registry.
struct TEntry {
  // Shared with the TDatabase that opened it and with every caller of Find. Withdraw,
  // TakeStatement and GiveStatement compare this pointer to tell the registered connection apart
  // from an older one of the same name.
  std::shared_ptr<engine::TConnection> Connection;
  // Declared after Connection, so destroyed before it: statements go before their connection.
  std::deque<std::pair<std::string, std::unique_ptr<engine::TStatement>>> Idle;
};

// The open databases by local name. Thread-safe: every use holds Mutex.
struct TRegistry {
  TMutex Mutex;
  // Keyed by LowerCase(DatabaseName), so "Main" and "MAIN" are the same entry. Open raises on the
  // second, and Find, Withdraw and the statement functions look names up the same way.
  std::map<std::string, TEntry> Open GUARDED_BY(Mutex);  // by lower-case name
};

TRegistry& Registry() {
  // The function-local static is set up on the first call, once even when several threads reach it
  // together.
  static TRegistry* registry = new TRegistry;  // never destroyed: usable until the very end
  return *registry;
}

// The value of the first "password=" line, name ignoring case.
std::string PasswordOf(const std::vector<std::string>& Params) {
  // Lines without '=' are skipped, and only the first '=' splits. With {"user=a", "PASSWORD=x=y"}
  // the result is "x=y"; with no password line it is empty.
  for (const std::string& line : Params) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), "password")) {
      return line.substr(eq + 1);
    }
  }
  return {};
}

}  // namespace

TDatabase::TDatabase() : FAliasDirectory(DataDirectory()) {}

TDatabase::~TDatabase() {
  // A database never opened, or already withdrawn, has nothing to roll back or withdraw.
  if (!FConnection) return;
  // Queries may keep the engine's connection alive a little longer: nothing of an unfinished
  // transaction may outlive the database object.
  Rollback();
  // Rollback runs first, while FConnection still points at the connection, because Withdraw resets
  // it.
  Withdraw();
}

void TDatabase::Withdraw() noexcept {
  // The moved-out entry is destroyed when the function returns, after the lock is released. Its
  // idle statements go then, and so does the connection if this held its last reference.
  TEntry entry;  // its statements and connection are freed outside the registry's lock
  {
    TRegistry& registry = Registry();
    TLockGuard<TMutex> lock(registry.Mutex);
    auto it = registry.Open.find(LowerCase(FDatabaseName));
    // Removes the entry only when it holds this object's connection, so a different connection
    // registered under the same name stays.
    if (it != registry.Open.end() && it->second.Connection == FConnection) {
      entry = std::move(it->second);
      registry.Open.erase(it);
    }
  }
  // Reset even when no entry matched, so Connected() is false afterwards.
  FConnection.reset();
}

void TDatabase::SetAliasName(const std::string& Value) {
  if (Connected()) throw Exception("Cannot change AliasName of an open database");
  FAliasName = Value;
}

void TDatabase::SetDatabaseName(const std::string& Value) {
  // The registry key is taken from the name at Open, and Withdraw finds the entry again by the
  // current name.
  if (Connected()) throw Exception("Cannot change DatabaseName of an open database");
  FDatabaseName = Value;
}

void TDatabase::SetAliasDirectory(const std::string& Directory) {
  FAliasDirectory = Directory;
  // "/data" becomes "/data/" where kPathDelim is '/'; an empty directory stays empty.
  if (!Directory.empty() && Directory.back() != kPathDelim) FAliasDirectory += kPathDelim;
}

void TDatabase::Open() {
  if (Connected()) {
    // A working connection makes Open a no-op. A broken one is withdrawn with its idle statements,
    // and opening proceeds as for a new database.
    if (!FConnection->Broken()) return;
    Withdraw();
  }
  if (FDatabaseName.empty()) throw Exception("Database name missing");
  TRegistry& registry = Registry();
  const std::string key = LowerCase(FDatabaseName);
  {
    // Checked before resolving and connecting, so no connection is made just to be thrown away.
    // The lock is not held during ResolveAlias or the connect.
    TLockGuard<TMutex> lock(registry.Mutex);
    if (registry.Open.count(key)) {
      throw Exception("Duplicate database name '" + FDatabaseName + "'");
    }
  }
  TAliasTarget target = ResolveAlias(FAliasName, FAliasDirectory);
  std::shared_ptr<engine::TConnection> connection;
  if (target.Engine == aeSqlite) {
    connection = engine::OpenSqlite(target.Path);
  } else {
    connection =
        engine::OpenPostgres(target.Conninfo, target.Password.value_or(PasswordOf(FParams)));
  }
  TLockGuard<TMutex> lock(registry.Mutex);
  // Checked again: another thread may have registered the name while the lock was free. On that
  // failure the new connection is let go when `connection` leaves scope, and nothing is
  // registered.
  if (!registry.Open.emplace(key, TEntry{connection, {}}).second) {
    throw Exception("Duplicate database name '" + FDatabaseName + "'");
  }
  // Set only after registration, so a throw anywhere above leaves this object unconnected and Open
  // can be tried again.
  FConnection = std::move(connection);
}

void TDatabase::CheckConnection() {
  Open();
  // Open returned early for a connection not reported broken. If the round trip fails, Withdraw
  // clears FConnection, so the second Open connects anew instead of returning early.
  if (FConnection->Alive()) return;
  Withdraw();
  Open();
}

void TDatabase::StartTransaction() {
  if (!Connected()) throw Exception("Database '" + FDatabaseName + "' is not open");
  if (InTransaction()) {
    throw Exception("A transaction is already active on database '" + FDatabaseName + "'");
  }
  FConnection->StartTransaction();
}

void TDatabase::Commit() {
  // InTransaction is also false when not connected, so Commit on a closed database raises this
  // message.
  if (!InTransaction()) {
    throw Exception("No transaction is active on database '" + FDatabaseName + "'");
  }
  FConnection->Commit();
}

void TDatabase::Rollback() noexcept {
  if (Connected()) FConnection->Rollback();
}

bool TDatabase::InTransaction() const { return Connected() && FConnection->InTransaction(); }

std::optional<TTransactionId> TDatabase::TransactionId() {
  if (!Connected()) throw Exception("Database '" + FDatabaseName + "' is not open");
  return FConnection->TransactionId();
}

TTransactionStatus TDatabase::TransactionStatus(const TTransactionId& Id) {
  if (!Connected()) throw Exception("Database '" + FDatabaseName + "' is not open");
  return FConnection->TransactionStatus(Id);
}

bool TDatabase::TryLock(const std::string& Name) {
  if (!Connected()) throw Exception("Database '" + FDatabaseName + "' is not open");
  return FConnection->TryLock(Name);
}

void TDatabase::Unlock(const std::string& Name) noexcept {
  if (Connected()) FConnection->Unlock(Name);
}

std::shared_ptr<engine::TConnection> TDatabase::Find(const std::string& DatabaseName) {
  TRegistry& registry = Registry();
  TLockGuard<TMutex> lock(registry.Mutex);
  auto it = registry.Open.find(LowerCase(DatabaseName));
  if (it == registry.Open.end()) throw Exception("Database '" + DatabaseName + "' is not open");
  // The caller's shared pointer keeps the connection alive even if the database is withdrawn
  // meanwhile.
  return it->second.Connection;
}

std::unique_ptr<engine::TStatement> TDatabase::TakeStatement(const std::string& DatabaseName,
                                                             const engine::TConnection* Connection,
                                                             const std::string& Text) {
  TRegistry& registry = Registry();
  TLockGuard<TMutex> lock(registry.Mutex);
  auto it = registry.Open.find(LowerCase(DatabaseName));
  // Nothing is handed out when the name is closed or is now registered with another connection. A
  // statement therefore only runs on the connection it was prepared on.
  if (it == registry.Open.end() || it->second.Connection.get() != Connection) return nullptr;
  auto& idle = it->second.Idle;
  // Linear search over at most kIdleStatements entries, matching the text exactly. The match is
  // removed from the pool, so no two queries hold the same statement.
  for (auto s = idle.begin(); s != idle.end(); ++s) {
    if (s->first == Text) {
      std::unique_ptr<engine::TStatement> statement = std::move(s->second);
      idle.erase(s);
      return statement;
    }
  }
  return nullptr;
}

void TDatabase::GiveStatement(const std::string& DatabaseName,
                              const engine::TConnection* Connection, std::string Text,
                              std::unique_ptr<engine::TStatement> Statement) {
  std::unique_ptr<engine::TStatement> dropped;  // destroyed outside the registry's lock
  TRegistry& registry = Registry();
  TLockGuard<TMutex> lock(registry.Mutex);
  auto it = registry.Open.find(LowerCase(DatabaseName));
  // A statement for a withdrawn or replaced connection is destroyed rather than kept.
  if (it == registry.Open.end() || it->second.Connection.get() != Connection) {
    dropped = std::move(Statement);
    return;
  }
  auto& idle = it->second.Idle;
  // At 16 idle statements the oldest, at the front, is dropped before the new one goes to the
  // back. The same text may be kept more than once.
  if (idle.size() == kIdleStatements) {
    dropped = std::move(idle.front().second);
    idle.pop_front();
  }
  idle.emplace_back(std::move(Text), std::move(Statement));
}

}  // namespace norvale
