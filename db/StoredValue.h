// Values as an engine holds them, for copies and checks that must not change a byte: on SQLite a
// value's storage class and its bytes, on PostgreSQL the text form of its type (bytea as its
// bytes). Nothing here passes through the program's code page or through a double.
#pragma once

#include <cstdint>
#include <string>

#include "db/PostgresTypes.h"  // kByteaOid: bytea, the one type whose values travel as bytes

namespace norvale {

// SQLite's storage classes. PostgreSQL gives scNull, scText (the type's text form, whatever
// the type) and scBlob (bytea).
enum TStorageClass : uint8_t { scNull, scInteger, scFloat, scText, scBlob };

// A plain value: not thread-safe while one thread changes it.
struct TStoredValue {
  TStorageClass Class = scNull;
  int64_t Integer = 0;  // scInteger
  double Float = 0;     // scFloat
  std::string Bytes;    // scText: the engine's text (UTF-8 as a rule, never checked); scBlob

  static TStoredValue Null() { return {}; }
  static TStoredValue OfInteger(int64_t Value) { return {scInteger, Value, 0, {}}; }
  static TStoredValue OfFloat(double Value) { return {scFloat, 0, Value, {}}; }
  static TStoredValue OfText(std::string Value) { return {scText, 0, 0, std::move(Value)}; }
  static TStoredValue OfBlob(std::string Value) { return {scBlob, 0, 0, std::move(Value)}; }
};

// A result column as the engine describes it. A plain value, like TStoredValue.
struct TStoredColumn {
  std::string Name;      // Latin-1, as fields are named
  std::string Declared;  // SQLite: the column's declared type, "" when none (an expression)
  uint32_t TypeOid = 0;  // PostgreSQL: the oid of the column's type, and its modifier
  int32_t TypeModifier = -1;
};

}  // namespace norvale
