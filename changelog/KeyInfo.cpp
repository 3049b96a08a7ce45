// Key information list.
#include "changelog/KeyInfo.h"

#include "platform/Exception.h"
#include "platform/Text.h"

namespace norvale {

void TKeyInfoList::FetchKeys(const std::string& TableName, TKeyList& Keys,
                             const TGetKeyFieldsEvent& GetKeyFields) {
  TLockGuard<TRecursiveMutex> guard(FLock);
  const std::vector<std::string>* names = nullptr;
  for (const auto& table : FTables) {
    if (SameText(table.first, TableName)) {
      names = &table.second;
      break;
    }
  }
  if (names == nullptr) {
    std::vector<std::string> fresh;
    if (!GetKeyFields) throw Exception("No key-fields callback for table " + TableName);
    GetKeyFields(TableName, fresh);
    FTables.emplace_back(TableName, std::move(fresh));
    names = &FTables.back().second;
  }
  Keys.clear();
  Keys.reserve(names->size());
  for (const auto& name : *names) Keys.push_back(TKeyField{name, -1});
}

}  // namespace norvale
