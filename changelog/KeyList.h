// The key fields of the table of the statement being logged, each with its value for the
// row being recorded (-1: not found yet), in the order the records list them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace norvale {

struct TKeyField {
  std::string Name;
  int32_t Value = -1;
};

using TKeyList = std::vector<TKeyField>;

// The first key whose name equals Name ignoring letter case, or nullptr.
inline TKeyField* FindKey(TKeyList& Keys, std::string_view Name) {
  for (auto& key : Keys) {
    if (SameText(key.Name, Name)) return &key;
  }
  return nullptr;
}

}  // namespace norvale
