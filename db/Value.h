// A typed value shared by parameters and fields: null, integer, float or text (Latin-1), with
// the conversions between them. Conversions that cannot succeed raise norvale::Exception.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "db/FieldType.h"

namespace norvale {

// A plain value: not thread-safe, like any object that one thread may change.
class TValue {
 public:
  // Readers. A null value reads 0, 0.0, "" or false; a text is parsed ("'%s' is not a valid
  // integer value" and similar when it is not a number); a float read as integer goes to the
  // nearest integer, halves to the even one; a value outside 32 bits does not fit AsInteger.
  bool IsNull() const { return std::holds_alternative<std::monostate>(FValue); }
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  std::string AsString() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  void Clear() { FValue = std::monostate{}; }
  void SetInt(int64_t Value) { FValue = Value; }
  void SetFloat(double Value) { FValue = Value; }
  void SetText(std::string Value) { FValue = std::move(Value); }

  // Which alternative holds the value: for binding to an engine.
  bool HoldsInt() const { return std::holds_alternative<int64_t>(FValue); }
  bool HoldsFloat() const { return std::holds_alternative<double>(FValue); }
  bool HoldsText() const { return std::holds_alternative<std::string>(FValue); }
  int64_t Int() const { return std::get<int64_t>(FValue); }
  double Float() const { return std::get<double>(FValue); }
  const std::string& Text() const { return std::get<std::string>(FValue); }

 private:
  std::variant<std::monostate, int64_t, double, std::string> FValue;
};

}  // namespace norvale
