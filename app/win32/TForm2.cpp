// The main window on Windows: its controls, the grid's Enter handling, and the toolkit's side
// of the run that DriveRun drives.

#include "app/win32/TForm2.h"

#include <exception>
#include <optional>
#include <string>

#include "app/GridRules.h"
#include "app/Rebuild.h"
#include "app/RunDriver.h"
#include "app/UserMessages.h"
#include "platform/CodePage.h"

namespace norvale {

TForm2::TForm2() : FWindow("TForm2", "Form2", TBounds{346, 228, 139, 186}) {
  // Made in tab order: the button first, then the grid.
  BitBtn1 = std::make_unique<TBitBtn>(FWindow, TBounds{56, 136, 75, 25}, "&Executar");
  SetUpDatabase1(Database1);
  StringGrid1 = std::make_unique<TStringGrid>(FWindow, TBounds{8, 8, 113, 120});
  StringGrid1->SetDefaultRowHeight(19);
  StringGrid1->SetColWidths(0, 43);
  StringGrid1->SetColWidths(1, 44);
  StatusBar1 = std::make_unique<TStatusBar>(FWindow);
  StatusBar1->SetVisible(false);
  BitBtn1->OnClick = [this] { BitBtn1Click(); };
  StringGrid1->OnKeyPress = [this](char& Key) { StringGrid1KeyPress(Key); };
  FWindow.OnStart = [this] { RecoverQuietly(Database1); };
  FWindow.OnCloseQuery = [this] {
    // Records that cannot be written now are in the journal, for the next start: the window
    // says so and closes all the same.
    if (const std::optional<std::string> message = FlushBeforeClose(FLogger)) {
      ShowErrorMessage(FWindow.Handle(), *message);
    }
    return true;
  };
  FWindow.OnException = [this](const std::exception& Error) {
    ShowErrorMessage(FWindow.Handle(), ExplainDatabaseError(Error.what(), Database1));
  };

  FormCreate();
}

void TForm2::FormCreate() { FillInitialGrid(*StringGrid1); }

void TForm2::StringGrid1KeyPress(char& Key) { MoveOnEnter(*StringGrid1, Key); }

void TForm2::BitBtn1Click() {
  TWindowHooks window;
  window.RowCount = [this] { return StringGrid1->RowCount(); };
  window.Cell = [this](int Col, int Row) { return StringGrid1->Cells(Col, Row); };
  // The user's number format, read once per run.
  window.ParseRate = [separator = LocaleDecimalSeparator()](const std::string& Text) {
    return ParseLocaleNumber(Text, separator);
  };
  window.SetRunning = [this](bool Running) {
    if (!Running) StatusBar1->SetSimpleText("");
    StatusBar1->SetVisible(Running);
    FWindow.SetEnabled(!Running);
  };
  window.ShowStatus = [this](const std::string& Text) {
    StatusBar1->SetSimpleText(Text);
    ProcessMessages(FWindow.Handle());
  };
  window.ShowMessage = [this](const std::string& Text) {
    ShowMessageBox(FWindow.Handle(), kMessageTitle, MessageToUtf8(Text), miNone);
  };
  window.ShowWarning = [this](const std::string& Text) {
    // Recovery's notes join Latin-1 texts and UTF-8 paths.
    ShowMessageBox(FWindow.Handle(), kMessageTitle, MessageToUtf8(Text), miWarning);
  };
  window.Close = [this] { Close(); };
  DriveRun(Database1, FLogger, FGroupCounter, window);
}

void ShowErrorMessage(TWindowHandle Owner, const std::string& Message) {
  // The program's texts are Latin-1 and paths UTF-8: a message may hold both.
  ShowMessageBox(Owner, kMessageTitle, MessageToUtf8(ErrorDisplayText(Message)), miError);
}

}  // namespace norvale
