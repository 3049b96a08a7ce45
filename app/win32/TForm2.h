// The program's one window on Windows, over the Win32 API: a grid of state codes and ICMS rates
// and a button that rebuilds the tax table IMPOSTOS_PRODUTOS, handing every statement to the
// replication change logger, through the same run (DriveRun) as the Qt window on Linux. A
// successful run flushes the logger, says "Teminado..." and closes the window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/win32/Application.h"
#include "app/win32/Controls.h"
#include "app/win32/StringGrid.h"
#include "changelog/changelog.h"
#include "db/db.h"

namespace norvale {

// Not thread-safe: it lives on the program's main thread, like every window.
class TForm2 {
 public:
  // Makes the window, hidden, with its controls and the grid filled; the quiet recovery of a
  // killed run's records follows once the window's messages are processed.
  TForm2();
  ~TForm2();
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
  HWND Handle() const { return FHandle; }
  void Show();
  // Asks the window to close, as its close box does: the records a failed run left queued are
  // written first, and a failing write keeps the window open. Ignored while a run is going on.
  // True when the window is gone.
  bool Close();

 private:
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam);
  void CloseQuery();
  // Runs an event handler; an error that leaves it is shown, and the window stays as it is.
  void RunHandler(const std::function<void()>& Handler);
  // Remembers the control that has the focus, to give it back when the window is active again.
  void KeepFocus();

  TWindowFont FFont;
  HWND FHandle = nullptr;
  HWND FFocus = nullptr;  // the control that had the focus, or the first one
};

}  // namespace norvale
