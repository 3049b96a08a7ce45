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
#include "platform/Paths.h"
#include "platform/Text.h"

namespace norvale {

namespace {

// Idle prepared statements kept per connection; the oldest goes when there are more.
constexpr size_t kIdleStatements = 16;

struct Entry {
  std::shared_ptr<engine::Connection> conn;
  // Declared after conn, so destroyed before it: statements go before their connection.
  std::deque<std::pair<std::string, std::unique_ptr<engine::Statement>>> idle;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, Entry> open;  // by folded name
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: usable until the very end
  return *registry;
}

std::string Folded(const std::string& name) {
  std::string s = name;
  for (char& c : s) c = static_cast<char>(FoldCase(static_cast<unsigned char>(c)));
  return s;
}

// The value of the first "password=" line, name ignoring case.
std::string PasswordOf(const std::vector<std::string>& params) {
  for (const std::string& line : params) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && SameText(line.substr(0, eq), "password")) {
      return line.substr(eq + 1);
    }
  }
  return {};
}

}  // namespace

TDatabase::TDatabase() : alias_directory_(ExecutableDirectory()) {}

TDatabase::~TDatabase() {
  if (!connection_) return;
  // Queries may keep the engine's connection alive a little longer: nothing of an unfinished
  // transaction may outlive the database object.
  Rollback();
  Withdraw();
}

void TDatabase::Withdraw() noexcept {
  Entry entry;  // its statements and connection are freed outside the registry's lock
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    auto it = r.open.find(Folded(database_name_));
    if (it != r.open.end() && it->second.conn == connection_) {
      entry = std::move(it->second);
      r.open.erase(it);
    }
  }
  connection_.reset();
}

void TDatabase::SetAliasName(const std::string& v) {
  if (Connected()) throw Exception("Cannot change AliasName of an open database");
  alias_name_ = v;
}

void TDatabase::SetDatabaseName(const std::string& v) {
  if (Connected()) throw Exception("Cannot change DatabaseName of an open database");
  database_name_ = v;
}

void TDatabase::SetAliasDirectory(const std::string& dir) {
  alias_directory_ = dir;
  if (!dir.empty() && dir.back() != kPathDelim) alias_directory_ += kPathDelim;
}

void TDatabase::Open() {
  if (Connected()) {
    if (!connection_->Broken()) return;
    Withdraw();
  }
  if (database_name_.empty()) throw Exception("Database name missing");
  Registry& r = TheRegistry();
  const std::string key = Folded(database_name_);
  {
    std::lock_guard lock(r.mu);
    if (r.open.count(key)) throw Exception("Duplicate database name '" + database_name_ + "'");
  }
  AliasTarget target = ResolveAlias(alias_name_, alias_directory_);
  std::shared_ptr<engine::Connection> conn;
  if (target.engine == AliasTarget::Engine::kSqlite) {
    conn = engine::OpenSqlite(target.path);
  } else {
    conn = engine::OpenPostgres(target.conninfo, target.password.value_or(PasswordOf(params_)));
  }
  std::lock_guard lock(r.mu);
  if (!r.open.emplace(key, Entry{conn, {}}).second) {
    throw Exception("Duplicate database name '" + database_name_ + "'");
  }
  connection_ = std::move(conn);
}

void TDatabase::StartTransaction() {
  if (!Connected()) throw Exception("Database '" + database_name_ + "' is not open");
  if (InTransaction()) {
    throw Exception("A transaction is already active on database '" + database_name_ + "'");
  }
  connection_->StartTransaction();
}

void TDatabase::Commit() {
  if (!InTransaction()) {
    throw Exception("No transaction is active on database '" + database_name_ + "'");
  }
  connection_->Commit();
}

void TDatabase::Rollback() noexcept {
  if (Connected()) connection_->Rollback();
}

bool TDatabase::InTransaction() const { return Connected() && connection_->InTransaction(); }

std::shared_ptr<engine::Connection> TDatabase::Find(const std::string& database_name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.open.find(Folded(database_name));
  if (it == r.open.end()) throw Exception("Database '" + database_name + "' is not open");
  return it->second.conn;
}

std::unique_ptr<engine::Statement> TDatabase::TakeStatement(const std::string& database_name,
                                                            const engine::Connection* conn,
                                                            const std::string& text) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.open.find(Folded(database_name));
  if (it == r.open.end() || it->second.conn.get() != conn) return nullptr;
  auto& idle = it->second.idle;
  for (auto s = idle.begin(); s != idle.end(); ++s) {
    if (s->first == text) {
      std::unique_ptr<engine::Statement> statement = std::move(s->second);
      idle.erase(s);
      return statement;
    }
  }
  return nullptr;
}

void TDatabase::GiveStatement(const std::string& database_name, const engine::Connection* conn,
                              std::string text, std::unique_ptr<engine::Statement> statement) {
  std::unique_ptr<engine::Statement> dropped;  // destroyed outside the registry's lock
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.open.find(Folded(database_name));
  if (it == r.open.end() || it->second.conn.get() != conn) {
    dropped = std::move(statement);
    return;
  }
  auto& idle = it->second.idle;
  if (idle.size() == kIdleStatements) {
    dropped = std::move(idle.front().second);
    idle.pop_front();
  }
  idle.emplace_back(std::move(text), std::move(statement));
}

}  // namespace norvale
