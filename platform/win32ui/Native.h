// The system's side of the windowing toolkit, for the toolkit's own sources and for tests that
// drive its windows directly: the toolkit's opaque handles as the system's, UTF-16 text, one
// step of the message loop, and the private messages by which a form hands its controls the
// notifications that the system sends to the form.
#pragma once

#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>

#include <string>

#include "platform/win32ui/Application.h"

namespace norvale {

inline HWND Native(TWindowHandle Window) { return reinterpret_cast<HWND>(Window); }
inline HFONT Native(TFontHandle Font) { return reinterpret_cast<HFONT>(Font); }
inline TWindowHandle WindowHandle(HWND Window) { return reinterpret_cast<TWindowHandle>(Window); }
inline TFontHandle FontHandle(HFONT Font) { return reinterpret_cast<TFontHandle>(Font); }

inline RECT NativeRect(const TBounds& Bounds) {
  return RECT{Bounds.Left, Bounds.Top, Bounds.Left + Bounds.Width, Bounds.Top + Bounds.Height};
}

// Latin-1 bytes as UTF-16, and back; characters outside Latin-1 become '?'.
std::wstring ToWide(const std::string& Latin1);
std::string FromWide(const std::wstring& Text);

// UTF-8 as UTF-16 (invalid bytes become U+FFFD).
std::wstring Utf8ToWide(const std::string& Utf8);

// Handles one message as the loop does: the dialog keys of MainWindow first, then translation
// into characters and dispatch to the window it is for.
void DispatchWindowMessage(TWindowHandle MainWindow, MSG& Message);

class TFormWindow;

// Makes a child control of the window class ClassName on Parent at Bounds, with the form's font
// and the next free control id. Param reaches the window's WM_NCCREATE.
HWND CreateControl(const TFormWindow& Parent, const wchar_t* ClassName, DWORD ExStyle, DWORD Style,
                   const TBounds& Bounds, void* Param = nullptr);

// A form sends its control what the system sent the form about it, with the same parameters:
// the WM_COMMAND notification and the WM_DRAWITEM request of an owner-drawn control. It sends
// every control kParentResized when its client area changed size.
constexpr UINT kReflectedCommand = WM_APP + 0x100;
constexpr UINT kReflectedDrawItem = WM_APP + 0x101;
constexpr UINT kParentResized = WM_APP + 0x102;

}  // namespace norvale
