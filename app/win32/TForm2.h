// The program's one window on Windows, over the Win32 windowing toolkit (platform/win32ui/): a
// grid of state codes and ICMS rates and a button that rebuilds the tax table
// IMPOSTOS_PRODUTOS, handing every statement to the replication change logger, through the same
// run (DriveRun) as the Qt window on Linux. A successful run flushes the logger, says
// "Teminado..." and closes the window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "changelog/changelog.h"
#include "db/db.h"
#include "platform/win32ui/Application.h"
#include "platform/win32ui/Controls.h"
#include "platform/win32ui/FormWindow.h"
#include "platform/win32ui/StringGrid.h"

namespace norvale {

// Not thread-safe: it lives on the program's main thread, like every window.
class TForm2 {
 public:
  // Makes the window, hidden, with its controls and the grid filled; the quiet recovery of a
  // killed run's records follows once the window's messages are processed.
  TForm2();
  TForm2(const TForm2&) = delete;
  TForm2& operator=(const TForm2&) = delete;

  // The window's components and state, reachable as the form designer would expose them.
  std::unique_ptr<TBitBtn> BitBtn1;
  TDatabase Database1;
  std::unique_ptr<TStringGrid> StringGrid1;
  std::unique_ptr<TStatusBar> StatusBar1;
  std::unique_ptr<TChangeLogger> FLogger;  // from the first hand-off to a successful flush
  int32_t FGroupCounter = 0;               // statement group: one per product

  void FormCreate();
  void StringGrid1KeyPress(char& Key);
  void BitBtn1Click();

  // The window; nullptr once it is destroyed (closed).
  TWindowHandle Handle() const { return FWindow.Handle(); }
  void Show() { FWindow.Show(); }
  // Asks the window to close, as its close box does: the records a failed run left queued are
  // written first, and a failing write keeps the window open. Ignored while a run is going on.
  // True when the window is gone.
  bool Close() { return FWindow.Close(); }

 private:
  // Destroyed before the controls above, which see their windows go with it.
  TFormWindow FWindow;
};

// Shows an error as the program does: Message as ErrorDisplayText gives it, with the error icon
// and the program's title, in a message box owned by Owner (nullptr: none).
void ShowErrorMessage(TWindowHandle Owner, const std::string& Message);

}  // namespace norvale
