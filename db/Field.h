// One column of the current row of an open query: its name, type, fixed data size and value.
#pragma once

#include <cstdint>
#include <string>

#include "db/FieldType.h"
#include "db/Value.h"

namespace norvale {

class TField {
 public:
  TField(std::string name, TFieldType type, int data_size)
      : name_(std::move(name)), type_(type), data_size_(data_size) {}

  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  // The engine's size in bytes of the column type: 2 for a small integer, 4 for an integer,
  // 8 for a 64-bit integer, a float or a date-time; for text the declared length + 1, or 0.
  int DataSize() const { return data_size_; }

  bool IsNull() const { return value_.IsNull(); }
  int32_t AsInteger() const { return value_.AsInteger(); }  // a null reads 0
  int64_t AsLargeInt() const { return value_.AsLargeInt(); }
  std::string AsString() const { return value_.AsString(); }  // Latin-1
  double AsFloat() const { return value_.AsFloat(); }
  bool AsBoolean() const { return value_.AsBoolean(); }
  TDateTime AsDateTime() const { return value_.AsDateTime(); }

  // Set by the query when it moves to a row.
  TValue& MutableValue() { return value_; }
  const TValue& Value() const { return value_; }

 private:
  std::string name_;
  TFieldType type_;
  int data_size_;
  TValue value_;
};

}  // namespace norvale
