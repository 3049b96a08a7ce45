// Recovery of the journals that processes killed in the middle of a run left behind: the
// records of every group that committed reach the day's log files exactly once, the records of
// groups that did not commit are dropped.
#pragma once

#include <string>

#include "changelog/changelog.h"

namespace norvale {

struct TRecoveryResult {
  int Journals = 0;  // journals recovered and removed
  int Appended = 0;  // records appended to the logs
  int Dropped = 0;   // records of groups that did not commit
};

// Recovers every journal in the module's journal folder whose process is gone and whose records
// all belong to Alias. Whether a group committed is read from the database through CreateQuery:
// its inserted keys exist and its deleted keys do not (keys are never used twice). A group that
// only recorded statement texts or updates cannot be told and is dropped. Records whose append
// was announced are looked for in their file first, so none is written twice. Raises when a log
// file cannot be written or a query fails; the journal then stays for the next attempt.
// Thread-safe.
TRecoveryResult RecoverJournals(const std::string& Alias, const TCreateQueryEvent& CreateQuery);

}  // namespace norvale
