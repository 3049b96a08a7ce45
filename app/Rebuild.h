// The rebuild run of the tax table IMPOSTOS_PRODUTOS, free of any window: for every product of
// kind AC or MP it deletes the product's tax rows and inserts one row per grid line that has a
// rate, handing each statement to the change logger before it runs. The window and the
// benchmark drive it through a few hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Statements.h"
#include "db/db.h"

namespace norvale {

// What a run says when another one, of this process or another, is going on on its database.
inline constexpr char kAnotherRunMessage[] =
    "J\xE1 h\xE1 uma execu\xE7\xE3o em andamento neste banco de dados; aguarde o t\xE9rmino dela e "
    "tente novamente.";
// One run at a time per database, whatever process or machine runs it: a run draws its keys
// above the highest one it reads, and a recovery tells from the rows what committed. Held from
// before the recovery that precedes a run to the run's flush. Not thread-safe.
class TRunLock {
 public:
  // Takes the lock of Database's run; raises kAnotherRunMessage when another holds it.
  explicit TRunLock(TDatabase& Database);
  ~TRunLock();
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

 private:
  TDatabase& FDatabase;
};

// What the run asks of its driver. Grid rows count from 0, the header row; a data row's
// column 0 is the state code and column 1 the rate text.
struct TRebuildHooks {
  // Shows the code of the product about to be processed and lets pending window events run;
  // called once per product. May be empty.
  std::function<void(const std::string& ProductCode)> ShowProduct;
  // The grid's row count, header row included; read once per product.
  std::function<int()> RowCount;
  // The text of cell (Col, Row).
  std::function<std::string(int Col, int Row)> Cell;
  // The rate text converted with the user's decimal separator; nothing when it is no number.
  std::function<std::optional<double>(const std::string& Text)> ParseRate;
};

// The grid the window starts with: the header row, three states with their rates, and an
// empty row.
inline constexpr const char* kInitialGrid[5][2] = {
    {"UF", "%"}, {"SP", "18"}, {"RJ", "12"}, {"PR", "18"}, {"", ""}};

// The hooks of a run without a window, over the initial grid, with rates read with "." as the
// decimal separator; ShowProduct may be empty.
TRebuildHooks InitialGridHooks(std::function<void(const std::string&)> ShowProduct = {});

class TRebuildCapture;

// How many products one transaction holds. A group commits after kGroupProducts products, or
// once kGroupMilliseconds have passed since it began, whichever comes first: each COMMIT costs
// forced writes (the journal's, and the database's own), about 2 ms each on a disk, which a
// quarter of a second of work makes small; a kill or a power cut takes back at most that much
// work (recovery drops the open group's records as it drops an uncommitted product's), and
// other sessions wait on the group's rows at most that long. The product bound keeps a group's
// journal block (about 300 KB) and its savepoints few on a fast machine.
inline constexpr int kGroupProducts = 1000;
inline constexpr int kGroupMilliseconds = 250;

struct TGroupLimits {
  int Products = kGroupProducts;
  int Milliseconds = kGroupMilliseconds;  // 0: no limit in time
};

// One run. The constructor makes the run's queries; the destructor frees them, so whoever
// drives the run decides what happens between Execute's end (or failure) and that. Not
// thread-safe: one thread drives a run.
class TRebuildRun {
 public:
  // The run's statements go through Database (opened under kRebuildDatabase); Capture, when
  // given, hands them to the change logger. Limits bound the groups of products that commit
  // together.
  TRebuildRun(TDatabase& Database, TRebuildHooks Hooks, TRebuildCapture* Capture = nullptr,
              TGroupLimits Limits = {});
  TRebuildRun(const TRebuildRun&) = delete;
  TRebuildRun& operator=(const TRebuildRun&) = delete;

  // Reads the highest key, then rebuilds every product's rows, in groups of products that
  // commit together (see TGroupLimits), each product behind a savepoint of its own: its DELETE
  // and INSERTs take effect together or not at all. Statements that need no answer are sent
  // without waiting for one (TQuery::ExecSQLDeferred), so a product costs one round trip to a
  // server, its key query. Every COMMIT that returns is on the disk (MakeCommitsDurable).
  // Raises the database's and the logger's errors, "'<text>' is not a valid floating point
  // value" for a rate that is not a finite number, and an error before a key would pass
  // 2147483647, with the text the failing statement gives however late its answer came: the
  // product that failed and the products after it in its group are rolled back to its savepoint
  // (and their records withdrawn), the products before it commit. When the COMMIT itself fails,
  // the group may have committed all the same: its records stay in the logger's journal, which
  // the logger leaves to a recovery.
  void Execute();

 private:
  // Rebuilds products from Q1's current one until the group is full or the products end, and
  // commits them; Key is the highest key used so far.
  void RunGroup(int32_t& Key);
  void RebuildProduct(int32_t Product, int32_t& Key, int64_t Tag);

  TDatabase& FDatabase;
  TRebuildHooks FHooks;
  TRebuildCapture* FCapture;
  TGroupLimits FLimits;
  TQuery Q1;  // reads: the highest key, then the products
  TQuery Q2;  // deletes a product's rows
  TQuery Q3;  // inserts one row
  // A product's savepoint: made, given back once the product is done, rolled back to when it
  // failed.
  TQuery FSavepoint;
  TQuery FRelease;
  TQuery FRollbackTo;
};

// The text an error is shown with: a full stop is appended when the last character sorts
// after it, so "...value" becomes "...value." but "...(42)" stays as it is.
std::string ErrorDisplayText(const std::string& Message);

}  // namespace norvale
