// The main window on Qt's offscreen platform against a scratch database, once on SQLite and
// once on the PostgreSQL test cluster (NORVALE_TEST_PG): the grid, its Enter handling, and
// whole runs checked in the tax table and byte for byte in the log file.

#include "app/TForm2.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Rebuild.h"
#include "app/RunDriver.h"
#include "app/Statements.h"
#include "changelog/Module.h"
#include "testing/Database.h"
#include "testing/RunLog.h"
#include "testing/TestCluster.h"

using namespace norvale;
using testing::Records;
using testing::WholeRunLog;
using testing::WithoutTimes;

namespace {

struct TBoxSeen {
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  bool Shown = false;
};

// Runs action; the first modal message box it opens is recorded and accepted.
TBoxSeen AcceptMessageBox(const std::function<void()>& Action) {
  TBoxSeen seen;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      poll.stop();
      seen = {box->text(), box->icon(), true};
      box->button(QMessageBox::Ok)->click();
    }
  });
  poll.start();
  Action();
  poll.stop();
  return seen;
}

std::string ReadFile(const QString& Path) {
  QFile f(Path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

}  // namespace

class TForm2Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase_data();
  void init();
  void cleanup();

  void InitialGrid();
  void EnterMovesFromRateToNextState();
  void FullRunRebuildsAndLogs();
  void NoProductOfTheKinds();
  void EmptyRatesAndLocaleSeparator();
  void BadRateThenSuccessfulRun();
  void RatesMustBeFiniteNumbers();
  void KeysStopBeforeTheyWouldOverflow();
  void FailingDeleteLeavesNoRecordOfItsProduct();
  void FailingInsertLeavesNoRecordOfItsProduct();
  void CloseAfterFailedRunWritesQueuedRecords();
  void CloseSaysUnwrittenRecordsWaitForTheNextStart();
  void TabMovesBetweenGridAndButton();
  void StartsWithTheFocusShownOnTheButton();
  void DatabaseErrorsNameTheFile();
  void ErrorTextFullStop_data();
  void ErrorTextFullStop();

 private:
  void Exec(const std::string& Sql);
  std::vector<std::string> TaxRows();
  QString LogFile() const;
  std::string LogText() const { return WithoutTimes(ReadFile(LogFile())); }
  void Seed(const std::string& Products, const std::string& TaxRows);
  void ClickRun(TBoxSeen& Seen);
  // Makes the engine refuse to delete the tax rows of product 2, as a lock or a rule would.
  void BlockDeletesOfProduct2();
  void UnblockDeletes();
  bool Postgres() const { return !FSchema.empty(); }

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TChangeLogModule> FModule;
  std::unique_ptr<TDatabase> FSetup;
  std::unique_ptr<TForm2> FForm;
  std::string FSchema;
};

void TForm2Test::initTestCase_data() {
  QTest::addColumn<QString>("engine");
  QTest::newRow("sqlite") << "sqlite";
  QTest::newRow("postgresql") << "postgresql";
}

void TForm2Test::init() {
  QFETCH_GLOBAL(QString, engine);
  FDir = std::make_unique<QTemporaryDir>();
  QVERIFY(FDir->isValid());
  const std::string root = FDir->path().toStdString() + "/";

  if (engine == "postgresql") {
    const std::optional<std::string> pg = testing::TestCluster();
    if (!pg) {
      if (testing::UnderCi()) QFAIL("NORVALE_TEST_PG is not set under CI");
      QSKIP("NORVALE_TEST_PG is not set: no PostgreSQL test cluster");
    }
    // A schema of its own keeps this program's tables apart from other tests on the cluster.
    FSchema = "app_test_" + std::to_string(::getpid());
    QFile ini(FDir->filePath("aliases.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(("[NORVALE]\nengine=postgresql\nconninfo=" + *pg +
               " options='-c search_path=" + FSchema + "'\n")
                  .c_str());
    ini.close();
  } else {
    QFile db(FDir->filePath("NORVALE.db"));
    QVERIFY(db.open(QIODevice::WriteOnly));  // an empty file is an empty SQLite database
    db.close();
  }

  FModule = std::make_unique<TChangeLogModule>(root + "logs/");
  FSetup = testing::OpenDatabase(root, "NORVALE", "SETUP");
  if (!FSchema.empty()) {
    Exec("DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
    Exec("CREATE SCHEMA " + FSchema);
  }
  Exec(kProdutosTableSQL);
  Exec(kImpostosProdutosTableSQL);

  FForm = std::make_unique<TForm2>();
  FForm->Database1.SetAliasDirectory(root);
  FForm->show();
  QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
}

void TForm2Test::cleanup() {
  FForm.reset();
  if (FSetup && !FSchema.empty()) {
    try {
      Exec("DROP SCHEMA IF EXISTS " + FSchema + " CASCADE");
    } catch (const std::exception&) {
    }
  }
  FSetup.reset();
  FModule.reset();
  FDir.reset();
  FSchema.clear();
  QLocale::setDefault(QLocale::c());
}

void TForm2Test::Exec(const std::string& Sql) { testing::ExecSQL("SETUP", Sql); }

// products: "produto,cod,kind;..."; taxRows: "key,produto,estado,rate;...".
void TForm2Test::Seed(const std::string& Products, const std::string& TaxRows) {
  auto each = [](const std::string& List, auto Fn) {
    size_t start = 0;
    while (start < List.size()) {
      size_t end = List.find(';', start);
      if (end == std::string::npos) end = List.size();
      std::vector<std::string> f;
      std::string item = List.substr(start, end - start);
      size_t p = 0;
      while (true) {
        size_t c = item.find(',', p);
        f.push_back(item.substr(p, c == std::string::npos ? std::string::npos : c - p));
        if (c == std::string::npos) break;
        p = c + 1;
      }
      Fn(f);
      start = end + 1;
    }
  };
  each(Products, [&](const std::vector<std::string>& F) {
    Exec("INSERT INTO produtos VALUES (" + F[0] + ", '" + F[1] + "', '" + F[2] + "')");
  });
  each(TaxRows, [&](const std::vector<std::string>& F) {
    Exec("INSERT INTO IMPOSTOS_PRODUTOS VALUES (" + F[0] + ", " + F[1] + ", '" + F[2] +
         "', 'T', 'I', " + F[3] + ", 'F', 0, 0, 0, 0, 0)");
  });
}

// Every tax row as "key|produto|estado|icms|ipi|al_icms|ipi_incide_icms|red_ipi..al_ipi".
std::vector<std::string> TForm2Test::TaxRows() {
  TQuery q;
  q.SetDatabaseName("SETUP");
  q.SetSQL(
      "SELECT imposto_produto, produto, estado, icms, ipi, al_icms, ipi_incide_icms, "
      "red_ipi + red_icms + subst_icms + al_iss + al_ipi FROM IMPOSTOS_PRODUTOS "
      "ORDER BY imposto_produto");
  q.Open();
  std::vector<std::string> rows;
  while (!q.Eof()) {
    rows.push_back(
        q.Fields(0)->AsString() + "|" + q.Fields(1)->AsString() + "|" + q.Fields(2)->AsString() +
        "|" + q.Fields(3)->AsString() + "|" + q.Fields(4)->AsString() + "|" +
        QString::number(q.Fields(5)->AsFloat()).toStdString() + "|" + q.Fields(6)->AsString() +
        "|" + QString::number(q.Fields(7)->AsFloat()).toStdString());
    q.Next();
  }
  return rows;
}

// The one log file of the run; empty when the change log wrote nothing.
QString TForm2Test::LogFile() const {
  QDir logs(FDir->filePath("logs"));
  // Day folders only: the journal's folder sits beside them.
  const QStringList days =
      logs.entryList({"[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]"}, QDir::Dirs, QDir::Name);
  if (days.isEmpty()) return {};
  return logs.filePath(days.last() + "/NORVALE.IMPOSTOS_PRODUTOS.log");
}

void TForm2Test::BlockDeletesOfProduct2() {
  if (Postgres()) {
    Exec(
        "CREATE FUNCTION block_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
        "OLD.produto = 2 THEN RAISE EXCEPTION 'blocked'; END IF; RETURN OLD; END $$");
    Exec(
        "CREATE TRIGGER no_delete BEFORE DELETE ON IMPOSTOS_PRODUTOS FOR EACH ROW EXECUTE "
        "FUNCTION block_delete()");
  } else {
    Exec(
        "CREATE TRIGGER no_delete BEFORE DELETE ON IMPOSTOS_PRODUTOS WHEN old.produto = 2 BEGIN "
        "SELECT RAISE(ABORT, 'blocked'); END");
  }
}

void TForm2Test::UnblockDeletes() {
  Exec("DROP TRIGGER no_delete" + std::string(Postgres() ? " ON IMPOSTOS_PRODUTOS" : ""));
}

void TForm2Test::ClickRun(TBoxSeen& Seen) {
  Seen = AcceptMessageBox([&] { QTest::mouseClick(FForm->BitBtn1, Qt::LeftButton); });
}

void TForm2Test::InitialGrid() {
  TForm2& f = *FForm;
  QCOMPARE(f.windowTitle(), QString("Form2"));
  QCOMPARE(f.BitBtn1->text(), QString("&Executar"));
  QVERIFY(!f.BitBtn1->icon().isNull());
  QVERIFY(!f.StatusBar1->isVisible());
  QCOMPARE(f.StringGrid1->ColCount(), 2);
  QCOMPARE(f.StringGrid1->RowCount(), 5);
  const char* cells[5][2] = {{"UF", "%"}, {"SP", "18"}, {"RJ", "12"}, {"PR", "18"}, {"", ""}};
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 2; ++c) QCOMPARE(f.StringGrid1->Cells(c, r), std::string(cells[r][c]));
  }
  QVERIFY(f.FLogger == nullptr);
  QCOMPARE(f.FGroupCounter, 0);
  QCOMPARE(f.BitBtn1->geometry(), QRect(56, 136, 75, 25));
  QCOMPARE(f.StringGrid1->geometry(), QRect(8, 8, 113, 120));
  QCOMPARE(f.StringGrid1->columnWidth(0), 43);
  QCOMPARE(f.StringGrid1->columnWidth(1), 44);
  QCOMPARE(f.StringGrid1->rowHeight(0), 19);
}

void TForm2Test::EnterMovesFromRateToNextState() {
  TStringGrid& g = *FForm->StringGrid1;
  g.setFocus();

  // Rate column of a middle row: to the next row's state cell.
  g.SetRow(1);
  g.SetCol(1);
  QTest::keyClick(&g, Qt::Key_Return);
  QCOMPARE(g.Row(), 2);
  QCOMPARE(g.Col(), 0);
  QCOMPARE(g.RowCount(), 5);

  // Rate column of the last row: a new empty row.
  g.SetRow(4);
  g.SetCol(1);
  QTest::keyClick(&g, Qt::Key_Enter);
  QCOMPARE(g.RowCount(), 6);
  QCOMPARE(g.Row(), 5);
  QCOMPARE(g.Col(), 0);
  QCOMPARE(g.Cells(0, 5), std::string());
  QCOMPARE(g.Cells(1, 5), std::string());

  // State column: the grid opens the editor and stays on the cell.
  g.SetRow(2);
  g.SetCol(0);
  QTest::keyClick(&g, Qt::Key_Return);
  QCOMPARE(g.Row(), 2);
  QCOMPARE(g.Col(), 0);
  auto* editor = qobject_cast<QLineEdit*>(g.indexWidget(g.currentIndex()));
  QVERIFY(editor != nullptr);
  // ...and Enter in the editor closes it again, keeping the cell.
  editor->selectAll();
  QTest::keyClicks(editor, "MG");
  QTest::keyClick(editor, Qt::Key_Return);
  QTRY_VERIFY(g.indexWidget(g.currentIndex()) == nullptr);
  QCOMPARE(g.Row(), 2);
  QCOMPARE(g.Col(), 0);
  QCOMPARE(g.Cells(0, 2), std::string("MG"));

  // Rate column while its cell is being edited: the text is kept and the move happens.
  g.SetRow(3);
  g.SetCol(1);
  g.edit(g.currentIndex());
  editor = qobject_cast<QLineEdit*>(g.indexWidget(g.currentIndex()));
  QVERIFY(editor != nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "7");
  QTest::keyClick(editor, Qt::Key_Return);
  QCOMPARE(g.Cells(1, 3), std::string("7"));
  QCOMPARE(g.Row(), 4);
  QCOMPARE(g.Col(), 0);
  QTRY_VERIFY(g.indexWidget(g.model()->index(2, 1)) == nullptr);
  QCOMPARE(g.RowCount(), 6);
}

void TForm2Test::FullRunRebuildsAndLogs() {
  // Product 3 is of another kind and keeps its row; the highest key is 100.
  Seed("1,A-1,AC;2,M-2,MP;3,X-3,PA", "99,1,SP,17;100,1,MG,18;50,2,SP,17;7,3,SP,17");
  // The status bar names each product while the window takes no input.
  QStringList shown;
  QObject::connect(FForm->StatusBar1, &QStatusBar::messageChanged, [&](const QString& Text) {
    if (!Text.isEmpty()) {
      shown << Text + (FForm->isEnabled() ? " enabled" : "") +
                   (FForm->StatusBar1->isVisible() ? "" : " hidden");
    }
  });
  TBoxSeen seen;
  ClickRun(seen);
  // The window repaints at most every few milliseconds, always showing the product at hand.
  QVERIFY(!shown.isEmpty());
  QCOMPARE(shown.first(), QString("A-1"));
  for (const QString& s : shown) QVERIFY(s == "A-1" || s == "M-2");
  QVERIFY(!FForm->StatusBar1->isVisible());
  QVERIFY(seen.Shown);
  QCOMPARE(seen.Text, QString("Teminado..."));
  QVERIFY(!FForm->isVisible());
  QVERIFY(FForm->FLogger == nullptr);
  QCOMPARE(FForm->FGroupCounter, 2);

  const std::vector<std::string> expected = {
      "7|3|SP|T|I|17|F|0",   "101|1|SP|T|I|18|F|0", "102|1|RJ|T|I|12|F|0", "103|1|PR|T|I|18|F|0",
      "104|2|SP|T|I|18|F|0", "105|2|RJ|T|I|12|F|0", "106|2|PR|T|I|18|F|0"};
  QCOMPARE(TaxRows(), expected);
  QCOMPARE(LogText(), WholeRunLog());
  // The time field is the local "hhnn" of the hand-off.
  const std::string raw = ReadFile(LogFile());
  QVERIFY(raw.size() > 5);
  for (int i = 1; i <= 4; ++i) QVERIFY(raw[i] >= '0' && raw[i] <= '9');
}

void TForm2Test::NoProductOfTheKinds() {
  Seed("1,X-1,PA;2,S-2,SV", "5,1,SP,17");
  TBoxSeen seen;
  ClickRun(seen);
  QCOMPARE(seen.Text, QString("Teminado..."));
  QVERIFY(!FForm->isVisible());
  QVERIFY(FForm->FLogger == nullptr);
  QVERIFY(!QFile::exists(LogFile()) || LogFile().isEmpty());
  QCOMPARE(TaxRows(), std::vector<std::string>{"5|1|SP|T|I|17|F|0"});
}

void TForm2Test::EmptyRatesAndLocaleSeparator() {
  // An empty tax table: the first key is 1. The rate is read with the user's separator.
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  Seed("4,A-4,AC", "");
  TStringGrid& g = *FForm->StringGrid1;
  g.SetCells(1, 2, "");     // RJ has no rate: skipped, no key used
  g.SetCells(1, 3, "7,5");  // PR
  g.SetCells(1, 4, "4");    // a rate without a state
  g.SetCells(0, 0, "XX");   // the header row is never inserted
  TBoxSeen seen;
  ClickRun(seen);
  QCOMPARE(seen.Text, QString("Teminado..."));
  const std::vector<std::string> expected = {"1|4|SP|T|I|18|F|0", "2|4|PR|T|I|7.5|F|0",
                                             "3|4||T|I|4|F|0"};
  QCOMPARE(TaxRows(), expected);
  QCOMPARE(LogText(), Records({
                          "ihhnn00000000000000000;IMPOSTO_PRODUTO=1",
                          "ihhnn00000000000000001;IMPOSTO_PRODUTO=2",
                          "ihhnn00000000000000002;IMPOSTO_PRODUTO=3",
                      }));
}

void TForm2Test::BadRateThenSuccessfulRun() {
  Seed("1,A-1,AC;2,M-2,MP", "99,1,SP,17;100,1,MG,18;50,2,SP,17");
  const std::vector<std::string> before = TaxRows();
  TStringGrid& g = *FForm->StringGrid1;
  g.SetCells(1, 2, "doze");
  TBoxSeen seen;
  ClickRun(seen);
  QVERIFY(seen.Shown);
  QCOMPARE(seen.Icon, QMessageBox::Critical);
  QCOMPARE(seen.Text, QString("'doze' is not a valid floating point value."));
  QVERIFY(FForm->isVisible());
  QVERIFY(FForm->isEnabled());
  QVERIFY(!FForm->StatusBar1->isVisible());
  // The first product failed in its second row: its DELETE and first INSERT are rolled back,
  // and their records withdrawn.
  QVERIFY(FForm->FLogger != nullptr);
  QCOMPARE(FForm->FLogger->Pending().size(), size_t{0});
  QCOMPARE(FForm->FGroupCounter, 0);
  QCOMPARE(TaxRows(), before);

  g.SetCells(1, 2, "12");
  ClickRun(seen);
  QCOMPARE(seen.Text, QString("Teminado..."));
  QVERIFY(!FForm->isVisible());
  QVERIFY(FForm->FLogger == nullptr);
  QCOMPARE(LogText(), WholeRunLog());
}

void TForm2Test::RatesMustBeFiniteNumbers() {
  Seed("1,A-1,AC", "5,1,SP,17");
  for (const char* rate : {"nan", "inf", "-inf", "1e999", "NaN"}) {
    FForm->StringGrid1->SetCells(1, 1, rate);
    TBoxSeen seen;
    ClickRun(seen);
    QCOMPARE(seen.Text, QString("'%1' is not a valid floating point value.").arg(rate));
    QCOMPARE(TaxRows(), std::vector<std::string>{"5|1|SP|T|I|17|F|0"});
  }
}

void TForm2Test::KeysStopBeforeTheyWouldOverflow() {
  // Room for one more key only: the product's second row would need 2147483648.
  Seed("1,A-1,AC", "2147483646,1,SP,17");
  TBoxSeen seen;
  ClickRun(seen);
  QVERIFY(seen.Text.contains("2147483647"));
  QCOMPARE(TaxRows(), std::vector<std::string>{"2147483646|1|SP|T|I|17|F|0"});
  QCOMPARE(FForm->FLogger->Pending().size(), size_t{0});
}

void TForm2Test::FailingDeleteLeavesNoRecordOfItsProduct() {
  Seed("1,A-1,AC;2,M-2,MP", "99,1,SP,17;50,2,SP,17");
  BlockDeletesOfProduct2();
  TBoxSeen seen;
  ClickRun(seen);
  QVERIFY(seen.Text.contains("blocked"));
  // The first product is rebuilt and keeps its records; the second is untouched and has none.
  QCOMPARE(FForm->FLogger->Pending().size(), size_t{4});
  QCOMPARE(TaxRows(), (std::vector<std::string>{"50|2|SP|T|I|17|F|0", "100|1|SP|T|I|18|F|0",
                                                "101|1|RJ|T|I|12|F|0", "102|1|PR|T|I|18|F|0"}));
  UnblockDeletes();
  ClickRun(seen);
  QCOMPARE(seen.Text, QString("Teminado..."));
  QCOMPARE(LogText(), Records({
                          "dhhnn00000000000000000;IMPOSTO_PRODUTO=99",
                          "ihhnn00000000000000001;IMPOSTO_PRODUTO=100",
                          "ihhnn00000000000000002;IMPOSTO_PRODUTO=101",
                          "ihhnn00000000000000003;IMPOSTO_PRODUTO=102",
                          "dhhnn00000000010000004;IMPOSTO_PRODUTO=100",
                          "dhhnn00000000010000005;IMPOSTO_PRODUTO=101",
                          "dhhnn00000000010000006;IMPOSTO_PRODUTO=102",
                          "ihhnn00000000010000007;IMPOSTO_PRODUTO=103",
                          "ihhnn00000000010000008;IMPOSTO_PRODUTO=104",
                          "ihhnn00000000010000009;IMPOSTO_PRODUTO=105",
                          "dhhnn00000000020000010;IMPOSTO_PRODUTO=50",
                          "ihhnn00000000020000011;IMPOSTO_PRODUTO=106",
                          "ihhnn00000000020000012;IMPOSTO_PRODUTO=107",
                          "ihhnn00000000020000013;IMPOSTO_PRODUTO=108",
                      }));
}

void TForm2Test::FailingInsertLeavesNoRecordOfItsProduct() {
  // A state code too long for its column: PostgreSQL refuses it, SQLite through a check.
  if (!Postgres()) {
    Exec("DROP TABLE IMPOSTOS_PRODUTOS");
    Exec(
        "CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER PRIMARY KEY, produto INTEGER, "
        "estado VARCHAR(2) CHECK (length(estado) <= 2), icms VARCHAR(1), ipi VARCHAR(1), "
        "al_icms NUMERIC(6,2), ipi_incide_icms VARCHAR(1), red_ipi NUMERIC(6,2), "
        "red_icms NUMERIC(6,2), subst_icms NUMERIC(6,2), al_iss NUMERIC(6,2), "
        "al_ipi NUMERIC(6,2))");
  }
  Seed("1,A-1,AC", "99,1,SP,17");
  FForm->StringGrid1->SetCells(0, 2, "RJX");
  TBoxSeen seen;
  ClickRun(seen);
  QCOMPARE(seen.Icon, QMessageBox::Critical);
  QCOMPARE(TaxRows(), std::vector<std::string>{"99|1|SP|T|I|17|F|0"});
  QCOMPARE(FForm->FLogger->Pending().size(), size_t{0});
  FForm->StringGrid1->SetCells(0, 2, "RJ");
  ClickRun(seen);
  QCOMPARE(seen.Text, QString("Teminado..."));
  QCOMPARE(LogText(), Records({
                          "dhhnn00000000000000000;IMPOSTO_PRODUTO=99",
                          "ihhnn00000000000000001;IMPOSTO_PRODUTO=100",
                          "ihhnn00000000000000002;IMPOSTO_PRODUTO=101",
                          "ihhnn00000000000000003;IMPOSTO_PRODUTO=102",
                      }));
}

void TForm2Test::CloseAfterFailedRunWritesQueuedRecords() {
  Seed("1,A-1,AC;2,M-2,MP", "50,2,SP,17");
  BlockDeletesOfProduct2();
  TBoxSeen seen;
  ClickRun(seen);
  QCOMPARE(seen.Text, QString("blocked."));
  QVERIFY(FForm->isVisible());
  QVERIFY(!QFile::exists(LogFile()) || LogFile().isEmpty());
  QVERIFY(FForm->close());
  QCOMPARE(LogText(), Records({
                          "ihhnn00000000000000000;IMPOSTO_PRODUTO=51",
                          "ihhnn00000000000000001;IMPOSTO_PRODUTO=52",
                          "ihhnn00000000000000002;IMPOSTO_PRODUTO=53",
                      }));
  QVERIFY(FForm->FLogger == nullptr);
}

void TForm2Test::CloseSaysUnwrittenRecordsWaitForTheNextStart() {
  Seed("1,A-1,AC;2,M-2,MP", "50,2,SP,17");
  BlockDeletesOfProduct2();
  FForm->StringGrid1->SetCells(1, 2, "");
  FForm->StringGrid1->SetCells(1, 3, "");
  TBoxSeen seen;
  ClickRun(seen);
  QCOMPARE(seen.Text, QString("blocked."));
  QVERIFY(FForm->FLogger != nullptr);

  // The day's log cannot be written: a folder stands where the file should be.
  const QString log = FDir->filePath("logs/" + QDate::currentDate().toString("yyyyMMdd") +
                                     "/NORVALE.IMPOSTOS_PRODUTOS.log");
  QVERIFY(QDir().mkpath(log));
  bool closed = false;
  seen = AcceptMessageBox([&] { closed = FForm->close(); });
  QVERIFY(closed);
  QVERIFY(seen.Shown);
  QCOMPARE(seen.Icon, QMessageBox::Critical);
  QVERIFY2(seen.Text.contains(QString::fromLatin1(kWrittenAtNextStart)), qPrintable(seen.Text));
  QVERIFY(!FForm->isVisible());
  QVERIFY(FForm->FLogger == nullptr);

  // The next start writes the record, once.
  QVERIFY(QDir(log).removeRecursively());
  const QString root = FDir->path() + "/";
  for (int start = 0; start < 2; ++start) {
    FForm.reset();
    FForm = std::make_unique<TForm2>();
    FForm->Database1.SetAliasDirectory(root.toStdString());
    FForm->show();
    QTRY_COMPARE(LogText(), Records({"ihhnn00000000000000000;IMPOSTO_PRODUTO=51"}));
  }
  QTest::qWait(100);
  QCOMPARE(LogText(), Records({"ihhnn00000000000000000;IMPOSTO_PRODUTO=51"}));
}

void TForm2Test::TabMovesBetweenGridAndButton() {
  TStringGrid& g = *FForm->StringGrid1;
  FForm->activateWindow();
  g.setFocus();
  QTRY_VERIFY(g.hasFocus());
  QTest::keyClick(&g, Qt::Key_Tab);
  QTRY_VERIFY(FForm->BitBtn1->hasFocus());
  QTest::keyClick(FForm->BitBtn1, Qt::Key_Tab);
  QTRY_VERIFY(g.hasFocus());
}

// Space and Enter run the whole rebuild at once from the button that has the focus at start;
// it must look focused then, not only after the first Tab.
void TForm2Test::StartsWithTheFocusShownOnTheButton() {
  FForm->activateWindow();
  QTRY_VERIFY(FForm->BitBtn1->hasFocus());
  const QImage focused = FForm->BitBtn1->grab().toImage();
  FForm->StringGrid1->setFocus();
  QTRY_VERIFY(FForm->StringGrid1->hasFocus());
  const QImage unfocused = FForm->BitBtn1->grab().toImage();
  QVERIFY(focused != unfocused);
}

// SQLite's words for a database that another program holds, that lacks a table, or that cannot
// be written name no file: the window's message names it. (The lock case waits for the engine's
// busy time-out, 10 s.)
void TForm2Test::DatabaseErrorsNameTheFile() {
  if (Postgres()) QSKIP("SQLite's messages");
  Seed("1,A-1,AC", "5,1,SP,17");
  const QString file = QString::fromStdString(FForm->Database1.AliasDirectory()) + "NORVALE.db";
  struct TCase {
    const char* Engine;  // the engine's own words, which stay in the message
    const char* Said;    // the window's own words, Latin-1
    std::function<void()> Cause, Mend;
  };
  const TCase cases[] = {
      {"no such table: IMPOSTOS_PRODUTOS", "n\xE3o tem a tabela IMPOSTOS_PRODUTOS",
       [&] { Exec("ALTER TABLE IMPOSTOS_PRODUTOS RENAME TO impostos_old"); },
       [&] { Exec("ALTER TABLE impostos_old RENAME TO IMPOSTOS_PRODUTOS"); }},
      {"attempt to write a readonly database", "n\xE3o pode ser gravado",
       [&] {
         FForm->Database1.Open();
         TQuery q;
         q.SetDatabaseName(kRebuildDatabase);
         q.SetSQL("PRAGMA query_only=1");
         q.ExecSQL();
       },
       [&] {
         TQuery q;
         q.SetDatabaseName(kRebuildDatabase);
         q.SetSQL("PRAGMA query_only=0");
         q.ExecSQL();
       }},
      {"database is locked", "Outro programa est\xE1 usando o banco de dados",
       [&] { FSetup->StartTransaction(); }, [&] { FSetup->Rollback(); }},
  };
  for (const TCase& c : cases) {
    c.Cause();
    TBoxSeen seen;
    ClickRun(seen);
    c.Mend();
    QVERIFY2(seen.Text.contains(file) && seen.Text.contains(c.Engine) &&
                 seen.Text.contains(QString::fromLatin1(c.Said)),
             qPrintable(seen.Text));
    QCOMPARE(seen.Icon, QMessageBox::Critical);
    QVERIFY(FForm->isEnabled());
  }
  QCOMPARE(TaxRows(), std::vector<std::string>{"5|1|SP|T|I|17|F|0"});
}

void TForm2Test::ErrorTextFullStop_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  QTest::newRow("letter") << "abc"
                          << "abc.";
  QTest::newRow("parenthesis") << "x (42)"
                               << "x (42)";
  QTest::newRow("full stop") << "done."
                             << "done.";
  QTest::newRow("hyphen") << "a -"
                          << "a -";
  QTest::newRow("slash") << "a/"
                         << "a/.";
  QTest::newRow("digit") << "code 7"
                         << "code 7.";
  QTest::newRow("accent") << QString::fromLatin1("n\xE3o") << QString::fromLatin1("n\xE3o.");
  QTest::newRow("empty") << ""
                         << "";
}

void TForm2Test::ErrorTextFullStop() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(QString::fromLatin1(ErrorDisplayText(message.toLatin1().toStdString())), shown);
}

QTEST_MAIN(TForm2Test)
#include "TForm2_test.moc"
