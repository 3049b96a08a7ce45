// The form window: its window class and procedure, the notifications it hands back to its
// controls, the focus it keeps for them, and the making of a control on it.

#include "platform/win32ui/FormWindow.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "platform/SystemError.h"
#include "platform/win32ui/Native.h"

namespace norvale {

namespace {

// Control ids start above IDOK and IDCANCEL, which the dialog keys send.
constexpr int kFirstControlId = 100;
// Posted at creation: OnStart runs once the message loop does.
constexpr UINT kStartMessage = WM_APP + 1;

// The form's first control that takes Tab; the controls are linked in the order they were made.
HWND FirstTabStop(HWND Form) {
  for (HWND child = GetWindow(Form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) return child;
  }
  return nullptr;
}

}  // namespace

struct TFormWindowProc {
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_NCCREATE) {
      auto* form =
          static_cast<TFormWindow*>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams);
      form->FHandle = WindowHandle(Window);
      SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TFormWindow*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcW(Window, Message, WParam, LParam);
    if (Message == WM_NCDESTROY) {
      SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
      form->FHandle = nullptr;
      return DefWindowProcW(Window, Message, WParam, LParam);
    }
    try {
      return form->HandleMessage(Message, WParam, LParam);
    } catch (const std::exception& e) {
      form->ShowException(e);
      return 0;
    }
  }
};

HWND CreateControl(const TFormWindow& Parent, const wchar_t* ClassName, DWORD ExStyle, DWORD Style,
                   const TBounds& Bounds, void* Param) {
  HWND parent = Native(Parent.Handle());
  int id = kFirstControlId;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    id = std::max(id, GetDlgCtrlID(child) + 1);
  }
  HWND window = CreateWindowExW(ExStyle, ClassName, L"", WS_CHILD | Style, Bounds.Left, Bounds.Top,
                                Bounds.Width, Bounds.Height, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                GetModuleHandleW(nullptr), Param);
  if (window == nullptr) ThrowLastSystemError("CreateWindowEx " + FromWide(ClassName));
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(Native(Parent.Font())), FALSE);
  return window;
}

TFormWindow::TFormWindow(const std::string& ClassName, const std::string& Caption,
                         const TBounds& Bounds) {
  const std::wstring className = ToWide(ClassName);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = TFormWindowProc::WindowProc;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  type.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  type.lpszClassName = className.c_str();
  if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    ThrowLastSystemError("RegisterClassEx " + ClassName);
  }

  // The client area is the given one; the frame is the system's.
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT outer{0, 0, Bounds.Width, Bounds.Height};
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT);
  CreateWindowExW(WS_EX_CONTROLPARENT, className.c_str(), ToWide(Caption).c_str(), style,
                  Bounds.Left, Bounds.Top, outer.right - outer.left, outer.bottom - outer.top,
                  nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (FHandle == nullptr) ThrowLastSystemError("CreateWindowEx " + ClassName);
  PostMessageW(Native(FHandle), kStartMessage, 0, 0);
}

TFormWindow::~TFormWindow() {
  if (FHandle != nullptr) DestroyWindow(Native(FHandle));
}

void TFormWindow::Show() {
  ShowWindow(Native(FHandle), SW_SHOW);
  UpdateWindow(Native(FHandle));
}

bool TFormWindow::Enabled() const { return IsWindowEnabled(Native(FHandle)); }

void TFormWindow::SetEnabled(bool Enabled) {
  if (!Enabled) KeepFocus();
  EnableWindow(Native(FHandle), Enabled);
}

bool TFormWindow::Close() {
  if (FHandle != nullptr) SendMessageW(Native(FHandle), WM_CLOSE, 0, 0);
  return FHandle == nullptr;
}

void TFormWindow::ShowException(const std::exception& Error) {
  if (OnException) {
    OnException(Error);
  } else {
    ShowMessageBox(FHandle, MessageToUtf8(WindowText(FHandle)), MessageToUtf8(Error.what()),
                   miError);
  }
}

intptr_t TFormWindow::HandleMessage(unsigned Message, uintptr_t WParam, intptr_t LParam) {
  HWND handle = Native(FHandle);
  switch (Message) {
    case WM_COMMAND:
      // A control's notification goes back to the control. The dialog keys' IDOK and IDCANCEL
      // (Enter, Escape) come from no control and do nothing here.
      if (LParam != 0) {
        return SendMessageW(reinterpret_cast<HWND>(LParam), kReflectedCommand, WParam, LParam);
      }
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(LParam);
      if (item->CtlType != ODT_MENU) {
        return SendMessageW(item->hwndItem, kReflectedDrawItem, WParam, LParam);
      }
      break;
    }
    case WM_SIZE:
      for (HWND child = GetWindow(handle, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        SendMessageW(child, kParentResized, 0, 0);
      }
      return 0;
    case WM_ACTIVATE:
      // As a dialog does: the control that had the focus gets it back.
      if (LOWORD(WParam) == WA_INACTIVE) {
        KeepFocus();
      } else {
        RestoreFocus();
      }
      return 0;
    case WM_SETFOCUS:
      RestoreFocus();
      return 0;
    case WM_CLOSE:
      CloseQuery();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);  // the main window: the program ends with it
      return 0;
    case kStartMessage:
      if (OnStart) OnStart();
      return 0;
  }
  return DefWindowProcW(handle, Message, WParam, LParam);
}

void TFormWindow::CloseQuery() {
  if (!Enabled()) return;
  try {
    if (OnCloseQuery && !OnCloseQuery()) return;
  } catch (const std::exception& e) {
    ShowException(e);
    return;
  }
  DestroyWindow(Native(FHandle));
}

void TFormWindow::KeepFocus() {
  HWND focus = GetFocus();
  // The form's own control that holds the focus (the grid for the grid's cell editor).
  while (focus != nullptr && GetParent(focus) != Native(FHandle)) focus = GetParent(focus);
  if (focus != nullptr) FFocus = WindowHandle(focus);
}

void TFormWindow::RestoreFocus() {
  if (FFocus == nullptr) FFocus = WindowHandle(FirstTabStop(Native(FHandle)));
  if (FFocus != nullptr && IsWindow(Native(FFocus))) SetFocus(Native(FFocus));
}

}  // namespace norvale
