// A connection to a database reached through an alias, known to queries by its local
// DatabaseName. Opened once; it stays open until destroyed.
//
// The alias is looked up in aliases.ini (AliasDirectory(), by default the executable's
// directory): section [<alias>] with engine=sqlite (path=, relative to the ini file) or
// engine=postgresql (conninfo=, given to libpq unchanged; password= overrides the Params
// password). Without a section the alias is the SQLite file <alias>.db in that directory.
// The password (the "password=" line of Params) is used only when the conninfo has none and
// is never put into a message.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace norvale {

namespace engine {
class Connection;
class Statement;
}  // namespace engine

class TDatabase {
 public:
  TDatabase();
  ~TDatabase();  // closes the connection and withdraws DatabaseName from the registry
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  const std::string& AliasName() const { return alias_name_; }
  void SetAliasName(const std::string& v);
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& v);
  // There is no login dialog: the password always comes from Params.
  bool LoginPrompt() const { return login_prompt_; }
  void SetLoginPrompt(bool v) { login_prompt_ = v; }
  // Lines "name=value"; "password=..." is the connection password.
  std::vector<std::string>& Params() { return params_; }
  const std::vector<std::string>& Params() const { return params_; }
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& v) { session_name_ = v; }
  // Where aliases.ini and embedded database files are looked for; ends with '/'.
  const std::string& AliasDirectory() const { return alias_directory_; }
  void SetAliasDirectory(const std::string& dir);

  // Resolves the alias, connects and registers DatabaseName; no effect when open already,
  // unless the engine reports the connection broken (the server ended the session): then the
  // connection and its idle prepared statements are dropped and a new one is made. On failure
  // nothing is registered and Open may be tried again.
  void Open();
  bool Connected() const { return connection_ != nullptr; }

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

  // The open connection registered under a local name (ignoring case); raises when none.
  static std::shared_ptr<engine::Connection> Find(const std::string& database_name);

  // Prepared statements that queries gave back, kept per open connection so that a new query
  // with the same text (a key query made for every product, say) skips the preparation.
  // Take gives one prepared with exactly `text` on `conn`, or nothing; Give keeps an idle
  // statement (no result open) while its connection stays registered.
  static std::unique_ptr<engine::Statement> TakeStatement(const std::string& database_name,
                                                          const engine::Connection* conn,
                                                          const std::string& text);
  static void GiveStatement(const std::string& database_name, const engine::Connection* conn,
                            std::string text, std::unique_ptr<engine::Statement> statement);

 private:
  // Takes DatabaseName out of the registry and lets go of the connection.
  void Withdraw() noexcept;

  std::string alias_name_;
  std::string database_name_;
  bool login_prompt_ = true;
  std::vector<std::string> params_;
  std::string session_name_;
  std::string alias_directory_;
  std::shared_ptr<engine::Connection> connection_;
};

}  // namespace norvale
