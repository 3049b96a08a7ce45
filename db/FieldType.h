// The data types of parameters and fields, and the one table of what the rest of the system
// knows of each: its family and its fixed size. The ordinals are part of the replication log
// format (a null parameter is written with its type's ordinal), so the order must never change.
#pragma once

#include <cstdint>
#include <iterator>

namespace norvale {

enum TFieldType : uint8_t {
  ftUnknown,      // 0
  ftString,       // 1
  ftSmallint,     // 2
  ftInteger,      // 3
  ftWord,         // 4
  ftBoolean,      // 5
  ftFloat,        // 6
  ftCurrency,     // 7
  ftBCD,          // 8
  ftDate,         // 9
  ftTime,         // 10
  ftDateTime,     // 11
  ftBytes,        // 12
  ftVarBytes,     // 13
  ftAutoInc,      // 14
  ftBlob,         // 15
  ftMemo,         // 16
  ftGraphic,      // 17
  ftFmtMemo,      // 18
  ftParadoxOle,   // 19
  ftDBaseOle,     // 20
  ftTypedBinary,  // 21
  ftCursor,       // 22
  ftFixedChar,    // 23
  ftWideString,   // 24
  ftLargeint,     // 25
  ftADT,          // 26
  ftArray,        // 27
  ftReference,    // 28
  ftDataSet,      // 29
  ftOraBlob,      // 30
  ftOraClob,      // 31
  ftVariant,      // 32
  ftInterface,    // 33
  ftIDispatch,    // 34
  ftGuid,         // 35
};

// How values of a type are written to an engine or into the log. The engines take a value of
// ffBinary or ffOther as it is held; the log has no form for one.
enum TFieldFamily : uint8_t {
  ffOther,     // unknown, cursors, objects, arrays, variants, GUIDs
  ffText,      // a short text
  ffInteger,   // a whole number
  ffBoolean,   // true or false
  ffFloat,     // a number with a fraction: floating point, currency, BCD
  ffDateTime,  // a date, a time of day, or both
  ffBinary,    // a large object: bytes, blobs, and memos (long texts kept as large objects)
};

// What is known of one field type. The table below is constant, so safe from any thread.
struct TFieldTypeInfo {
  TFieldFamily Family;
  // The data size in bytes of a field of the type; 0 where it varies (a text's is its declared
  // length + 1) or the engines make no field of the type.
  int Size;
};

// By ordinal, one entry per TFieldType.
inline constexpr TFieldTypeInfo kFieldTypeInfos[] = {
    {ffOther, 0},     // ftUnknown
    {ffText, 0},      // ftString
    {ffInteger, 2},   // ftSmallint
    {ffInteger, 4},   // ftInteger
    {ffInteger, 2},   // ftWord
    {ffBoolean, 2},   // ftBoolean
    {ffFloat, 8},     // ftFloat
    {ffFloat, 8},     // ftCurrency
    {ffFloat, 34},    // ftBCD
    {ffDateTime, 4},  // ftDate
    {ffDateTime, 4},  // ftTime
    {ffDateTime, 8},  // ftDateTime
    {ffBinary, 0},    // ftBytes
    {ffBinary, 0},    // ftVarBytes
    {ffInteger, 4},   // ftAutoInc
    {ffBinary, 0},    // ftBlob
    {ffBinary, 0},    // ftMemo
    {ffBinary, 0},    // ftGraphic
    {ffBinary, 0},    // ftFmtMemo
    {ffBinary, 0},    // ftParadoxOle
    {ffBinary, 0},    // ftDBaseOle
    {ffBinary, 0},    // ftTypedBinary
    {ffOther, 0},     // ftCursor
    {ffText, 0},      // ftFixedChar
    {ffText, 0},      // ftWideString
    {ffInteger, 8},   // ftLargeint
    {ffOther, 0},     // ftADT
    {ffOther, 0},     // ftArray
    {ffOther, 0},     // ftReference
    {ffOther, 0},     // ftDataSet
    {ffBinary, 0},    // ftOraBlob
    {ffBinary, 0},    // ftOraClob
    {ffOther, 0},     // ftVariant
    {ffOther, 0},     // ftInterface
    {ffOther, 0},     // ftIDispatch
    {ffOther, 0},     // ftGuid
};
static_assert(std::size(kFieldTypeInfos) == ftGuid + 1, "one entry per field type");

// A value outside the enumeration (a cast gone wrong) reads as ftUnknown's entry.
constexpr const TFieldTypeInfo& FieldTypeInfo(TFieldType Type) {
  return Type <= ftGuid ? kFieldTypeInfos[Type] : kFieldTypeInfos[ftUnknown];
}

// A point in time as a count of days since 1899-12-30 00:00 (local time); the fraction is the
// time of day. A time-only value therefore has the date 1899-12-30.
using TDateTime = double;

}  // namespace norvale
