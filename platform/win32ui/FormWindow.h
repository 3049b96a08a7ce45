// A program's main window over the Win32 API, the form that its controls (platform/win32ui/
// Controls.h, StringGrid.h) are placed on: its caption, place and client size, its font,
// enabling, showing and closing, the dialog keys between its controls, and hooks for what the
// program does at start-up, before closing and with an error of a handler.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "platform/win32ui/Application.h"

namespace norvale {

// The Tab key moves between the controls that take it in the order they were made, and Alt
// with the letter after "&" in a control's caption presses the control, when the program's
// message loop runs with this form as its main window. The control that had the focus gets
// it back when the form is active again; at first that is the first control that takes Tab.
// The program's message loop ends when the form is destroyed. Not thread-safe: it lives on
// the thread that made it.
class TFormWindow {
 public:
  // Makes the form, hidden, of the window class ClassName (registered at its first use), with
  // Caption, its frame's top left corner on the screen at Bounds' and a client area of Bounds'
  // size. OnStart runs once the form's messages are first processed.
  TFormWindow(const std::string& ClassName, const std::string& Caption, const TBounds& Bounds);
  ~TFormWindow();
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;

  // The window; nullptr once it is destroyed (closed).
  TWindowHandle Handle() const { return FHandle; }
  // The font of the form and of the controls made on it.
  TFontHandle Font() const { return FFont.Handle(); }

  void Show();
  bool Enabled() const;
  // A disabled form takes no input and does not close. Disabling it remembers the control
  // that has the focus, which gets the focus back when the form is active again.
  void SetEnabled(bool Enabled);
  // Asks the form to close, as its close box does: ignored while the form is disabled;
  // OnCloseQuery may keep it open. True when the window is gone.
  bool Close();

  // Shows an error that left one of the form's hooks or its controls' through OnException;
  // the form stays as it is.
  void ShowException(const std::exception& Error);

  // Each hook is optional.
  std::function<void()> OnStart;
  // Before the form closes: false, or an error, keeps it open.
  std::function<bool()> OnCloseQuery;
  // Shows an error; without it, the error's text in a message box titled with the caption.
  std::function<void(const std::exception& Error)> OnException;

 private:
  friend struct TFormWindowProc;  // the window procedure

  intptr_t HandleMessage(unsigned Message, uintptr_t WParam, intptr_t LParam);
  void CloseQuery();
  // Remembers the control that has the focus, to give it back when the form is active again.
  void KeepFocus();
  void RestoreFocus();

  TWindowFont FFont;
  TWindowHandle FHandle = nullptr;
  TWindowHandle FFocus = nullptr;  // the control that had the focus, if any yet
};

}  // namespace norvale
