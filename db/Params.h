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

// Not thread-safe, like the list it belongs to.
class TParam {
 public:
  explicit TParam(std::string Name, TFieldType Type = ftUnknown)
      : FName(std::move(Name)), FType(Type) {}

  const std::string& Name() const { return FName; }
  TFieldType DataType() const { return FType; }
  // Changes the type only and keeps the value (e.g. an integer value typed ftSmallint).
  void SetDataType(TFieldType Type) { FType = Type; }
  bool IsNull() const { return FValue.IsNull(); }
  // Makes the value null; the type stays.
  void Clear() { FValue.Clear(); }

  // Setters also set DataType.
  void SetAsInteger(int32_t Value) { FValue.SetInt(Value), FType = ftInteger; }
  void SetAsString(std::string Value) { FValue.SetText(std::move(Value)), FType = ftString; }
  void SetAsFloat(double Value) { FValue.SetFloat(Value), FType = ftFloat; }
  void SetAsLargeInt(int64_t Value) { FValue.SetInt(Value), FType = ftLargeint; }
  void SetAsBoolean(bool Value) { FValue.SetInt(Value ? 1 : 0), FType = ftBoolean; }
  void SetAsDateTime(TDateTime Value) { FValue.SetFloat(Value), FType = ftDateTime; }

  // Readers: a null reads 0, "" or false; see TValue for the conversions and their errors.
  int32_t AsInteger() const { return FValue.AsInteger(); }
  int64_t AsLargeInt() const { return FValue.AsLargeInt(); }
  std::string AsString() const;  // a boolean reads "True" or "False"
  double AsFloat() const { return FValue.AsFloat(); }
  bool AsBoolean() const { return FValue.AsBoolean(); }
  TDateTime AsDateTime() const { return FValue.AsDateTime(); }

  const TValue& Value() const { return FValue; }
  // Copies value, type and null state from another parameter; the name stays.
  void AssignValue(const TParam& Other) { FValue = Other.FValue, FType = Other.FType; }

 private:
  std::string FName;
  TFieldType FType;
  TValue FValue;
};

// Not thread-safe: one thread at a time uses a list and its parameters.
class TParams {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // By position from 0; raises "List index out of bounds (%d)" outside 0..Count()-1.
  TParam& Items(int Index);
  const TParam& Items(int Index) const;
  TParam& operator[](int Index) { return Items(Index); }
  const TParam& operator[](int Index) const { return Items(Index); }

  // The first parameter of that name, ignoring case, or nullptr.
  TParam* FindParam(const std::string& Name);
  const TParam* FindParam(const std::string& Name) const;
  // Same, but raises "Parameter '%s' not found".
  TParam& ParamByName(const std::string& Name);
  const TParam& ParamByName(const std::string& Name) const;
  // The value as integer of the first parameter of that name: raises when there is none
  // ("Parameter '%s' not found") and when its value is null or not a number.
  int32_t ValueAsInteger(const std::string& Name) const;

  // Copies into each parameter of this list the value of the first namesake in Source
  // (ignoring case); parameters without a namesake keep their values.
  void AssignValues(const TParams& Source);

  // Adds a parameter (null, of the given type) at the end. References to parameters stay valid
  // until the list is cleared.
  TParam& CreateParam(const std::string& Name, TFieldType Type = ftUnknown);
  void Clear() { FItems.clear(); }

 private:
  std::deque<TParam> FItems;  // a deque: appending keeps references valid
};

}  // namespace norvale
