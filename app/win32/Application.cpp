// The Win32 toolkit's loop, message boxes, font and text conversion.

#include "app/win32/Application.h"

#include <vector>

#include "app/Rebuild.h"
#include "app/RunDriver.h"

namespace norvale {

// Each byte goes through unsigned char, so 0xE1 becomes U+00E1 and not a sign-extended value;
// Latin-1 maps one to one onto the first 256 code points.
std::wstring ToWide(const std::string& Latin1) {
  std::wstring wide(Latin1.size(), L'\0');
  for (size_t i = 0; i < Latin1.size(); ++i) wide[i] = static_cast<unsigned char>(Latin1[i]);
  return wide;
}

std::string FromWide(const std::wstring& Text) {
  std::string latin1(Text.size(), '\0');
  for (size_t i = 0; i < Text.size(); ++i) {
    // Each UTF-16 unit above 0xFF becomes one '?', so a surrogate pair gives two.
    latin1[i] = Text[i] <= 0xFF ? static_cast<char>(Text[i]) : '?';
  }
  return latin1;
}

std::string WindowText(HWND Window) {
  // One more than the length for the terminating null that GetWindowTextW writes; a failing call
  // gives an empty string.
  std::vector<wchar_t> buffer(GetWindowTextLengthW(Window) + 1);
  const int length = GetWindowTextW(Window, buffer.data(), static_cast<int>(buffer.size()));
  return FromWide(std::wstring(buffer.data(), length > 0 ? length : 0));
}

void DispatchWindowMessage(HWND MainWindow, MSG& Message) {
  // When IsDialogMessageW handles Tab or an Alt mnemonic itself, translating and dispatching it
  // too would act on it twice; IsWindow skips a main window already destroyed.
  if (MainWindow && IsWindow(MainWindow) && IsDialogMessageW(MainWindow, &Message)) return;
  TranslateMessage(&Message);
  DispatchMessageW(&Message);
}

int RunMessageLoop(HWND MainWindow) {
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0)
    DispatchWindowMessage(MainWindow, message);
  // GetMessageW returns -1 on failure, which ends the loop with 1; 0 means WM_QUIT, whose wParam
  // is the exit code.
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

void ProcessMessages(HWND MainWindow) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Posted again, so that RunMessageLoop still receives the quit and ends.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    DispatchWindowMessage(MainWindow, message);
  }
}

void ShowMessageBox(HWND Owner, const std::string& Text) {
  MessageBoxW(Owner, ToWide(Text).c_str(), ToWide(kMessageTitle).c_str(), MB_OK);
}

void ShowErrorMessage(HWND Owner, const std::string& Message) {
  MessageBoxW(Owner, ToWide(ErrorDisplayText(Message)).c_str(), ToWide(kMessageTitle).c_str(),
              MB_OK | MB_ICONERROR);
}

std::string LocaleDecimalSeparator() {
  char separator[8] = {};
  // The count includes the terminating null, so 1 or less means an empty separator or a failed
  // call.
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator) <= 1) {
    return ".";
  }
  return separator;
}

// A negative height asks for the character height in pixels rather than the cell height.
TWindowFont::TWindowFont()
    : FHandle(CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif")) {
  if (FHandle == nullptr) FHandle = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

TWindowFont::~TWindowFont() { DeleteObject(FHandle); }

}  // namespace norvale
