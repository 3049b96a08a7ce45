// TDateTime to and from the ISO texts the engines use for dates and times
// ("yyyy-mm-dd", "hh:nn:ss", "yyyy-mm-dd hh:nn:ss").
#pragma once

#include <string>

#include "db/FieldType.h"

namespace norvale {

// The text of a value for a column of type ftDate, ftTime or ftDateTime.
std::string FormatIsoDateTime(TDateTime Value, TFieldType Type);

// Accepts a date, a time of day, or both separated by a blank or a "T"; seconds may carry a
// fraction. A time alone gives the date 1899-12-30.
bool ParseIsoDateTime(const std::string& Text, TDateTime* Out);

}  // namespace norvale
