// The rebuild run of IMPOSTOS_PRODUTOS and the two services it lends the change logger.

#include "app/Rebuild.h"

#include <utility>

#include "platform/Exception.h"

namespace norvale {

TRebuildRun::TRebuildRun(TRebuildHooks Hooks) : FHooks(std::move(Hooks)) {}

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

    Q2.Params()[0].SetAsInteger(product);
    if (FHooks.LogQuery) FHooks.LogQuery(Q2);
    Q2.ExecSQL();

    const int rows = FHooks.RowCount();
    for (int r = 1; r < rows; ++r) {
      const std::string rate = FHooks.Cell(1, r);
      if (rate.empty()) continue;
      ++key;
      TParams& p = Q3.Params();
      p[0].SetAsInteger(key);
      p[1].SetAsInteger(product);
      p[2].SetAsString(FHooks.Cell(0, r));
      p[3].SetAsString("T");
      p[4].SetAsString("I");
      const std::optional<double> value = FHooks.ParseRate(rate);
      if (!value) throw Exception("'" + rate + "' is not a valid floating point value");
      p[5].SetAsFloat(*value);
      p[6].SetAsString("F");
      if (FHooks.LogQuery) FHooks.LogQuery(Q3);
      Q3.ExecSQL();
    }
    if (FHooks.ProductDone) FHooks.ProductDone();
    Q1.Next();
  }
}

void GetRebuildKeyFields(const std::string& TableName, std::vector<std::string>& Keys) {
  if (TableName == "IMPOSTOS_PRODUTOS") {
    Keys.push_back("IMPOSTO_PRODUTO");
  } else {
    Keys.push_back(TableName.substr(0, TableName.empty() ? 0 : TableName.size() - 1));
  }
}

std::unique_ptr<TQuery> CreateRebuildQuery(const std::string& DatabaseName, const std::string& SQL,
                                           const TParams& Params) {
  auto query = std::make_unique<TQuery>();
  query->SetDatabaseName(DatabaseName);
  query->SetSQL(SQL);
  query->Params().AssignValues(Params);
  return query;
}

std::string ErrorDisplayText(const std::string& Message) {
  if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.') return Message + ".";
  return Message;
}

}  // namespace norvale
