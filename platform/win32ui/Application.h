// The Win32 windowing toolkit's application side: the opaque handles that stand for the
// system's windows and fonts, the message loop with the dialog keys (Tab between controls, Alt
// with an underlined letter), the processing of pending messages during long work, message
// boxes, the window font and the user's decimal separator. Not thread-safe: windows live on the
// thread that made them.
#pragma once

#include <string>

namespace norvale {

// A window or a font of the system: opaque, compared with each other and with nullptr only.
struct TNativeWindow;
using TWindowHandle = TNativeWindow*;
struct TNativeFont;
using TFontHandle = TNativeFont*;

// A window's place: its top left corner in its parent's client area (on the screen for a form)
// and its size.
struct TBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

// The text of a window (a form's caption, a control's caption, an edit control's contents) as
// Latin-1 bytes; characters outside Latin-1 read as '?'.
std::string WindowText(TWindowHandle Window);

// Runs the message loop until the main window is destroyed; the exit code the loop's end
// carries.
int RunMessageLoop(TWindowHandle MainWindow);

// Handles every message already waiting, as the loop would, and returns. The loop's end among
// them is left for the loop.
void ProcessMessages(TWindowHandle MainWindow);

enum TMessageIcon { miNone, miWarning, miError };

// A modal message box owned by Owner (nullptr: none) with an OK button; returns once the user
// closed it. Title and Text are UTF-8 (MessageToUtf8 gives a message that form).
void ShowMessageBox(TWindowHandle Owner, const std::string& Title, const std::string& Text,
                    TMessageIcon Icon);

// The user's decimal separator ("." when the locale names none).
std::string LocaleDecimalSeparator();

// "MS Sans Serif" 8 points (11 pixels high), the font of a form and its controls; the system's
// font for dialogs where that one cannot be made.
class TWindowFont {
 public:
  TWindowFont();
  ~TWindowFont();
  TWindowFont(const TWindowFont&) = delete;
  TWindowFont& operator=(const TWindowFont&) = delete;

  TFontHandle Handle() const { return FHandle; }

 private:
  TFontHandle FHandle;
};

}  // namespace norvale
