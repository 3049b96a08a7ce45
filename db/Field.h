// One column of the current row of an open query: its name, type, fixed data size and value.
#pragma once

#include <cstdint>
#include <string>

#include "db/FieldType.h"
#include "db/Value.h"

namespace norvale {

// Not thread-safe: it belongs to its query.
class TField {
 public:
  TField(std::string Name, TFieldType Type, int DataSize)
      : FName(std::move(Name)), FType(Type), FDataSize(DataSize) {}

  const std::string& FieldName() const { return FName; }
  TFieldType DataType() const { return FType; }
  // The engine's size in bytes of the column type: 2 for a small integer, 4 for an integer,
  // 8 for a 64-bit integer, a float or a date-time; for text the declared length + 1, or 0.
  int DataSize() const { return FDataSize; }

  bool IsNull() const { return FValue.IsNull(); }
  int32_t AsInteger() const { return FValue.AsInteger(); }  // a null reads 0
  int64_t AsLargeInt() const { return FValue.AsLargeInt(); }
  std::string AsString() const { return FValue.AsString(); }  // Latin-1
  double AsFloat() const { return FValue.AsFloat(); }
  bool AsBoolean() const { return FValue.AsBoolean(); }
  TDateTime AsDateTime() const { return FValue.AsDateTime(); }

  // Set by the query when it moves to a row.
  TValue& MutableValue() { return FValue; }
  const TValue& Value() const { return FValue; }

 private:
  std::string FName;
  TFieldType FType;
  int FDataSize;
  TValue FValue;
};

}  // namespace norvale
