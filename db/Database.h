// A connection to a database reached through an alias, known to queries by its local
// DatabaseName. Opened once; it stays open until destroyed.
//
// The alias is looked up in aliases.ini (AliasDirectory(), by default DataDirectory(): the
// executable's directory, or the folder NORVALE_HOME names): section [<alias>] with
// engine=sqlite (path=, relative to the ini file) or engine=postgresql (conninfo=, given to
// libpq unchanged; password= overrides the Params password). Without aliases.ini (or with one of
// comments alone) the alias is the SQLite file <alias>.db in that directory.
// The password (the "password=" line of Params) is used only when the conninfo has none and
// is never put into a message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/Transaction.h"

namespace norvale {

namespace engine {
class TConnection;
class TStatement;
}  // namespace engine

// Not thread-safe: one thread uses a TDatabase and the queries on it. The registry of open
// databases behind the static functions is locked and serves any thread.
class TDatabase {
 public:
  TDatabase();
  ~TDatabase();  // rolls back, closes the connection and withdraws DatabaseName from the registry
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  const std::string& AliasName() const { return FAliasName; }
  void SetAliasName(const std::string& Value);
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  // There is no login dialog: the password always comes from Params.
  bool LoginPrompt() const { return FLoginPrompt; }
  void SetLoginPrompt(bool Value) { FLoginPrompt = Value; }
  // Lines "name=value"; "password=..." is the connection password.
  std::vector<std::string>& Params() { return FParams; }
  const std::vector<std::string>& Params() const { return FParams; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value) { FSessionName = Value; }
  // Where aliases.ini and embedded database files are looked for; ends with '/'.
  const std::string& AliasDirectory() const { return FAliasDirectory; }
  void SetAliasDirectory(const std::string& Directory);

  // Resolves the alias, connects and registers DatabaseName; no effect when open already,
  // unless the engine reports the connection broken (the server ended the session): then the
  // connection and its idle prepared statements are dropped and a new one is made. On failure
  // nothing is registered and Open may be tried again.
  void Open();
  bool Connected() const { return FConnection != nullptr; }
  // Opens the database, then makes sure with a cheap round trip that the server still serves
  // the connection, and opens it anew when it dropped it (a restart of the server between two
  // uses, say). Raises when it cannot be opened again.
  void CheckConnection();

  // Transactions: every query on this connection (by DatabaseName) runs inside the active one.
  // StartTransaction raises when the database is not open or a transaction is active already;
  // on SQLite it takes the write lock at once, waiting up to the busy time-out. Commit raises
  // with the engine's message when there is no transaction or the commit fails; afterwards no
  // transaction is active either way. Rollback never raises: it is called while another error
  // is on its way, and is harmless when no transaction is active (also when the engine ended
  // it by itself after an error).
  void StartTransaction();
  void Commit();
  void Rollback() noexcept;
  bool InTransaction() const;
  // The engine's id of the active transaction, taken inside it; nothing where the engine keeps
  // no outcome by id (SQLite). On PostgreSQL, pg_current_xact_id() and
  // pg_postmaster_start_time(), in one round trip. Raises when not open.
  std::optional<TTransactionId> TransactionId();
  // The outcome of the transaction Id, on PostgreSQL from pg_xact_status(): exact while the
  // server that gave the id runs; once it restarted, tsAborted for an id that it lost (it lies
  // in the future: nothing of the transaction was written down, so it did not commit), and
  // tsUnknown for any other, which it may have given again. Raises when not open or on an
  // engine without ids.
  TTransactionStatus TransactionStatus(const TTransactionId& Id);

  // A lock that every connection to the same database sees, for work that must not run twice
  // at once: on PostgreSQL a session-level advisory lock (across machines) keyed by Name and the
  // schema where the session finds its tables, on SQLite a lock on a file beside the database
  // file ("<file>-<Name>.lock"), keyed by the file's resolved path.
  // TryLock does not wait: false when another connection holds it. It lasts until Unlock or
  // until the connection ends, also when the process dies. Raises when not open.
  bool TryLock(const std::string& Name);
  void Unlock(const std::string& Name) noexcept;

  // The open connection registered under a local name (ignoring case); raises when none.
  static std::shared_ptr<engine::TConnection> Find(const std::string& DatabaseName);

  // Prepared statements that queries gave back, kept per open connection so that a new query
  // with the same text (a key query made for every product, say) skips the preparation.
  // Take gives one prepared with exactly Text on Connection, or nothing; Give keeps an idle
  // statement (no result open) while its connection stays registered.
  static std::unique_ptr<engine::TStatement> TakeStatement(const std::string& DatabaseName,
                                                           const engine::TConnection* Connection,
                                                           const std::string& Text);
  static void GiveStatement(const std::string& DatabaseName, const engine::TConnection* Connection,
                            std::string Text, std::unique_ptr<engine::TStatement> Statement);

 private:
  // Takes DatabaseName out of the registry and lets go of the connection.
  void Withdraw() noexcept;

  std::string FAliasName;
  std::string FDatabaseName;
  bool FLoginPrompt = true;
  std::vector<std::string> FParams;
  std::string FSessionName;
  std::string FAliasDirectory;
  std::shared_ptr<engine::TConnection> FConnection;
};

}  // namespace norvale
