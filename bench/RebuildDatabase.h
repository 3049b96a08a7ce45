// The database of the benchmarks that rebuild IMPOSTOS_PRODUTOS, made with SQLite directly: in
// the steady state of repeated runs, every product of the kinds AC and MP already has the rows
// the initial grid gives it, so a run deletes three rows and inserts three per product.
#pragma once

#include <string>

namespace norvale::bench {

// Makes the SQLite file Path with Products products of the kinds AC and MP and OtherProducts of
// another kind (read past by a run). CaptureTriggers adds AFTER triggers that write every
// changed key into a table "capture". Raises std::runtime_error.
void CreateRebuildDatabase(const std::string& Path, int Products, int OtherProducts,
                           bool CaptureTriggers = false);

}  // namespace norvale::bench
