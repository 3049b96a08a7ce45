// The log file of the window's runs as the window's tests compare it, on both toolkits: each
// record's time blanked, records joined with their line ends, and the log of the whole run
// that both windows' tests check byte for byte.
#pragma once

#include <string>
#include <vector>

namespace norvale::testing {

// Log with the "hhnn" time field of each record, which follows the operation letter, written
// as "hhnn": the time a run writes is the clock's.
std::string WithoutTimes(std::string Log);

// The text of a log file of the given records, each ended by CR LF.
std::string Records(const std::vector<std::string>& Lines);

// The log, times blanked, of a run of the window's initial grid (SP 18, RJ 12, PR 18) over
// product 1 of kind AC with the tax rows 99 and 100, product 2 of kind MP with the tax row 50,
// and products of other kinds with keys below 100: the first product's rows deleted and three
// inserted above the highest key, then the second's, one statement group each.
std::string WholeRunLog();

}  // namespace norvale::testing
