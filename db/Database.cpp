// Connections and the process-wide registry by which queries find them by local name.
#include "db/Database.h"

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

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<engine::Connection>> open;  // by folded name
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
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.open.erase(Folded(database_name_));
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
  if (Connected()) return;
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
  if (!r.open.emplace(key, conn).second) {
    throw Exception("Duplicate database name '" + database_name_ + "'");
  }
  connection_ = std::move(conn);
}

std::shared_ptr<engine::Connection> TDatabase::Find(const std::string& database_name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.open.find(Folded(database_name));
  if (it == r.open.end()) throw Exception("Database '" + database_name + "' is not open");
  return it->second;
}

}  // namespace norvale
