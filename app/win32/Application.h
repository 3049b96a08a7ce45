// What the Win32 window needs of its toolkit beyond the controls: the message loop with the
// dialog keys (Tab between controls, Alt with an underlined letter), the processing of pending
// messages during a run, message boxes, the window's font, and the conversion between the
// program's Latin-1 text and the API's UTF-16.
#pragma once

#include <windows.h>

#include <string>

namespace norvale {

// Latin-1 bytes as UTF-16, and back; characters outside Latin-1 become '?'.
std::wstring ToWide(const std::string& Latin1);
std::string FromWide(const std::wstring& Text);

// The text of a window (a control's caption, an edit control's contents).
std::string WindowText(HWND Window);

// Handles one message as the loop does: the dialog keys of MainWindow first, then translation
// into characters and dispatch to the window it is for.
void DispatchWindowMessage(HWND MainWindow, MSG& Message);

// Runs the message loop until the main window is destroyed; the exit code WM_QUIT carries.
int RunMessageLoop(HWND MainWindow);

// Handles every message already waiting, as the loop would, and returns. A WM_QUIT among them
// is left for the loop.
void ProcessMessages(HWND MainWindow);

// A modal message box owned by Owner, with the program's title: Text without an icon, or an
// error's Message with the error icon as ErrorDisplayText gives it.
void ShowMessageBox(HWND Owner, const std::string& Text);
void ShowErrorMessage(HWND Owner, const std::string& Message);

// The user's decimal separator ("." when the locale names none).
std::string LocaleDecimalSeparator();

// "MS Sans Serif" 8 points (11 pixels high), the font of the window and its controls.
class TWindowFont {
 public:
  TWindowFont();
  ~TWindowFont();
  TWindowFont(const TWindowFont&) = delete;
  TWindowFont& operator=(const TWindowFont&) = delete;

  HFONT Handle() const { return FHandle; }

 private:
  HFONT FHandle;
};

}  // namespace norvale
