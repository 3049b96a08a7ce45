// Key information list.
#include "changelog/KeyInfo.h"

#include "platform/Exception.h"
#include "platform/Text.h"

namespace norvale {

// Searches linearly, ignoring letter case. A name not yet met is appended as unknown, so even
// TableSpelling or a failed lookup fixes its spelling. The deque keeps the returned reference
// valid as later tables are added.
TKeyInfoList::TTable& TKeyInfoList::Find(const std::string& TableName) {
  for (TTable& table : FTables) {
    if (SameText(table.Name, TableName)) return table;
  }
  return FTables.emplace_back(TTable{TableName, {}, false});
}

void TKeyInfoList::FetchKeys(const std::string& TableName, TKeyList& Keys,
                             const TGetKeyFieldsEvent& GetKeyFields, std::string& Spelling) {
  TLockGuard<TRecursiveMutex> guard(FLock);
  TTable& table = Find(TableName);
  if (!table.Known) {
    // The names are filled here and moved in only after the callback returns, so a callback that
    // raises leaves Keys empty and Known false.
    std::vector<std::string> fresh;
    if (!GetKeyFields) throw Exception("No key-fields callback for table " + TableName);
    GetKeyFields(table.Name, fresh);
    table.Keys = std::move(fresh);
    table.Known = true;
  }
  Keys.clear();
  Keys.reserve(table.Keys.size());
  // Every value starts at -1, whatever an earlier caller wrote into Keys.
  for (const auto& name : table.Keys) Keys.push_back(TKeyField{name, -1});
  Spelling = table.Name;
}

void TKeyInfoList::FetchKeys(const std::string& TableName, TKeyList& Keys,
                             const TGetKeyFieldsEvent& GetKeyFields) {
  std::string spelling;
  FetchKeys(TableName, Keys, GetKeyFields, spelling);
}

void TKeyInfoList::TableSpelling(const std::string& TableName, std::string& Spelling) {
  TLockGuard<TRecursiveMutex> guard(FLock);
  Spelling = Find(TableName).Name;
}

}  // namespace norvale
