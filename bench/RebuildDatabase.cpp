// The rebuild benchmarks' database.
#include "bench/RebuildDatabase.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/Statements.h"

namespace norvale::bench {

// Only builds text; the caller joins and runs the statements.
std::vector<std::string> RebuildTablesSQL(int Products, int OtherProducts) {
  // The CTE numbers products 1 to Products + OtherProducts. With OtherProducts = 2, products 5 and
  // 11 are PA, while 17 is past 12 and falls to the parity rule: even numbers are AC, odd MP.
  // Every AC and MP product gets three rows, SP, RJ and PR, and ROW_NUMBER over (produto, uf.n)
  // gives them consecutive keys, so the first such product holds keys 1 to 3.
  return {
      kProdutosTableSQL, kImpostosProdutosTableSQL,
      "CREATE INDEX impostos_produtos_produto ON IMPOSTOS_PRODUTOS (produto)",
      // Every sixth of the first 6 * OtherProducts products is of another kind.
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(Products + OtherProducts) +
          ") INSERT INTO produtos SELECT i, 'P' || i, CASE WHEN i % 6 = 5 AND i <= " +
          std::to_string(6 * OtherProducts) +
          " THEN 'PA' WHEN i % 2 = 0 THEN 'AC' ELSE 'MP' END "
          "FROM n",
      "INSERT INTO IMPOSTOS_PRODUTOS SELECT ROW_NUMBER() OVER (ORDER BY produto, uf.n), produto, "
      "uf.e, 'T', 'I', uf.r, 'F', 0, 0, 0, 0, 0 FROM produtos, (SELECT 1 AS n, 'SP' AS e, 18 AS "
      "r UNION ALL SELECT 2, 'RJ', 12 UNION ALL SELECT 3, 'PR', 18) AS uf WHERE tipo_prod IN "
      "('AC','MP')"};
}

void CreateRebuildDatabase(const std::string& Path, int Products, int OtherProducts,
                           bool CaptureTriggers) {
  sqlite3* db = nullptr;
  // sqlite3_open leaves the handle null only when it cannot allocate it; otherwise the handle
  // carries the message and still has to be closed.
  if (sqlite3_open(Path.c_str(), &db) != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("open " + Path + ": " + message);
  }
  // Everything runs as one sqlite3_exec string; the journal mode is set before BEGIN because
  // SQLite cannot switch to WAL inside a transaction.
  std::string sql = "PRAGMA journal_mode=WAL;BEGIN;";
  for (const std::string& statement : RebuildTablesSQL(Products, OtherProducts)) {
    sql += statement + ";";
  }
  // The triggers are made after the inserts, so the capture table starts empty.
  if (CaptureTriggers) {
    sql +=
        "CREATE TABLE capture (imposto_produto INTEGER, op VARCHAR(1));"
        "CREATE TRIGGER capture_insert AFTER INSERT ON IMPOSTOS_PRODUTOS BEGIN "
        "INSERT INTO capture VALUES (new.imposto_produto, 'i'); END;"
        "CREATE TRIGGER capture_delete AFTER DELETE ON IMPOSTOS_PRODUTOS BEGIN "
        "INSERT INTO capture VALUES (old.imposto_produto, 'd'); END;";
  }
  sql += "COMMIT;";
  char* error = nullptr;
  // The message is allocated by SQLite and has to be released with sqlite3_free.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "failed";
    sqlite3_free(error);
    sqlite3_close(db);
    throw std::runtime_error("create " + Path + ": " + message);
  }
  sqlite3_close(db);  // the last connection: the WAL is checkpointed into the file
}

}  // namespace norvale::bench
