// The bitmap button and the status bar: system controls whose windows are subclassed, so that
// each sees what its form hands back to it and notices its window's end.

#include "platform/win32ui/Controls.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

#include "platform/win32ui/FormWindow.h"
#include "platform/win32ui/Native.h"

namespace norvale {

namespace {

constexpr int kGlyphSize = 16;
constexpr int kGlyphSpacing = 4;  // between the glyph and the caption

// The retry glyph: an open ring turning clockwise, its arrow head at the top right, in a
// square of kGlyphSize pixels whose top left corner is (Left, Top).
void DrawRetryGlyph(HDC Dc, int Left, int Top, COLORREF Color) {
  const double cx = Left + kGlyphSize / 2.0, cy = Top + kGlyphSize / 2.0, radius = 5;
  const double head = 40 * std::numbers::pi / 180;  // where the ring ends in its head
  auto at = [&](double Angle, double Radius) {
    return POINT{std::lround(cx + Radius * std::cos(Angle)),
                 std::lround(cy - Radius * std::sin(Angle))};
  };
  HPEN pen = CreatePen(PS_SOLID, 2, Color);
  HBRUSH brush = CreateSolidBrush(Color);
  HGDIOBJ oldPen = SelectObject(Dc, pen);
  HGDIOBJ oldBrush = SelectObject(Dc, brush);
  const POINT from = at(head, radius), to = at(-head, radius);
  // Arcs run counter-clockwise: from the head round the left side to the bottom right.
  Arc(Dc, std::lround(cx - radius), std::lround(cy - radius), std::lround(cx + radius),
      std::lround(cy + radius), from.x, from.y, to.x, to.y);
  // The head points along the ring's clockwise turn, into the gap.
  const double tx = std::sin(head), ty = std::cos(head);   // clockwise tangent, screen axes
  const double nx = std::cos(head), ny = -std::sin(head);  // outward normal, screen axes
  const POINT points[3] = {{std::lround(from.x + 3.5 * tx), std::lround(from.y + 3.5 * ty)},
                           {std::lround(from.x + 3 * nx), std::lround(from.y + 3 * ny)},
                           {std::lround(from.x - 3 * nx), std::lround(from.y - 3 * ny)}};
  SelectObject(Dc, GetStockObject(NULL_PEN));
  Polygon(Dc, points, 3);
  SelectObject(Dc, oldPen);
  SelectObject(Dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

// The bitmap button as its form asks for it to be drawn.
void DrawBitBtn(const DRAWITEMSTRUCT& Item) {
  HDC dc = Item.hDC;
  RECT rc = Item.rcItem;
  const bool pressed = Item.itemState & ODS_SELECTED;
  const bool focused = Item.itemState & ODS_FOCUS;
  const bool disabled = Item.itemState & ODS_DISABLED;

  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  if (focused) {  // the focused button answers Enter and Space: framed as the default one
    FrameRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&rc, -1, -1);
  }
  DrawFrameControl(dc, &rc, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));

  // The glyph and the caption, side by side and centred together.
  const std::wstring caption = ToWide(WindowText(WindowHandle(Item.hwndItem)));
  HGDIOBJ oldFont =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Item.hwndItem, WM_GETFONT, 0, 0)));
  RECT textRect{0, 0, 0, 0};
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &textRect,
            DT_SINGLELINE | DT_CALCRECT);
  const int textWidth = textRect.right - textRect.left;
  const int textHeight = textRect.bottom - textRect.top;
  // A caption too wide for the usual spacing (the font the system gave for the form's) gets
  // less of it.
  const int room = rc.right - rc.left - 4;
  const int spacing = std::clamp(room - kGlyphSize - textWidth, 1, kGlyphSpacing);
  const int shift = pressed ? 1 : 0;
  const int left = rc.left + (rc.right - rc.left - kGlyphSize - spacing - textWidth) / 2 + shift;
  const int middle = (rc.top + rc.bottom) / 2 + shift;
  DrawRetryGlyph(dc, left, middle - kGlyphSize / 2,
                 disabled ? GetSysColor(COLOR_GRAYTEXT) : RGB(0, 128, 0));
  const int captionLeft = left + kGlyphSize + spacing;
  RECT captionRect{captionLeft, middle - textHeight / 2, captionLeft + textWidth,
                   middle - textHeight / 2 + textHeight};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &captionRect, DT_SINGLELINE);
  SelectObject(dc, oldFont);

  if (focused) {
    RECT focus = Item.rcItem;
    InflateRect(&focus, -4, -4);
    DrawFocusRect(dc, &focus);
  }
}

}  // namespace

struct TControlProcs {
  static LRESULT CALLBACK Button(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                                 UINT_PTR Id, DWORD_PTR Data) {
    auto* button = reinterpret_cast<TBitBtn*>(Data);
    switch (Message) {
      case kReflectedCommand:
        if (HIWORD(WParam) == BN_CLICKED && button->OnClick) {
          try {
            button->OnClick();
          } catch (const std::exception& e) {
            button->FParent->ShowException(e);
          }
        }
        return 0;
      case kReflectedDrawItem:
        DrawBitBtn(*reinterpret_cast<const DRAWITEMSTRUCT*>(LParam));
        return TRUE;
      case WM_NCDESTROY:
        RemoveWindowSubclass(Window, Button, Id);
        button->FHandle = nullptr;
        break;
    }
    return DefSubclassProc(Window, Message, WParam, LParam);
  }

  static LRESULT CALLBACK StatusBar(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                                    UINT_PTR Id, DWORD_PTR Data) {
    auto* bar = reinterpret_cast<TStatusBar*>(Data);
    switch (Message) {
      case kParentResized:
        bar->Dock();
        return 0;
      case WM_NCDESTROY:
        RemoveWindowSubclass(Window, StatusBar, Id);
        bar->FHandle = nullptr;
        break;
    }
    return DefSubclassProc(Window, Message, WParam, LParam);
  }
};

TBitBtn::TBitBtn(TFormWindow& Parent, const TBounds& Bounds, const std::string& Caption)
    : FParent(&Parent) {
  HWND window = CreateControl(Parent, L"BUTTON", 0, WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, Bounds);
  FHandle = WindowHandle(window);
  SetWindowSubclass(window, TControlProcs::Button, 0, reinterpret_cast<DWORD_PTR>(this));
  SetWindowTextW(window, ToWide(Caption).c_str());
}

TBitBtn::~TBitBtn() {
  if (FHandle != nullptr) DestroyWindow(Native(FHandle));
}

std::string TBitBtn::Caption() const { return WindowText(FHandle); }

void TBitBtn::Click() const { SendMessageW(Native(FHandle), BM_CLICK, 0, 0); }

TStatusBar::TStatusBar(TFormWindow& Parent) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  // Placed by Dock, not by the control itself, and without a size grip.
  HWND window =
      CreateControl(Parent, STATUSCLASSNAMEW, 0, CCS_NOPARENTALIGN | CCS_NORESIZE, TBounds{});
  FHandle = WindowHandle(window);
  SetWindowSubclass(window, TControlProcs::StatusBar, 0, reinterpret_cast<DWORD_PTR>(this));
  SendMessageW(window, SB_SIMPLE, TRUE, 0);
  Dock();
}

TStatusBar::~TStatusBar() {
  if (FHandle != nullptr) DestroyWindow(Native(FHandle));
}

bool TStatusBar::Visible() const { return GetWindowLongW(Native(FHandle), GWL_STYLE) & WS_VISIBLE; }

void TStatusBar::SetVisible(bool Visible) {
  ShowWindow(Native(FHandle), Visible ? SW_SHOW : SW_HIDE);
}

void TStatusBar::SetSimpleText(const std::string& Text) {
  FSimpleText = Text;
  SendMessageW(Native(FHandle), SB_SETTEXTW, SB_SIMPLEID,
               reinterpret_cast<LPARAM>(ToWide(Text).c_str()));
  UpdateWindow(Native(FHandle));
}

void TStatusBar::Dock() {
  HWND window = Native(FHandle);
  RECT client;
  GetClientRect(GetParent(window), &client);
  MoveWindow(window, 0, client.bottom - kHeight, client.right, kHeight, TRUE);
}

}  // namespace norvale
