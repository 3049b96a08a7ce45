// The rebuild run of IMPOSTOS_PRODUTOS.

#include "app/Rebuild.h"

#include <charconv>
#include <cmath>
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

TRebuildRun::TRebuildRun(TDatabase& Database, TRebuildHooks Hooks, TRebuildCapture* Capture)
    : FDatabase(Database), FHooks(std::move(Hooks)), FCapture(Capture) {}

void TRebuildRun::Execute() {
  Q1.SetDatabaseName(kRebuildDatabase);
  Q2.SetDatabaseName(kRebuildDatabase);
  Q3.SetDatabaseName(kRebuildDatabase);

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

  Q1.Open();
  while (!Q1.Eof()) {
    if (FHooks.ShowProduct) FHooks.ShowProduct(Q1.Fields(1)->AsString());
    const int32_t product = Q1.Fields(0)->AsInteger();
    // A product's statements are one transaction: a kill or an error leaves the product as it
    // was or wholly rebuilt, and its records in the log only when it committed (or, when the
    // COMMIT's answer was lost, for a recovery to decide).
    TTransaction transaction(FDatabase);
    TRebuildCapture::TProduct captured(FCapture);
    int32_t next = key;
    RebuildProduct(product, next);
    captured.BeforeCommit(transaction);
    transaction.Commit();
    captured.Committed();
    key = next;
    Q1.Next();
  }
}

void TRebuildRun::RebuildProduct(int32_t Product, int32_t& Key) {
  Q2.Params()[0].SetAsInteger(Product);
  if (FCapture) FCapture->LogQuery(Q2);
  Q2.ExecSQL();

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
    Q3.ExecSQL();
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
