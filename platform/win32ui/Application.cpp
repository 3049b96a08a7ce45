// The toolkit's message loop, message boxes, font, locale and text conversion.

#include "platform/win32ui/Application.h"

#include <vector>

#include "platform/win32ui/Native.h"

namespace norvale {

// Each byte is widened through unsigned char, so bytes 0x80 to 0xFF map to U+0080 to U+00FF and do
// not turn negative; the byte 0xE9, for example, becomes U+00E9.
std::wstring ToWide(const std::string& Latin1) {
  std::wstring wide(Latin1.size(), L'\0');
  for (size_t i = 0; i < Latin1.size(); ++i) wide[i] = static_cast<unsigned char>(Latin1[i]);
  return wide;
}

std::wstring Utf8ToWide(const std::string& Utf8) {
  // With an input length of zero, MultiByteToWideChar returns 0 as a failure, so the empty case
  // returns at once.
  if (Utf8.empty()) return std::wstring();
  const int size = static_cast<int>(Utf8.size());
  // The first call, with no buffer, only measures the UTF-16 length. The second call fills the
  // string. Because the length is passed explicitly, no terminator is counted or written.
  std::wstring wide(
      static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), size, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string FromWide(const std::wstring& Text) {
  std::string latin1(Text.size(), '\0');
  for (size_t i = 0; i < Text.size(); ++i) {
    // A UTF-16 unit above 0xFF becomes '?', so a surrogate pair gives two of them.
    latin1[i] = Text[i] <= 0xFF ? static_cast<char>(Text[i]) : '?';
  }
  return latin1;
}

std::string WindowText(TWindowHandle Window) {
  // One element more than the reported length leaves room for the terminator that GetWindowTextW
  // writes.
  std::vector<wchar_t> buffer(GetWindowTextLengthW(Native(Window)) + 1);
  const int length = GetWindowTextW(Native(Window), buffer.data(), static_cast<int>(buffer.size()));
  // A length of 0 or less, as on failure, gives an empty string.
  return FromWide(std::wstring(buffer.data(), length > 0 ? length : 0));
}

void DispatchWindowMessage(TWindowHandle MainWindow, MSG& Message) {
  HWND main = Native(MainWindow);
  // The dialog keys (Tab, Alt with a letter, Enter) go to IsDialogMessageW first, which consumes
  // them. IsWindow keeps a destroyed main window out of that call.
  if (main && IsWindow(main) && IsDialogMessageW(main, &Message)) return;
  TranslateMessage(&Message);
  DispatchMessageW(&Message);
}

int RunMessageLoop(TWindowHandle MainWindow) {
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0)
    DispatchWindowMessage(MainWindow, message);
  // GetMessageW returns -1 on error, which ends the loop with 1. It returns 0 on WM_QUIT, whose
  // wParam carries the code given to PostQuitMessage.
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

void ProcessMessages(TWindowHandle MainWindow) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // WM_QUIT is posted again so that the enclosing RunMessageLoop still receives it and ends;
      // the return leaves any later messages for that loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    DispatchWindowMessage(MainWindow, message);
  }
}

void ShowMessageBox(TWindowHandle Owner, const std::string& Title, const std::string& Text,
                    TMessageIcon Icon) {
  MessageBoxW(Native(Owner), Utf8ToWide(Text).c_str(), Utf8ToWide(Title).c_str(),
              MB_OK | (Icon == miError     ? MB_ICONERROR
                       : Icon == miWarning ? MB_ICONWARNING
                                           : 0));
}

std::string LocaleDecimalSeparator() {
  char separator[8] = {};
  // The count includes the terminator, so 0 (failure) and 1 (an empty string) both fall back to
  // ".".
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator) <= 1) {
    return ".";
  }
  return separator;
}

TWindowFont::TWindowFont()
    : FHandle(FontHandle(CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                     DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif"))) {
  // If the font cannot be made, the stock dialog font is used.
  if (FHandle == nullptr)
    FHandle = FontHandle(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
}

TWindowFont::~TWindowFont() { DeleteObject(Native(FHandle)); }

}  // namespace norvale
