// The database layer's cost: 10,000 executions of the rebuild's INSERT through TQuery against
// the same INSERTs through the bare engine API (prepared once, bound, stepped, reset), with
// the same settings (WAL, synchronous=NORMAL, autocommit, database files in memory). With
// NORVALE_TEST_PG set, the same comparison runs against that PostgreSQL server (bare libpq:
// PQexecPrepared per row).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/Statements.h"
#include "bench/BenchMain.h"
#include "db/db.h"
#include "testing/Database.h"

namespace norvale {
namespace {

// Rows per iteration; keys keep rising across iterations, so five iterations write keys 1 to
// 50,000.
constexpr int kRows = 10000;

// One text serves both SQLite and PostgreSQL.
const char kCreate[] =
    "CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER NOT NULL PRIMARY KEY, "
    "produto INTEGER, estado VARCHAR(2), icms CHAR(1), ipi CHAR(1), al_icms NUMERIC(5,2), "
    "ipi_incide_icms CHAR(1), red_ipi NUMERIC(5,2), red_icms NUMERIC(5,2), "
    "subst_icms NUMERIC(5,2), al_iss NUMERIC(5,2), al_ipi NUMERIC(5,2))";
const char* const kInsert = kInsertSQL;
// The bare statements bind seven values and write literal zeros into the other five columns;
// SQLite numbers placeholders ?N, libpq $N.
const char kBareSqlite[] =
    "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto, estado,icms,ipi,al_icms,"
    "ipi_incide_icms, red_ipi,red_icms,subst_icms,al_iss,al_ipi) values(?1, ?2,"
    "?3,?4,?5,?6,?7,0,0,0,0,0)";
const char kBarePg[] =
    "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto, estado,icms,ipi,al_icms,"
    "ipi_incide_icms, red_ipi,red_icms,subst_icms,al_iss,al_ipi) values($1, $2,"
    "$3,$4,$5,$6,$7,0,0,0,0,0)";
// Indexed by i % 3 while the product is i / 3, so each product gets SP, RJ and PR; i = 4 is
// product 1 in RJ.
const char* const kStates[] = {"SP", "RJ", "PR"};

// Any failed setup or row raises std::runtime_error carrying What.
void Check(bool Ok, const std::string& What) {
  if (!Ok) throw std::runtime_error(What);
}

// A folder holding an empty embedded database NORVALE.db with the table; removed at the end.
class TSqliteFolder {
 public:
  TSqliteFolder() {
    // In memory when the system offers it, so that disk noise does not swamp the comparison.
    const bool shm = std::filesystem::is_directory("/dev/shm");
    char tmpl[64];
    // mkdtemp replaces the trailing XXXXXX in place; 64 bytes holds the longest form under
    // /dev/shm.
    std::snprintf(tmpl, sizeof tmpl, "%s/norvale-dbbench.XXXXXX", shm ? "/dev/shm" : "/tmp");
    Check(mkdtemp(tmpl) != nullptr, "mkdtemp");
    // The trailing slash lets file names be appended directly.
    FDir = std::string(tmpl) + "/";
    sqlite3* db = nullptr;
    Check(sqlite3_open(File().c_str(), &db) == SQLITE_OK, "open");
    Check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) == SQLITE_OK, "create");
    sqlite3_close(db);
  }
  // Removes the database with its WAL side files.
  ~TSqliteFolder() { std::filesystem::remove_all(FDir); }
  const std::string& Dir() const { return FDir; }
  std::string File() const { return FDir + "NORVALE.db"; }

 private:
  std::string FDir;
};

void BM_InsertBareSqlite(benchmark::State& State) {
  TSqliteFolder folder;
  sqlite3* db = nullptr;
  // READWRITE without CREATE: the file must already exist, made by the folder's constructor.
  Check(sqlite3_open_v2(folder.File().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
        "open");
  // In WAL mode, synchronous=NORMAL does not sync the disk on each commit.
  Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                     nullptr) == SQLITE_OK,
        "pragma");
  sqlite3_stmt* st = nullptr;
  // Prepared once, outside the timed loop.
  Check(
      sqlite3_prepare_v3(db, kBareSqlite, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) == SQLITE_OK,
      "prepare");
  int key = 0;
  for (auto _ : State) {
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int64(st, 1, ++key);
      sqlite3_bind_int64(st, 2, i / 3);
      sqlite3_bind_text(st, 3, kStates[i % 3], -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, "T", -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 5, "I", -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 6, i % 3 == 1 ? 12 : 18);
      sqlite3_bind_text(st, 7, "F", -1, SQLITE_TRANSIENT);
      // Without BEGIN, each step commits on its own, like the query's autocommit.
      Check(sqlite3_step(st) == SQLITE_DONE, "step");
      // Needed before the next step; every binding is overwritten anyway.
      sqlite3_reset(st);
    }
  }
  State.SetItemsProcessed(State.iterations() * kRows);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// The rebuild's loop body: parameters by position, then ExecSQL.
void InsertThroughQuery(benchmark::State& State, const std::string& Database) {
  // The statement text is set once; each row only changes parameter values and runs ExecSQL.
  TQuery q;
  q.SetDatabaseName(Database);
  q.SetSQL(kInsert);
  int key = 0;
  for (auto _ : State) {
    for (int i = 0; i < kRows; ++i) {
      // Same values in the same order as the bare loop, so both write identical rows.
      q.Params()[0].SetAsInteger(++key);
      q.Params()[1].SetAsInteger(i / 3);
      q.Params()[2].SetAsString(kStates[i % 3]);
      q.Params()[3].SetAsString("T");
      q.Params()[4].SetAsString("I");
      q.Params()[5].SetAsFloat(i % 3 == 1 ? 12 : 18);
      q.Params()[6].SetAsString("F");
      q.ExecSQL();
    }
  }
  State.SetItemsProcessed(State.iterations() * kRows);
}

void BM_InsertTQuerySqlite(benchmark::State& State) {
  TSqliteFolder folder;
  TDatabase db;
  // db stays open through the loop; it and the folder are destroyed after InsertThroughQuery
  // returns.
  testing::OpenDatabase(db, folder.Dir(), "NORVALE", "BENCHLITE");
  InsertThroughQuery(State, "BENCHLITE");
}

// The server's table, recreated empty for each benchmark.
void ResetServerTable(PGconn* Conn) {
  // Silences the notice DROP IF EXISTS sends when the table is missing; these two results are not
  // checked.
  PQclear(PQexec(Conn, "SET client_min_messages TO warning"));
  PQclear(PQexec(Conn, "DROP TABLE IF EXISTS IMPOSTOS_PRODUTOS"));
  PGresult* r = PQexec(Conn, kCreate);
  Check(PQresultStatus(r) == PGRES_COMMAND_OK, PQerrorMessage(Conn));
  PQclear(r);
}

void BM_InsertBarePostgres(benchmark::State& State) {
  PGconn* conn = PQconnectdb(std::getenv("NORVALE_TEST_PG"));
  Check(PQstatus(conn) == CONNECTION_OK, "connect");
  ResetServerTable(conn);
  // PostgreSQL type OIDs: 23 is int4, 25 text, 701 float8.
  const Oid types[] = {23, 23, 25, 25, 25, 701, 25};
  PGresult* r = PQprepare(conn, "ins", kBarePg, 7, types);
  Check(PQresultStatus(r) == PGRES_COMMAND_OK, PQerrorMessage(conn));
  PQclear(r);
  int key = 0;
  for (auto _ : State) {
    for (int i = 0; i < kRows; ++i) {
      // Parameters travel as text, so numbers are formatted for each row inside the timing.
      std::string k = std::to_string(++key), p = std::to_string(i / 3);
      char f[40];
      // %.17g keeps any double exact; 12.0 prints as "12".
      std::snprintf(f, sizeof f, "%.17g", i % 3 == 1 ? 12.0 : 18.0);
      const char* values[] = {k.c_str(), p.c_str(), kStates[i % 3], "T", "I", f, "F"};
      // Null lengths and formats mean text parameters; the final 0 asks for a text result.
      r = PQexecPrepared(conn, "ins", 7, values, nullptr, nullptr, 0);
      Check(PQresultStatus(r) == PGRES_COMMAND_OK, PQerrorMessage(conn));
      PQclear(r);
    }
  }
  State.SetItemsProcessed(State.iterations() * kRows);
  PQfinish(conn);
}

void BM_InsertTQueryPostgres(benchmark::State& State) {
  // This connection only resets the table and is closed before the query makes its own.
  PGconn* conn = PQconnectdb(std::getenv("NORVALE_TEST_PG"));
  Check(PQstatus(conn) == CONNECTION_OK, "connect");
  ResetServerTable(conn);
  PQfinish(conn);
  TSqliteFolder folder;  // only for its aliases.ini
  // The alias NORVALE points to the server through the same connection string as the bare
  // benchmark.
  std::ofstream(folder.Dir() + "aliases.ini")
      << "[NORVALE]\nengine=postgresql\nconninfo=" << std::getenv("NORVALE_TEST_PG") << "\n";
  TDatabase db;
  testing::OpenDatabase(db, folder.Dir(), "NORVALE", "BENCHPG");
  InsertThroughQuery(State, "BENCHPG");
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  using namespace norvale;
  // A fixed iteration count adds "/iterations:5" to the name, which is the form the ratios below
  // look up.
  benchmark::RegisterBenchmark("InsertBareSqlite", BM_InsertBareSqlite)
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("InsertTQuerySqlite", BM_InsertTQuerySqlite)
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  std::vector<bench::TRatio> ratios = {{"TQuery INSERT vs bare sqlite3",
                                        "InsertTQuerySqlite/iterations:5",
                                        "InsertBareSqlite/iterations:5", 1.2}};
  const char* pg = std::getenv("NORVALE_TEST_PG");
  // An empty value counts as unset.
  if (pg != nullptr && *pg != '\0') {
    benchmark::RegisterBenchmark("InsertBarePostgres", BM_InsertBarePostgres)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("InsertTQueryPostgres", BM_InsertTQueryPostgres)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    // Added only together with the PostgreSQL benchmarks it compares.
    ratios.push_back({"TQuery INSERT vs bare libpq over loopback",
                      "InsertTQueryPostgres/iterations:2", "InsertBarePostgres/iterations:2", 1.2});
  }
  return bench::RunWithRatios(argc, argv, ratios);
}
