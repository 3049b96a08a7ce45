// How a value read from one engine is written to the other: the mapping of types between
// SQLite and PostgreSQL that the README writes out. Between databases of one engine a value is
// written as it was read.
#pragma once

#include <string>

#include "db/StoredValue.h"
#include "replay/Values.h"

namespace norvale {

// The value to bind for the target's column. False, with the reason in Why, for a value that
// the target's engine cannot hold: on PostgreSQL a text that is no UTF-8 or holds a NUL, a blob
// outside a bytea column, anything but a blob in one; on SQLite a NaN (which it keeps as NULL).
// Values that the target's column may still refuse or change (a text that is no date, a number
// beyond a numeric's scale) are found by the server's refusal or by reading the row back.
bool MapValue(const TStoredValue& Value, TEngineKind Source, const TStoredColumn& SourceColumn,
              TEngineKind Target, const TStoredColumn& TargetColumn, TStoredValue& Out,
              std::string& Why);

}  // namespace norvale
