// The database of the benchmarks that rebuild IMPOSTOS_PRODUTOS: in the steady state of repeated
// runs, every product of the kinds AC and MP already has the rows the initial grid gives it, so
// a run deletes three rows and inserts three per product. One text makes it on SQLite and on
// PostgreSQL, so that both engines are measured on the same data.
#pragma once

#include <string>
#include <vector>

namespace norvale::bench {

// The statements that make the two tables, with Products products of the kinds AC and MP and
// OtherProducts of another kind (read past by a run), each product of AC and MP with the rows
// of the initial grid; SQLite and PostgreSQL read them alike.
std::vector<std::string> RebuildTablesSQL(int Products, int OtherProducts);

// Makes the SQLite file Path with those tables (in WAL mode). CaptureTriggers adds AFTER
// triggers that write every changed key into a table "capture". Raises std::runtime_error.
void CreateRebuildDatabase(const std::string& Path, int Products, int OtherProducts,
                           bool CaptureTriggers = false);

}  // namespace norvale::bench
