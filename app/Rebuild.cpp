// The rebuild run of IMPOSTOS_PRODUTOS.

#include "app/Rebuild.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "app/RebuildCapture.h"
#include "platform/Exception.h"

namespace norvale {

namespace {

// The name of the run's lock on its database.
constexpr char kRunLockName[] = "norvale-rebuild";

}  // namespace

TRunLock::TRunLock(TDatabase& Database) : FDatabase(Database) {
  if (!FDatabase.TryLock(kRunLockName)) throw Exception(kAnotherRunMessage);
}

TRunLock::~TRunLock() { FDatabase.Unlock(kRunLockName); }

TRebuildRun::TRebuildRun(TDatabase& Database, TRebuildHooks Hooks, TRebuildCapture* Capture,
                         TGroupLimits Limits)
    : FDatabase(Database), FHooks(std::move(Hooks)), FCapture(Capture), FLimits(Limits) {}

void TRebuildRun::Execute() {
  // The log's promise (every group whose COMMIT returned has its records in the log) rests on
  // commits that a power cut cannot take back.
  FDatabase.MakeCommitsDurable();
  for (TQuery* query : {&Q1, &Q2, &Q3, &FSavepoint, &FRelease, &FRollbackTo}) {
    query->SetDatabaseName(kRebuildDatabase);
  }

  // New keys continue above the highest one present when the run starts; an empty table has
  // a null maximum, which reads 0.
  Q1.SetSQL(kHighestKeySQL);
  Q1.Open();
  int32_t key = Q1.Eof() ? 0 : Q1.Fields(0)->AsInteger();
  Q1.Close();

  // Texts are set once; the loop below only changes parameter values.
  Q1.SetSQL(kProductsSQL);
  Q2.SetSQL(kDeleteSQL);
  Q3.SetSQL(kInsertSQL);
  FSavepoint.SetSQL(kSavepointSQL);
  FRelease.SetSQL(kReleaseSQL);
  FRollbackTo.SetSQL(kRollbackToSQL);

  Q1.Open();
  while (!Q1.Eof()) RunGroup(key);
}

void TRebuildRun::RunGroup(int32_t& Key) {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point start = TClock::now();
  // The group's first product is shown before its transaction begins: the window's events run
  // while the run holds no lock, and another program may commit then.
  auto show = [&] {
    if (FHooks.ShowProduct) FHooks.ShowProduct(Q1.Fields(1)->AsString());
  };
  show();
  // The group's statements are one transaction, each product's behind a savepoint: a kill or an
  // error leaves a product as it was or wholly rebuilt, and its records in the log only when
  // its group committed (or, when the COMMIT's answer was lost, for a recovery to decide).
  TTransaction transaction(FDatabase);
  TRebuildCapture::TGroup captured(FCapture);
  int32_t key = Key;
  size_t done = 0;         // products whose statements were all sent, each product's tag its index
  bool open = false;       // the product at index done has its savepoint
  bool resolving = false;  // the group's statements all ran
  auto full = [&] {
    if (done >= static_cast<size_t>(FLimits.Products)) return true;
    return FLimits.Milliseconds > 0 &&
           TClock::now() - start >= std::chrono::milliseconds(FLimits.Milliseconds);
  };
  try {
    do {
      if (done > 0) show();
      const int32_t product = Q1.Fields(0)->AsInteger();
      const int64_t tag = static_cast<int64_t>(done);
      captured.ProductStarts();
      FSavepoint.ExecSQLDeferred(tag);
      open = true;
      RebuildProduct(product, key, tag);
      FRelease.ExecSQLDeferred(tag);
      open = false;
      captured.ProductEnds();
      ++done;
      Q1.Next();
    } while (!Q1.Eof() && !full());
    // Every statement of the group answered, before its records are written ahead.
    FDatabase.Synchronize();
    resolving = true;
    captured.Resolve();
  } catch (...) {
    // Records that the key queries' rows could not tell: every product of the group ran and
    // gave its savepoint back, so the group goes back whole with its transaction.
    if (resolving) throw;
    // The failure that counts is the first in the order the statements ran: a statement sent
    // earlier may have failed without its answer being read yet.
    std::exception_ptr error = std::current_exception();
    size_t failed = done;
    bool savepoint = open;
    try {
      try {
        std::rethrow_exception(error);
      } catch (const TDeferredError& e) {
        failed = static_cast<size_t>(e.Tag());
        savepoint = true;  // the failed product never got to give its savepoint back
      } catch (...) {
        FDatabase.Synchronize();
      }
    } catch (const TDeferredError& e) {
      error = std::current_exception();
      failed = static_cast<size_t>(e.Tag());
      savepoint = true;
    } catch (...) {
      failed = 0;  // the connection failed: nothing of the group can be kept
    }
    // The products before the failed one commit, as they would have one by one; the failed
    // product and those after it go back to its savepoint, their records withdrawn.
    if (failed > 0) {
      try {
        if (savepoint) {
          FRollbackTo.ExecSQL();
          FRelease.ExecSQL();
        }
        captured.Withdraw(failed);
        captured.BeforeCommit(transaction);
        transaction.Commit();
        captured.Committed();
      } catch (...) {
        // The group goes back whole with its transaction (or, when the COMMIT lost its answer,
        // to a recovery); the product's own error is the one to report.
      }
    }
    std::rethrow_exception(error);
  }
  captured.BeforeCommit(transaction);
  transaction.Commit();
  captured.Committed();
  Key = key;
}

void TRebuildRun::RebuildProduct(int32_t Product, int32_t& Key, int64_t Tag) {
  Q2.Params()[0].SetAsInteger(Product);
  if (FCapture) FCapture->LogQuery(Q2);
  Q2.ExecSQLDeferred(Tag);

  const int rows = FHooks.RowCount();
  for (int r = 1; r < rows; ++r) {
    const std::string rate = FHooks.Cell(1, r);
    if (rate.empty()) continue;
    if (Key == std::numeric_limits<int32_t>::max()) {
      throw Exception(
          "N\xE3o h\xE1 mais chaves para IMPOSTOS_PRODUTOS: a pr\xF3xima passaria de 2147483647");
    }
    ++Key;
    TParams& p = Q3.Params();
    p[0].SetAsInteger(Key);
    p[1].SetAsInteger(Product);
    p[2].SetAsString(FHooks.Cell(0, r));
    p[3].SetAsString("T");
    p[4].SetAsString("I");
    // Only finite numbers are rates: NaN or infinity would reach the table as NULL or as
    // something no NUMERIC column holds.
    const std::optional<double> value = FHooks.ParseRate(rate);
    if (!value || !std::isfinite(*value)) {
      throw Exception("'" + rate + "' is not a valid floating point value");
    }
    p[5].SetAsFloat(*value);
    p[6].SetAsString("F");
    if (FCapture) FCapture->LogQuery(Q3);
    Q3.ExecSQLDeferred(Tag);
  }
}

TRebuildHooks InitialGridHooks(std::function<void(const std::string&)> ShowProduct) {
  TRebuildHooks hooks;
  hooks.ShowProduct = std::move(ShowProduct);
  hooks.RowCount = [] { return static_cast<int>(std::size(kInitialGrid)); };
  hooks.Cell = [](int Col, int Row) { return std::string(kInitialGrid[Row][Col]); };
  hooks.ParseRate = [](const std::string& Text) -> std::optional<double> {
    double value = 0;
    auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (error != std::errc() || end != Text.data() + Text.size()) return std::nullopt;
    return value;
  };
  return hooks;
}

std::string ErrorDisplayText(const std::string& Message) {
  if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.') return Message + ".";
  return Message;
}

}  // namespace norvale
