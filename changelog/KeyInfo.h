// The key information list: the key-field names of every table the change loggers have met,
// asked of the caller once per table (ignoring letter case) for the life of the process.
#pragma once

#include <memory>
#include <string>
#include <utility>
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

 private:
  using TTableKeys = std::pair<std::string, std::vector<std::string>>;

  // Held while the key-fields callback runs, so a slow callback holds up every other lookup.
  TRecursiveMutex FLock;
  std::vector<TTableKeys> FTables GUARDED_BY(FLock);  // in the order first met; never shrinks
};

}  // namespace norvale
