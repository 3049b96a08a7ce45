// The main window over Qt: its controls, the grid's Enter handling, and the toolkit's side of
// the run that DriveRun drives.

#include "app/TForm2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>
#include <exception>
#include <optional>

#include "app/GridRules.h"
#include "app/Rebuild.h"
#include "app/UserMessages.h"
#include "platform/CodePage.h"

namespace norvale {

namespace {

QString FromLatin1(const std::string& Text) {
  return QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
}

}  // namespace

void ShowErrorMessage(QWidget* Parent, const std::string& Message) {
  // The program's texts are Latin-1 and paths UTF-8: a message may hold both.
  const std::string text = MessageToUtf8(ErrorDisplayText(Message));
  QMessageBox box(QMessageBox::Critical, kMessageTitle,
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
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

  SetUpDatabase1(Database1);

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
  QTimer::singleShot(0, this, [this] { RecoverQuietly(Database1); });
}

TForm2::~TForm2() = default;

void TForm2::FormCreate() { FillInitialGrid(*StringGrid1); }

void TForm2::StringGrid1KeyPress(char& Key) { MoveOnEnter(*StringGrid1, Key); }

void TForm2::BitBtn1Click() {
  TWindowHooks window;
  window.RowCount = [this] { return StringGrid1->RowCount(); };
  window.Cell = [this](int Col, int Row) { return StringGrid1->Cells(Col, Row); };
  window.ParseRate = [](const std::string& Text) -> std::optional<double> {
    QLocale locale;  // the user's number format unless the program chose another
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = locale.toDouble(FromLatin1(Text), &ok);
    if (!ok) return std::nullopt;
    return value;
  };
  window.SetRunning = [this](bool Running) {
    StatusBar1->setVisible(Running);
    if (!Running) StatusBar1->clearMessage();
    setEnabled(!Running);
  };
  window.ShowStatus = [this](const std::string& Text) {
    StatusBar1->showMessage(FromLatin1(Text));
    QApplication::processEvents();
  };
  window.ShowMessage = [this](const std::string& Text) {
    QMessageBox box(QMessageBox::NoIcon, kMessageTitle, FromLatin1(Text), QMessageBox::Ok, this);
    box.exec();
  };
  window.ShowWarning = [this](const std::string& Text) {
    // Recovery's notes join Latin-1 texts and UTF-8 paths.
    const std::string text = MessageToUtf8(Text);
    QMessageBox box(QMessageBox::Warning, kMessageTitle,
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, this);
    box.exec();
  };
  window.Close = [this] { close(); };
  DriveRun(Database1, FLogger, FGroupCounter, window);
}

void TForm2::Handle(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& e) {
    ShowErrorMessage(this, ExplainDatabaseError(e.what(), Database1));
  }
}

void TForm2::closeEvent(QCloseEvent* Event) {
  if (!isEnabled()) {
    Event->ignore();
    return;
  }
  // Records that cannot be written now are in the journal, for the next start: the window says
  // so and closes all the same.
  if (const std::optional<std::string> message = FlushBeforeClose(FLogger)) {
    ShowErrorMessage(this, *message);
  }
  Event->accept();
}

void TForm2::showEvent(QShowEvent* Event) {
  // Qt draws the focus only once a key has moved it, and showing a window forgets that; yet
  // from the start the keys go to Executar, where Space runs the whole rebuild.
  setAttribute(Qt::WA_KeyboardFocusChange);
  QWidget::showEvent(Event);
}

void TForm2::resizeEvent(QResizeEvent* Event) {
  // The status bar stays docked along the bottom edge.
  if (!StatusBar1) return QWidget::resizeEvent(Event);
  StatusBar1->setGeometry(0, height() - 19, width(), 19);
  QWidget::resizeEvent(Event);
}

}  // namespace norvale
