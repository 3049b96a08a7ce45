// Recovery of the journals that processes killed in the middle of a run left behind, and of
// those a run handed over when the answer to a COMMIT was lost: the records of every group that
// committed reach the day's log files exactly once, the records of groups that did not commit
// are dropped.
#pragma once

#include <string>
#include <vector>

namespace norvale {

class TDatabase;

struct TRecoveryResult {
  int Journals = 0;   // journals recovered and removed
  int Appended = 0;   // records appended to the logs
  int Dropped = 0;    // records of groups that did not commit, or that cannot be told
  int Undecided = 0;  // journals left for later: a group's transaction is still in progress
  // What the user should learn, in the system's words: files of the journals' folder that were
  // skipped, records dropped because nobody can tell whether they took effect, journals whose
  // records are all in the logs but that could not be removed.
  std::vector<std::string> Notes;
};

// Recovers every journal in the module's journal folder whose process is gone and whose records
// all belong to Alias, whose statements ran on Database. Whether a group committed is read, in
// this order, from the journal (its committed entry), from the engine by the group's
// transaction id (PostgreSQL), or from the rows its key records name: its inserted keys exist
// and its deleted keys do not (keys are drawn by one run at a time and never used twice once
// committed). A group that is still in progress leaves its journal for a later attempt. Key
// records of a group that cannot be told are appended: a replica only reads their rows again.
// Its SQL-text records are dropped, with a note. Records whose append was announced, by the
// run or by an earlier recovery, are looked for in their file first, and a recovery announces
// its own appends before it makes them, so none is written twice, however often the recovery is
// cut short or its journal cannot be removed.
//
// Only regular files of a journal's size are opened, without following links and without
// waiting on a FIFO; anything else is skipped with a note. The files of journals that were
// being made when their process died are removed. The caller holds the database's run lock, so
// that no run changes the rows meanwhile. Raises when a journal exists and cannot be opened,
// when a log file cannot be written or a query fails; that journal then stays for the next
// attempt. Thread-safe.
TRecoveryResult RecoverJournals(const std::string& Alias, TDatabase& Database);

}  // namespace norvale
