// The key information list: the key-field names of every table the change loggers have met,
// asked of the caller once per table (ignoring letter case) for the life of the process, and
// the one spelling of each table's name that its records use.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "changelog/ChangeLogTypes.h"
#include "platform/Mutex.h"

namespace norvale {

// Thread-safe: every lookup holds FLock, across the key-fields callback too.
class TKeyInfoList {
 public:
  TKeyInfoList() = default;
  TKeyInfoList(const TKeyInfoList&) = delete;
  TKeyInfoList& operator=(const TKeyInfoList&) = delete;

  // Fills Keys with the key names of TableName in key order, every value -1. The first
  // lookup of a table calls GetKeyFields (under the list's lock); when it raises, nothing is
  // stored and the exception passes on, so the next lookup asks again.
  void FetchKeys(const std::string& TableName, TKeyList& Keys,
                 const TGetKeyFieldsEvent& GetKeyFields);
  // The same, and Spelling := the table's name as first met in the process (in any letter
  // case), which names the table's log files: two spellings of one table would otherwise
  // share one file on some file systems and not on others.
  void FetchKeys(const std::string& TableName, TKeyList& Keys,
                 const TGetKeyFieldsEvent& GetKeyFields, std::string& Spelling);
  // Spelling := the table's name as first met, without asking for its keys.
  void TableSpelling(const std::string& TableName, std::string& Spelling);

 private:
  struct TTable {
    std::string Name;               // as first met
    std::vector<std::string> Keys;  // once known
    bool Known = false;             // whether the key-fields callback gave Keys
  };
  TTable& Find(const std::string& TableName) REQUIRES(FLock);

  // Held while the key-fields callback runs, so a slow callback holds up every other lookup.
  TRecursiveMutex FLock;
  std::deque<TTable> FTables GUARDED_BY(FLock);  // in the order first met; never shrinks
};

}  // namespace norvale
