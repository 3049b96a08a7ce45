// Proof that a replica converged: every row of each table on the source and on the target,
// matched by key and compared in every column, values normalised by kind (Values.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvale {

struct TTableToCompare {
  std::string Name;                   // a plain name (IsPlainSqlName)
  std::vector<std::string> KeyNames;  // empty when no key is known: whole rows are matched
};

struct TVerifyResult {
  bool Equal = true;
  int64_t Rows = 0;        // rows compared (the source's)
  int Tables = 0;          // tables compared
  std::string Difference;  // the first difference found: table, key, what differs
};

// Compares the tables on the connections registered under the two local names, in the order
// given, and stops at the first table that differs. Raises when a table cannot be read.
TVerifyResult CompareTables(const std::string& SourceDatabase, const std::string& TargetDatabase,
                            const std::vector<TTableToCompare>& Tables);

}  // namespace norvale
