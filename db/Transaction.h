// A transaction as a scoped object: begun when made, rolled back when it goes unless it was
// committed, so that an error anywhere in between leaves the database as it was. Also what an
// engine can tell of a transaction after the fact, for a recovery whose process saw no answer
// to its COMMIT.
#pragma once

#include <cstdint>
#include <optional>

namespace norvale {

class TDatabase;

// The engine's lasting name of a transaction: its id, and when the server that gave the id
// started (microseconds since 1970). A server restarted after a crash gives again the ids it
// had handed out without writing anything of them down, so an id alone names a transaction only
// within one life of its server.
struct TTransactionId {
  int64_t Id = 0;
  int64_t ServerStart = 0;
  bool operator==(const TTransactionId&) const = default;
};

// What became of a transaction, as the engine tells from its id.
enum TTransactionStatus {
  tsCommitted,   // it took effect
  tsAborted,     // it was rolled back, or ended with its session or its server before committing
  tsInProgress,  // its session has not ended it yet
  tsUnknown,     // too old for the engine to remember, or its server restarted since and may
                 // have given its id to another transaction
};

// Not thread-safe: it belongs to the thread of its database.
class TTransaction {
 public:
  // Begins a transaction on Database (see TDatabase::StartTransaction).
  explicit TTransaction(TDatabase& Database);
  // Rolls back, unless Commit was called.
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  // The engine's id of the transaction (see TDatabase::TransactionId), asked once.
  std::optional<TTransactionId> Id();

  // Commits. Raises with the engine's message when the COMMIT fails; the transaction is over
  // either way, and the destructor then has nothing to do. A COMMIT whose answer was lost (the
  // connection dropped) may still have taken effect: TDatabase::TransactionStatus tells.
  void Commit();

 private:
  TDatabase& FDatabase;
  bool FEnded = false;
  bool FAskedId = false;
  std::optional<TTransactionId> FId;
};

}  // namespace norvale
