// The main window: its controls, the grid's Enter handling, and the run driven through
// TRebuildRun with the change logger's hand-off and callbacks.

#include "app/TForm2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>
#include <exception>

#include "app/Rebuild.h"
#include "app/RebuildCapture.h"

namespace norvale {

namespace {

// The connection's password; the alias's settings may replace it.
constexpr char kDefaultPassword[] = "hollyfern";

QString FromLatin1(const std::string& Text) {
  return QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
}

}  // namespace

void ShowErrorMessage(QWidget* Parent, const std::string& Message) {
  QMessageBox box(QMessageBox::Critical, kMessageTitle, FromLatin1(ErrorDisplayText(Message)),
                  QMessageBox::Ok, Parent);
  box.exec();
}

TForm2::TForm2(QWidget* Parent) : QWidget(Parent) {
  setWindowTitle("Form2");
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);
  move(346, 228);
  resize(139, 186);

  BitBtn1 = new QPushButton("&Executar", this);
  BitBtn1->setGeometry(56, 136, 75, 25);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));

  Database1.SetAliasName(kRebuildAlias);
  Database1.SetDatabaseName(kRebuildDatabase);
  Database1.SetLoginPrompt(false);
  Database1.Params().push_back(std::string("password=") + kDefaultPassword);
  Database1.SetSessionName("Default");

  StringGrid1 = new TStringGrid(this);
  StringGrid1->setGeometry(8, 8, 113, 120);
  // Tab leaves the grid for the button, as the grid's options have no tab navigation.
  StringGrid1->setTabKeyNavigation(false);
  StringGrid1->SetDefaultRowHeight(19);
  StringGrid1->setColumnWidth(0, 43);
  StringGrid1->setColumnWidth(1, 44);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setGeometry(0, 167, 139, 19);
  StatusBar1->setVisible(false);

  setTabOrder(BitBtn1, StringGrid1);
  QObject::connect(BitBtn1, &QPushButton::clicked, this,
                   [this] { Handle([this] { BitBtn1Click(); }); });
  StringGrid1->OnKeyPress = [this](char& Key) { StringGrid1KeyPress(Key); };

  FormCreate();
  QTimer::singleShot(0, this, [this] { RecoverQuietly(); });
}

TForm2::~TForm2() = default;

void TForm2::FormCreate() {
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 2; ++col) StringGrid1->SetCells(col, row, kInitialGrid[row][col]);
  }
}

void TForm2::StringGrid1KeyPress(char& Key) {
  if (Key != '\r') return;
  if (StringGrid1->Col() != 1) return;  // the grid opens or closes the state cell's editor
  const int next = StringGrid1->Row() + 1;
  if (next == StringGrid1->RowCount()) StringGrid1->SetRowCount(StringGrid1->RowCount() + 1);
  StringGrid1->SetRow(next);
  StringGrid1->SetCol(0);
  Key = 0;
}

void TForm2::BitBtn1Click() {
  Database1.Open();
  RecoverRebuildRecords();

  TRebuildHooks hooks;
  hooks.ShowProduct = [this](const std::string& Code) { ShowProduct(Code); };
  hooks.RowCount = [this] { return StringGrid1->RowCount(); };
  hooks.Cell = [this](int Col, int Row) { return StringGrid1->Cells(Col, Row); };
  hooks.ParseRate = [](const std::string& Text) -> std::optional<double> {
    QLocale locale;  // the user's number format unless the program chose another
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = locale.toDouble(FromLatin1(Text), &ok);
    if (!ok) return std::nullopt;
    return value;
  };

  TRebuildCapture capture(FLogger, FGroupCounter);
  auto run = std::make_unique<TRebuildRun>(Database1, std::move(hooks), &capture);
  StatusBar1->setVisible(true);
  setEnabled(false);
  FRedrawClock.invalidate();
  // Whatever the run's outcome, the window is usable again before the error is shown.
  struct TRestore {
    TForm2* Form;
    std::unique_ptr<TRebuildRun>& Run;
    ~TRestore() {
      Form->StatusBar1->setVisible(false);
      Form->StatusBar1->clearMessage();
      Form->setEnabled(true);
      Run.reset();
    }
  };
  {
    TRestore restore{this, run};
    run->Execute();
  }

  if (FLogger) {
    FLogger->Flush();
    FLogger.reset();
  }
  QMessageBox done(QMessageBox::NoIcon, kMessageTitle, "Teminado...", QMessageBox::Ok, this);
  done.exec();
  close();
}

void TForm2::ShowProduct(const std::string& Code) {
  constexpr qint64 kRedrawMs = 40;
  if (FRedrawClock.isValid() && FRedrawClock.elapsed() < kRedrawMs) return;
  FRedrawClock.start();
  StatusBar1->showMessage(FromLatin1(Code));
  QApplication::processEvents();
}

void TForm2::RecoverQuietly() {
  try {
    Database1.Open();
    RecoverRebuildRecords();
  } catch (const std::exception&) {
    // Reported by the next run, which recovers before it changes anything.
  }
}

void TForm2::Handle(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& e) {
    ShowErrorMessage(this, e.what());
  }
}

void TForm2::closeEvent(QCloseEvent* Event) {
  if (!isEnabled()) {
    Event->ignore();
    return;
  }
  if (FLogger && !FLogger->Pending().empty()) {
    try {
      FLogger->Flush();
    } catch (const std::exception& e) {
      ShowErrorMessage(this, e.what());
      Event->ignore();
      return;
    }
  }
  FLogger.reset();
  Event->accept();
}

void TForm2::resizeEvent(QResizeEvent* Event) {
  // The status bar stays docked along the bottom edge.
  if (!StatusBar1) return QWidget::resizeEvent(Event);
  StatusBar1->setGeometry(0, height() - 19, width(), 19);
  QWidget::resizeEvent(Event);
}

}  // namespace norvale
