// Speed of TScanner::Scan with the change logger's configuration against sqlite3_complete,
// SQLite's own statement scanner, over the same multi-statement SQL text in one run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "app/Statements.h"
#include "bench/BenchMain.h"
#include "changelog/StatementScanner.h"
#include "scanner/Scanner.h"

namespace {

// Statements like those of a rebuild run, with comments, strings and signed numbers.
std::string RebuildSql() {
  // The state is picked by (product + s) % 4, so each product's three INSERTs name three different
  // states; product 1, for example, gets RJ, PR and MG for s = 0, 1 and 2.
  static const char* const kStates[] = {"SP", "RJ", "PR", "MG"};
  std::string sql;
  char line[512];
  // The size is tested only before each product's block, so the text always ends with a whole
  // SELECT and can pass 32 KB by up to one block.
  for (int product = 1; sql.size() < 32 * 1024; ++product) {
    // snprintf never writes past the 512-byte buffer, so a longer line would be cut short rather
    // than overrun it.
    std::snprintf(line, sizeof line,
                  "/* product %d */\nDELETE FROM IMPOSTOS_PRODUTOS WHERE produto=%d;\n", product,
                  product);
    sql += line;
    for (int s = 0; s < 3; ++s) {
      // Each row gives the scanner a doubled quote inside a string, a negative number and a
      // trailing -- comment. For product 1 and s = 2 the row reads (1005, 1, 'MG', 18.00, -2, ...)
      // and ends with -- row 2.
      std::snprintf(line, sizeof line,
                    "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto, estado, icms, "
                    "reducao, tipo, observacao) VALUES (%d, %d, '%s', %d.00, -%d, 'AC', "
                    "'rebuilt ''automatically'' by the run'); -- row %d\n",
                    1000 + product * 3 + s, product, kStates[(product + s) % 4], 12 + s * 3, s, s);
      sql += line;
    }
    std::snprintf(line, sizeof line,
                  "SELECT p.codigo, p.tipo FROM produtos p WHERE p.tipo IN ('AC', 'MP') AND "
                  "p.codigo >= %d ORDER BY p.codigo;\n",
                  product);
    sql += line;
  }
  return sql;
}

// The function-local static builds the text once, on first use, so every benchmark and the ratio
// printer see the same bytes, and building it stays outside any timed loop.
const std::string& Text() {
  static const std::string text = RebuildSql();
  return text;
}

// One scanner is reused across iterations, and each Scan replaces the previous pass's tokens; the
// tokens counter therefore reports the count of the last pass only.
void BM_Scan(benchmark::State& State) {
  auto statementScanner = norvale::MakeStatementScanner();
  norvale::TScanner& scanner = *statementScanner;
  const std::string& text = Text();
  for (auto _ : State) {
    scanner.Scan(text);
    // DoNotOptimize on the token count keeps the compiler from treating Scan as having no used
    // result and dropping it.
    benchmark::DoNotOptimize(scanner.TokenCount());
  }
  // Declaring the bytes per run lets the library report a throughput beside the time.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * text.size()));
  State.counters["tokens"] = scanner.TokenCount();
}
BENCHMARK(BM_Scan)->Repetitions(5);

// One statement as the change logger scans it, over and over with the same scanner: the
// per-scan costs (forgetting the last tokens, the keyword table check) weigh here.
const std::string kStatement = std::string(norvale::kInsertSQL) + "\r\n";

// This follows the same pattern as BM_Scan but uses the short kStatement, with its trailing \r\n,
// so fixed per-call work outweighs per-byte work.
void BM_ScanStatement(benchmark::State& State) {
  auto statementScanner = norvale::MakeStatementScanner();
  norvale::TScanner& scanner = *statementScanner;
  for (auto _ : State) {
    scanner.Scan(kStatement);
    benchmark::DoNotOptimize(scanner.TokenCount());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * kStatement.size()));
  State.counters["tokens"] = scanner.TokenCount();
}
BENCHMARK(BM_ScanStatement)->Repetitions(5);

void BM_SqliteComplete(benchmark::State& State) {
  const std::string& text = Text();
  // sqlite3_complete reads the NUL-terminated c_str of the same text and returns only whether it
  // ends in a complete statement.
  for (auto _ : State) benchmark::DoNotOptimize(sqlite3_complete(text.c_str()));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * text.size()));
}
BENCHMARK(BM_SqliteComplete)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  using norvale::bench::TBenchReporter;
  // There is a single ratio entry, pairing BM_Scan with BM_SqliteComplete. The callback derives
  // rates from the reporter's nanoseconds per iteration.
  return norvale::bench::RunWithRatios(
      argc, argv, {{"scan time vs sqlite3_complete", "BM_Scan", "BM_SqliteComplete", 1.1}},
      [](const TBenchReporter& Times) {
        const double bytes = static_cast<double>(Text().size());
        const double scan = Times.NsPerIteration("BM_Scan");
        const double complete = Times.NsPerIteration("BM_SqliteComplete");
        // A time that is not positive means that benchmark did not run, so no rates are printed.
        if (scan <= 0 || complete <= 0) return;  // filtered out
        std::printf("text: %.0f KB of SQL\n", bytes / 1024);
        // Bytes per nanosecond times 1e3 gives decimal MB/s. For example, 32,768 bytes in 10,000
        // ns is about 3.28 bytes/ns, or about 3,277 MB/s.
        std::printf("TScanner::Scan    %8.1f MB/s\n", bytes / scan * 1e3);
        std::printf("sqlite3_complete  %8.1f MB/s\n", bytes / complete * 1e3);
        // This line depends only on BM_ScanStatement having run, apart from the two rates above.
        if (double statement = Times.NsPerIteration("BM_ScanStatement"); statement > 0) {
          std::printf("one %zu-byte statement: %.0f ns per scan\n", kStatement.size(), statement);
        }
      });
}
