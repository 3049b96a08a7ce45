// Proof that a replica converged: every row of each table on the source and on the target,
// matched by key and compared in every column as the engines store the values (Values.h).
// Tables with a key are read on both sides in key order, a slice of rows at a time, and
// compared as they come, so that memory stays the same whatever the size of the table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "replay/TableCopy.h"

namespace norvale {

// A replay or a check that stopped because it was asked to (Ctrl+C); the message says where.
class TInterrupted : public Exception {
 public:
  using Exception::Exception;
};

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

// Compares the tables in the order given, and stops at the first table that differs. Raises
// when a table cannot be read, when a column is on one side only (naming it), and when a key
// column holds a value that is no integer or is of a type that does not sort as integers.
// Interrupted, polled between slices of rows, ends the comparison with TInterrupted.
TVerifyResult CompareTables(const TCopySide& Source, const TCopySide& Target,
                            const std::vector<TTableToCompare>& Tables,
                            const std::function<bool()>& Interrupted = {});

// The rows read at a time from each side.
inline constexpr int kVerifySliceRows = 1000;

}  // namespace norvale
