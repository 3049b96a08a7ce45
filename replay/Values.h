// Values of rows as the replay compares them across engines: by kind, so that an integer 18
// read from one engine equals a float 18.0 read from another, texts are compared as bytes, and
// a null equals only a null. Also how a value is shown in a message.
#pragma once

#include <string>

#include "db/Value.h"

namespace norvale {

// <0, 0 or >0: nulls first, then numbers by value (NaN before the others, equal to itself),
// then texts by their bytes.
int CompareValues(const TValue& A, const TValue& B);

inline bool SameValue(const TValue& A, const TValue& B) { return CompareValues(A, B) == 0; }

// NULL, a number as the engine gave it, or a text between single quotes (control characters
// shown as "?", a long text cut).
std::string ShowValue(const TValue& Value);

}  // namespace norvale
