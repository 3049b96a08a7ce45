// Statement parameters: TParam (a named, typed value) and TParams (the ordered list a query
// builds from the ":name" references of its text). Names match ignoring letter case.
//
// Accessor convention for the whole database layer: a property Foo is read with Foo() and
// written with SetFoo(v); e.g. param.AsInteger() / param.SetAsInteger(7).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "db/FieldType.h"
#include "db/Value.h"

namespace norvale {

class TParam {
 public:
  explicit TParam(std::string name, TFieldType type = ftUnknown)
      : name_(std::move(name)), type_(type) {}

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return type_; }
  // Changes the type only and keeps the value (e.g. an integer value typed ftSmallint).
  void SetDataType(TFieldType type) { type_ = type; }
  bool IsNull() const { return value_.IsNull(); }
  // Makes the value null; the type stays.
  void Clear() { value_.Clear(); }

  // Setters also set DataType.
  void SetAsInteger(int32_t v) { value_.SetInt(v), type_ = ftInteger; }
  void SetAsString(std::string v) { value_.SetText(std::move(v)), type_ = ftString; }
  void SetAsFloat(double v) { value_.SetFloat(v), type_ = ftFloat; }
  void SetAsLargeInt(int64_t v) { value_.SetInt(v), type_ = ftLargeint; }
  void SetAsBoolean(bool v) { value_.SetInt(v ? 1 : 0), type_ = ftBoolean; }
  void SetAsDateTime(TDateTime v) { value_.SetFloat(v), type_ = ftDateTime; }

  // Readers: a null reads 0, "" or false; see TValue for the conversions and their errors.
  int32_t AsInteger() const { return value_.AsInteger(); }
  int64_t AsLargeInt() const { return value_.AsLargeInt(); }
  std::string AsString() const;  // a boolean reads "True" or "False"
  double AsFloat() const { return value_.AsFloat(); }
  bool AsBoolean() const { return value_.AsBoolean(); }
  TDateTime AsDateTime() const { return value_.AsDateTime(); }

  const TValue& Value() const { return value_; }
  // Copies value, type and null state from another parameter; the name stays.
  void AssignValue(const TParam& other) { value_ = other.value_, type_ = other.type_; }

 private:
  std::string name_;
  TFieldType type_;
  TValue value_;
};

class TParams {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // By position from 0; raises "List index out of bounds (%d)" outside 0..Count()-1.
  TParam& Items(int i);
  const TParam& Items(int i) const;
  TParam& operator[](int i) { return Items(i); }
  const TParam& operator[](int i) const { return Items(i); }

  // The first parameter of that name, ignoring case, or nullptr.
  TParam* FindParam(const std::string& name);
  const TParam* FindParam(const std::string& name) const;
  // Same, but raises "Parameter '%s' not found".
  TParam& ParamByName(const std::string& name);
  const TParam& ParamByName(const std::string& name) const;
  // The value as integer of the first parameter of that name: raises when there is none
  // ("Parameter '%s' not found") and when its value is null or not a number.
  int32_t ValueAsInteger(const std::string& name) const;

  // Copies into each parameter of this list the value of the first namesake in `source`
  // (ignoring case); parameters without a namesake keep their values.
  void AssignValues(const TParams& source);

  // Adds a parameter (null, of the given type) at the end. References to parameters stay valid
  // until the list is cleared.
  TParam& CreateParam(const std::string& name, TFieldType type = ftUnknown);
  void Clear() { items_.clear(); }

 private:
  std::deque<TParam> items_;  // a deque: appending keeps references valid
};

}  // namespace norvale
