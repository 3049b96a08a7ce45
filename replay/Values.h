// Values of rows as the replay compares and shows them, in the engines' own forms
// (db/StoredValue.h). Between two databases of one engine a value is equal only to itself: on
// SQLite the same storage class and bytes, on PostgreSQL the same text form. Between SQLite and
// PostgreSQL both sides are brought into one normal form, chosen by the PostgreSQL column's
// type, so that equal data is equal and any other difference shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/StoredValue.h"

namespace norvale {

enum TEngineKind : uint8_t { ekSqlite, ekPostgres };

// How values of a column are brought into the normal form between engines; given by the
// PostgreSQL column's type.
enum TNormalKind : uint8_t {
  nkText,         // text, varchar and every type not named below: the text's bytes
  nkPaddedText,   // character(n): the text without the blanks that pad it
  nkNumber,       // integers, numeric, real, double precision: the number's exact value
  nkBoolean,      // true and false as the numbers 1 and 0
  nkDate,         // yyyy-mm-dd
  nkTime,         // hh:mm:ss and a fraction without its trailing zeros
  nkTimestamp,    // yyyy-mm-dd hh:mm:ss and a fraction, "T" or " " between the two
  nkTimestampTz,  // the same, moved to UTC by the value's offset
  nkBytes,        // bytea: the bytes of a blob
};

// The normal kind of a PostgreSQL type, by its oid.
TNormalKind NormalKindOf(uint32_t TypeOid);

// How one column's values are compared: exactly, or between engines in the normal form.
struct TValueRule {
  bool CrossEngine = false;
  TNormalKind Kind = nkText;
};

// The rule for a column read from databases of these engines; PostgresType is the oid of the
// PostgreSQL side's column type (ignored when neither side is PostgreSQL).
TValueRule RuleFor(TEngineKind Source, TEngineKind Target, uint32_t PostgresType);

// The normal form of a value for a kind: a tag for what it is (null, number, text, bytes)
// followed by its canonical text. A value that does not read as the kind keeps its own bytes
// under its own tag, so that it equals nothing of the kind.
std::string NormalForm(const TStoredValue& Value, TNormalKind Kind);

// Exact equality: storage class and bytes (a float by its bits).
bool SameStored(const TStoredValue& A, const TStoredValue& B);

// Equality by a column's rule.
bool SameValue(const TStoredValue& A, const TStoredValue& B, const TValueRule& Rule);

// The canonical decimal form of a number written in decimal (sign, digits, a fraction, an
// exponent) or as NaN, Infinity, -Infinity: "0", or the sign, the significant digits and the
// exponent that puts the point before them ("-18e2" for -18, "1e-0" for 0.1). Nothing when the
// text is no number.
std::optional<std::string> CanonicalNumber(std::string_view Text);

// The shortest decimal text that reads back as the same double ("0.1", "1e+300"), or NaN,
// Infinity, -Infinity: a double's value in the normal form.
std::string ShortestText(double Value);

// A value as a message shows it: NULL, a number as it is, a text between quotes (control
// characters and bytes that are no UTF-8 as \xNN, a long text cut), a blob as X'...'. Numeric
// tells that a PostgreSQL text is a number's, shown without quotes.
std::string ShowValue(const TStoredValue& Value, bool Numeric = false);

// Whether Text is UTF-8 without NUL characters: a text that PostgreSQL can hold.
bool IsPostgresText(std::string_view Text);

}  // namespace norvale
