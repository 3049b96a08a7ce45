// The main window over Win32: its controls, the grid's Enter handling, and the toolkit's side
// of the run that DriveRun drives.

#include "app/win32/TForm2.h"

#include <exception>

#include "app/GridRules.h"
#include "app/Rebuild.h"
#include "app/RunDriver.h"
#include "platform/SystemError.h"

namespace norvale {

namespace {

constexpr wchar_t kClassName[] = L"TForm2";
constexpr int kClientWidth = 139;
constexpr int kClientHeight = 186;
constexpr int kBitBtn1Id = 100;  // above IDOK and IDCANCEL, which the dialog keys send
constexpr int kStringGrid1Id = 101;
constexpr int kStatusBar1Id = 102;
// Posted at creation: the quiet recovery runs once the message loop does.
constexpr UINT kRecoverMessage = WM_APP + 1;

}  // namespace

TForm2::TForm2() {
  static const ATOM registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = WindowProc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    type.lpszClassName = kClassName;
    return RegisterClassExW(&type);
  }();
  if (registered == 0) ThrowLastSystemError("RegisterClassEx TForm2");

  // The client area is the Qt window's; the frame is the system's.
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT outer{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT);
  FHandle = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"Form2", style, 346, 228,
                            outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  if (FHandle == nullptr) ThrowLastSystemError("CreateWindowEx TForm2");
  SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.Handle()), FALSE);

  // Created in tab order: the button first, then the grid.
  BitBtn1 = std::make_unique<TBitBtn>(FHandle, kBitBtn1Id, RECT{56, 136, 56 + 75, 136 + 25},
                                      "&Executar", FFont.Handle());
  SetUpDatabase1(Database1);
  StringGrid1 = std::make_unique<TStringGrid>(FHandle, kStringGrid1Id, RECT{8, 8, 8 + 113, 8 + 120},
                                              FFont.Handle());
  StringGrid1->SetDefaultRowHeight(19);
  StringGrid1->SetColWidths(0, 43);
  StringGrid1->SetColWidths(1, 44);
  StatusBar1 = std::make_unique<TStatusBar>(FHandle, kStatusBar1Id, FFont.Handle());
  StatusBar1->SetVisible(false);
  StringGrid1->OnKeyPress = [this](char& Key) { StringGrid1KeyPress(Key); };
  FFocus = BitBtn1->Handle();

  FormCreate();
  PostMessageW(FHandle, kRecoverMessage, 0, 0);
}

TForm2::~TForm2() {
  if (FHandle != nullptr) DestroyWindow(FHandle);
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
    if (Running) KeepFocus();
    if (!Running) StatusBar1->SetSimpleText("");
    StatusBar1->SetVisible(Running);
    EnableWindow(FHandle, !Running);
  };
  window.ShowStatus = [this](const std::string& Text) {
    StatusBar1->SetSimpleText(Text);
    ProcessMessages(FHandle);
  };
  window.ShowMessage = [this](const std::string& Text) { ShowMessageBox(FHandle, Text); };
  window.Close = [this] { Close(); };
  DriveRun(Database1, FLogger, FGroupCounter, window);
}

void TForm2::Show() {
  ShowWindow(FHandle, SW_SHOW);
  UpdateWindow(FHandle);
}

bool TForm2::Close() {
  if (FHandle != nullptr) SendMessageW(FHandle, WM_CLOSE, 0, 0);
  return FHandle == nullptr;
}

LRESULT CALLBACK TForm2::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    auto* form = static_cast<TForm2*>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams);
    form->FHandle = Window;
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm2*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(Window, Message, WParam, LParam);
  if (Message == WM_NCDESTROY) {
    SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
    form->FHandle = nullptr;
    return DefWindowProcW(Window, Message, WParam, LParam);
  }
  LRESULT result = 0;
  form->RunHandler([&] { result = form->HandleMessage(Message, WParam, LParam); });
  return result;
}

LRESULT TForm2::HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_COMMAND:
      if (LOWORD(WParam) == kBitBtn1Id && HIWORD(WParam) == BN_CLICKED) {
        RunHandler([this] { BitBtn1Click(); });
      }
      return 0;  // IDOK and IDCANCEL of the dialog keys (Enter, Escape) do nothing here
    case WM_DRAWITEM:
      if (WParam == kBitBtn1Id) {
        BitBtn1->Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(LParam));
        return TRUE;
      }
      break;
    case WM_SIZE:
      if (StatusBar1) StatusBar1->Dock();
      return 0;
    case WM_ACTIVATE:
      // As a dialog does: the control that had the focus gets it back.
      if (LOWORD(WParam) == WA_INACTIVE) {
        KeepFocus();
      } else if (FFocus != nullptr && IsWindow(FFocus)) {
        SetFocus(FFocus);
      }
      return 0;
    case WM_SETFOCUS:
      if (FFocus != nullptr && IsWindow(FFocus)) SetFocus(FFocus);
      return 0;
    case WM_CLOSE:
      CloseQuery();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);  // the main window: the program ends with it
      return 0;
    case kRecoverMessage:
      RecoverQuietly(Database1);
      return 0;
  }
  return DefWindowProcW(FHandle, Message, WParam, LParam);
}

void TForm2::CloseQuery() {
  if (!IsWindowEnabled(FHandle)) return;  // a run is going on
  try {
    FlushBeforeClose(FLogger);
  } catch (const std::exception& e) {
    ShowErrorMessage(FHandle, e.what());
    return;
  }
  DestroyWindow(FHandle);
}

void TForm2::RunHandler(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& e) {
    ShowErrorMessage(FHandle, e.what());
  }
}

void TForm2::KeepFocus() {
  HWND focus = GetFocus();
  // The form's own child that holds the focus (the grid for the grid's cell editor).
  while (focus != nullptr && GetParent(focus) != FHandle) focus = GetParent(focus);
  if (focus != nullptr) FFocus = focus;
}

}  // namespace norvale
