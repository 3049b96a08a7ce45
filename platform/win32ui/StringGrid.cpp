// The string grid: its window class, drawing, keys, mouse, scrolling and cell editor.

#include "platform/win32ui/StringGrid.h"

#include <algorithm>
#include <exception>

#include "platform/SystemError.h"
#include "platform/win32ui/FormWindow.h"
#include "platform/win32ui/Native.h"

namespace norvale {

namespace {

// The window class is registered under this name once per process, by the first grid made.
constexpr wchar_t kClassName[] = L"TStringGrid";
// The pitch of a column is its width plus kLine, and the pitch of a row is FRowHeight plus kLine.
constexpr int kLine = 1;        // the width of the lines between cells
constexpr int kTextMargin = 2;  // between a cell's edge and its text
// The count includes header row 0, so a new grid has data rows 1 to 4.
constexpr int kInitialRows = 5;
constexpr int kInitialCols = 2;
constexpr int kInitialColWidth = 64;

// The window that has the focus, as the grid's handles are kept.
TWindowHandle Focus() { return WindowHandle(GetFocus()); }

}  // namespace

struct TStringGridProcs {
  // The grid object arrives as CreateControl's Param. Messages sent before WM_NCCREATE find no
  // pointer and go to DefWindowProcW.
  static LRESULT CALLBACK Grid(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    if (Message == WM_NCCREATE) {
      auto* grid =
          static_cast<TStringGrid*>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams);
      grid->FHandle = WindowHandle(Window);
      SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(grid));
    }
    auto* grid = reinterpret_cast<TStringGrid*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (grid == nullptr) return DefWindowProcW(Window, Message, WParam, LParam);
    // The pointer and handles are cleared so that the object, which can outlive its window, no
    // longer touches it; the destructor then skips DestroyWindow.
    if (Message == WM_NCDESTROY) {
      SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
      grid->FHandle = nullptr;
      grid->FEditor = nullptr;
      grid->FEditing = false;
      return DefWindowProcW(Window, Message, WParam, LParam);
    }
    return Guarded(*grid, [&] { return grid->GridMessage(Message, WParam, LParam); });
  }

  static LRESULT CALLBACK Editor(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam,
                                 UINT_PTR Id, DWORD_PTR Data) {
    auto* grid = reinterpret_cast<TStringGrid*>(Data);
    // The editor removes its own subclass at its last message.
    if (Message == WM_NCDESTROY) {
      RemoveWindowSubclass(Window, Editor, Id);
      return DefSubclassProc(Window, Message, WParam, LParam);
    }
    return Guarded(*grid, [&] { return grid->EditorMessage(Message, WParam, LParam); });
  }

  // An error leaving a key or mouse handler is shown, as the program shows every error of an
  // event, and the grid goes on.
  template <typename THandler>
  static LRESULT Guarded(TStringGrid& Grid, THandler Handler) {
    try {
      // Both procedures route through here, so a handler's error reaches the form's ShowException
      // and the message still returns 0.
      return Handler();
    } catch (const std::exception& e) {
      Grid.FParent->ShowException(e);
      return 0;
    }
  }
};

TStringGrid::TStringGrid(TFormWindow& Parent, const TBounds& Bounds)
    : FParent(&Parent),
      FFont(Parent.Font()),
      FCells(kInitialRows, std::vector<std::string>(kInitialCols)),
      FColWidths(kInitialCols, kInitialColWidth) {
  // The static is initialised once, so registration runs only for the first grid. If it failed,
  // each later construction throws as well.
  static const ATOM registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.style = CS_DBLCLKS;
    type.lpfnWndProc = TStringGridProcs::Grid;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.lpszClassName = kClassName;
    return RegisterClassExW(&type);
  }();
  if (registered == 0) ThrowLastSystemError("RegisterClassEx TStringGrid");

  // WM_NCCREATE sets FHandle inside this call, so the editor below can use the grid as its parent.
  CreateControl(Parent, kClassName, WS_EX_CLIENTEDGE, WS_VISIBLE | WS_TABSTOP, Bounds, this);

  // The editor is a hidden child of the grid with zero size until ShowEditor places it over a
  // cell.
  HWND editor = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_AUTOHSCROLL, 0, 0, 0, 0,
                                Native(FHandle), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (editor == nullptr) ThrowLastSystemError("CreateWindowEx EDIT");
  FEditor = WindowHandle(editor);
  SendMessageW(editor, WM_SETFONT, reinterpret_cast<WPARAM>(Native(FFont)), FALSE);
  SendMessageW(editor, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1));
  SetWindowSubclass(editor, TStringGridProcs::Editor, 0, reinterpret_cast<DWORD_PTR>(this));
  // Sets FTopRow and the scroll bar for the initial rows.
  UpdateScrollBar();
}

TStringGrid::~TStringGrid() {
  if (FHandle != nullptr) DestroyWindow(Native(FHandle));
}

void TStringGrid::SetRowCount(int Rows) {
  // A grid keeps at least the header and one data row, so FRow, which is never below 1, stays
  // valid. An editor whose row is dropped closes without keeping its text.
  Rows = std::max(Rows, 2);
  if (FEditing && FEditRow >= Rows) HideEditor(false, Focus() == FEditor);
  // New rows get ColCount empty cells; existing rows are left as they are.
  FCells.resize(Rows, std::vector<std::string>(FColWidths.size()));
  // Shrinking from 10 rows to 4 with FRow 7, for example, makes FRow 3.
  if (FRow >= Rows) FRow = Rows - 1;
  UpdateScrollBar();
  ScrollIntoView(FRow);
  Invalidate();
}

std::string TStringGrid::Cells(int Col, int Row) const {
  // Out-of-range cells read as empty instead of failing.
  if (Row < 0 || Row >= RowCount() || Col < 0 || Col >= ColCount()) return {};
  return FCells[Row][Col];
}

void TStringGrid::SetCells(int Col, int Row, const std::string& Text) {
  if (Row < 0 || Row >= RowCount() || Col < 0 || Col >= ColCount()) return;
  FCells[Row][Col] = Text;
  Invalidate();
}

void TStringGrid::SetDefaultRowHeight(int Height) {
  // The minimum of 1 keeps the row pitch above zero for the divisions in CellAt and VisibleRows.
  FRowHeight = std::max(Height, 1);
  UpdateScrollBar();
  Invalidate();
}

void TStringGrid::SetColWidths(int Col, int Width) {
  // at() throws std::out_of_range for a column that does not exist; a negative width becomes 0.
  FColWidths.at(Col) = std::max(Width, 0);
  Invalidate();
}

intptr_t TStringGrid::GridMessage(unsigned Message, uintptr_t WParam, intptr_t LParam) {
  HWND grid = Native(FHandle);
  switch (Message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      // Returning 1 reports the background as erased.
      return 1;  // WM_PAINT covers every pixel
    case WM_SIZE:
      UpdateScrollBar();
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Invalidate();  // the current cell's focus frame
      return 0;
    case WM_GETDLGCODE: {
      // Arrows and characters are the grid's; Tab is the dialog's; Enter is the grid's too,
      // rather than the dialog's default button.
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      // LParam is the message being checked and may be null.
      const MSG* message = reinterpret_cast<const MSG*>(LParam);
      if (message && message->message == WM_KEYDOWN && message->wParam == VK_RETURN) {
        code |= DLGC_WANTMESSAGE;
      }
      return code;
    }
    case WM_KEYDOWN:
      KeyDown(WParam);
      return 0;
    case WM_CHAR:
      Char(static_cast<wchar_t>(WParam));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // Focusing the grid sends the editor WM_KILLFOCUS, which stores its text in the cell.
      SetFocus(grid);  // keeps what an open editor holds
      int col, row;
      if (CellAt(LOWORD(LParam), HIWORD(LParam), col, row)) {
        MoveTo(col, row);
        // A double click first makes the cell current, then opens the editor on it.
        if (Message == WM_LBUTTONDBLCLK) ShowEditor(std::nullopt);
      }
      return 0;
    }
    case WM_VSCROLL: {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_ALL;
      GetScrollInfo(grid, SB_VERT, &info);
      switch (LOWORD(WParam)) {
        case SB_LINEUP:
          ScrollTo(FTopRow - 1);
          break;
        case SB_LINEDOWN:
          ScrollTo(FTopRow + 1);
          break;
        case SB_PAGEUP:
          ScrollTo(FTopRow - VisibleRows());
          break;
        case SB_PAGEDOWN:
          ScrollTo(FTopRow + VisibleRows());
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          // The scroll range starts at 1 and its position is the top row, so the thumb position is
          // used directly.
          ScrollTo(info.nTrackPos);
          break;
        case SB_TOP:
          ScrollTo(1);
          break;
        case SB_BOTTOM:
          // ScrollTo clamps this to the top row of the last full page.
          ScrollTo(RowCount());
          break;
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
      // One notch away from the user (+120) scrolls up one row. A partial delta below 120
      // truncates to 0.
      ScrollTo(FTopRow - GET_WHEEL_DELTA_WPARAM(WParam) / WHEEL_DELTA);
      return 0;
    case WM_SETFONT:
      // The font is only referenced, not owned. The low word of LParam is the redraw flag.
      FFont = FontHandle(reinterpret_cast<HFONT>(WParam));
      if (FEditor != nullptr) SendMessageW(Native(FEditor), WM_SETFONT, WParam, LParam);
      if (LOWORD(LParam)) Invalidate();
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(Native(FFont));
  }
  return DefWindowProcW(grid, Message, WParam, LParam);
}

intptr_t TStringGrid::EditorMessage(unsigned Message, uintptr_t WParam, intptr_t LParam) {
  HWND editor = Native(FEditor);
  switch (Message) {
    case WM_GETDLGCODE:
      // Enter, Escape and Tab come to the editor, which decides what they do.
      return DefSubclassProc(editor, Message, WParam, LParam) | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      switch (WParam) {
        case VK_TAB: {
          // Tab stores the text, then moves the focus to the form's next tab stop after the grid,
          // or the previous one with Shift.
          HideEditor(true, true);
          HWND next = GetNextDlgTabItem(GetParent(Native(FHandle)), Native(FHandle),
                                        GetKeyState(VK_SHIFT) < 0);
          if (next != nullptr) SetFocus(next);
          return 0;
        }
        case VK_UP:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT:
          // The text is kept and the key then moves the current cell, as it does in the grid.
          HideEditor(true, true);
          KeyDown(WParam);
          return 0;
      }
      break;
    case WM_CHAR: {
      // The WM_KEYDOWN for Tab has already been handled, so its character is dropped.
      if (WParam == '\t') return 0;  // Tab is handled as a key
      // OnKeyPress may replace the key, or set it to 0 to drop it.
      const wchar_t key = OfferKey(static_cast<wchar_t>(WParam));
      if (key == 0) return 0;
      if (key == '\r') {
        HideEditor(true, true);
        return 0;
      }
      if (key == 0x1B) {  // Escape
        HideEditor(false, true);
        return 0;
      }
      // A replaced key reaches the edit control in place of the typed one.
      WParam = key;
      break;
    }
    case WM_KILLFOCUS:
      // Losing the focus keeps the text but does not pull the focus back to the grid.
      HideEditor(true, false);
      break;
  }
  return DefSubclassProc(editor, Message, WParam, LParam);
}

void TStringGrid::KeyDown(uintptr_t Key) {
  const bool control = GetKeyState(VK_CONTROL) < 0;
  switch (Key) {
    case VK_UP:
      MoveTo(FCol, FRow - 1);
      break;
    case VK_DOWN:
      MoveTo(FCol, FRow + 1);
      break;
    case VK_LEFT:
      MoveTo(FCol - 1, FRow);
      break;
    case VK_RIGHT:
      MoveTo(FCol + 1, FRow);
      break;
    case VK_HOME:
      // Ctrl+Home goes to row 1, the first data row, because the header is never current.
      control ? MoveTo(FCol, 1) : MoveTo(0, FRow);
      break;
    case VK_END:
      control ? MoveTo(FCol, RowCount() - 1) : MoveTo(ColCount() - 1, FRow);
      break;
    case VK_PRIOR:
      // Moves by one page; MoveTo clamps the result to the data rows.
      MoveTo(FCol, FRow - VisibleRows());
      break;
    case VK_NEXT:
      MoveTo(FCol, FRow + VisibleRows());
      break;
    case VK_F2:
      ShowEditor(std::nullopt);
      break;
  }
}

void TStringGrid::Char(wchar_t Key) {
  Key = OfferKey(Key);
  if (Key == '\r') {
    // Enter opens the editor with the cell's text.
    ShowEditor(std::nullopt);
  } else if (Key == '\b') {
    ShowEditor(std::wstring());  // the cell's text, all selected, is what Backspace removes
  } else if (Key >= 0x20 && Key != 0x7F) {
    ShowEditor(std::wstring(1, Key));
  }
}

wchar_t TStringGrid::OfferKey(wchar_t Key) {
  // Characters above 0xFF skip the hook and pass unchanged.
  if (!OnKeyPress || Key > 0xFF) return Key;
  char key = static_cast<char>(Key);
  OnKeyPress(key);
  // Converting back through unsigned char keeps a key such as 0xE9 from becoming a negative value.
  return static_cast<unsigned char>(key);
}

void TStringGrid::MoveTo(int Col, int Row) {
  Col = std::clamp(Col, 0, ColCount() - 1);
  // The header row is never current. With 5 rows, for example, MoveTo(0, 9) lands on row 4.
  Row = std::clamp(Row, 1, RowCount() - 1);
  // Moving to another cell closes the editor with its text kept. The focus returns to the grid
  // only if the editor had it.
  if (FEditing && (Col != FEditCol || Row != FEditRow)) HideEditor(true, Focus() == FEditor);
  FCol = Col;
  FRow = Row;
  ScrollIntoView(Row);
  Invalidate();
}

void TStringGrid::ShowEditor(const std::optional<std::wstring>& Typed) {
  if (FEditing) return;
  ScrollIntoView(FRow);
  HWND editor = Native(FEditor);
  const TBounds cell = CellBounds(FCol, FRow);
  // With no typed text the editor starts with the cell's text; typed text replaces it.
  const std::wstring text = Typed ? *Typed : ToWide(FCells[FRow][FCol]);
  SetWindowTextW(editor, text.c_str());
  MoveWindow(editor, cell.Left, cell.Top, cell.Width, cell.Height, FALSE);
  FEditing = true;
  FEditCol = FCol;
  FEditRow = FRow;
  ShowWindow(editor, SW_SHOW);
  SetFocus(editor);
  const LPARAM end = static_cast<LPARAM>(text.size());
  // After typed text the caret sits at its end; otherwise (0, -1) selects the whole text.
  SendMessageW(editor, EM_SETSEL, Typed ? end : 0, Typed ? end : -1);
}

void TStringGrid::HideEditor(bool Keep, bool FocusGrid) {
  // Changing the focus below sends the editor WM_KILLFOCUS, which calls back here; FHiding makes
  // that nested call return at once.
  if (!FEditing || FHiding) return;
  FHiding = true;
  // The text is read while the editor still holds it.
  if (Keep) FCells[FEditRow][FEditCol] = WindowText(FEditor);
  FEditing = false;
  if (FocusGrid) SetFocus(Native(FHandle));
  ShowWindow(Native(FEditor), SW_HIDE);
  FHiding = false;
  Invalidate();
}

TBounds TStringGrid::CellBounds(int Col, int Row) const {
  int left = 0;
  // Each earlier column adds its width plus one line.
  for (int c = 0; c < Col; ++c) left += FColWidths[c] + kLine;
  // Header row 0 stays at the top, and data rows count from FTopRow. With FRowHeight 18, FTopRow 3
  // and Row 5, the top is 19 × 3 = 57.
  const int top = Row == 0 ? 0 : (FRowHeight + kLine) * (1 + Row - FTopRow);
  return TBounds{left, top, FColWidths[Col], FRowHeight};
}

bool TStringGrid::CellAt(int X, int Y, int& Col, int& Row) const {
  const int pitch = FRowHeight + kLine;
  // A point in the header row is no cell.
  if (Y < pitch) return false;  // the header row
  Row = FTopRow + (Y - pitch) / pitch;
  if (Row >= RowCount()) return false;
  int left = 0;
  for (Col = 0; Col < ColCount(); ++Col) {
    // A click on a column's right line counts for that column; a point past the last column is no
    // cell.
    if (X < left + FColWidths[Col] + kLine) return true;
    left += FColWidths[Col] + kLine;
  }
  return false;
}

int TStringGrid::VisibleRows() const {
  RECT client;
  GetClientRect(Native(FHandle), &client);
  const int pitch = FRowHeight + kLine;
  // The client height less the header, divided by the pitch, with a minimum of 1. A height of 100
  // and a pitch of 19 give (100 − 19) / 19 = 4.
  return std::max(1, static_cast<int>((client.bottom - pitch) / pitch));
}

void TStringGrid::ScrollTo(int TopRow) {
  // The last top row is the one that fills the final page. With 20 rows and 4 visible, that is row
  // 16, showing rows 16 to 19.
  const int last = std::max(1, RowCount() - VisibleRows());
  TopRow = std::clamp(TopRow, 1, last);
  if (TopRow == FTopRow) return;
  // The editor's cell moves when the grid scrolls, so the editor closes with its text kept.
  HideEditor(true, Focus() == FEditor);
  FTopRow = TopRow;
  UpdateScrollBar();
  Invalidate();
}

void TStringGrid::ScrollIntoView(int Row) {
  if (Row < FTopRow) {
    ScrollTo(Row);
  } else if (Row >= FTopRow + VisibleRows()) {
    // With FTopRow 1, 4 visible rows and Row 6, this scrolls to 3, showing rows 3 to 6.
    ScrollTo(Row - VisibleRows() + 1);
  }
}

void TStringGrid::UpdateScrollBar() {
  if (FHandle == nullptr) return;
  HWND grid = Native(FHandle);
  const int dataRows = RowCount() - 1;
  const int visible = VisibleRows();
  // When all data rows fit, the top row resets to 1 and the bar is hidden.
  if (dataRows <= visible) {
    FTopRow = 1;
    ShowScrollBar(grid, SB_VERT, FALSE);
    return;
  }
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  // With range 1 to dataRows and a page of visible rows, the highest position is dataRows −
  // visible + 1, the same last top row that ScrollTo allows.
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 1;
  info.nMax = dataRows;
  info.nPage = static_cast<UINT>(visible);
  info.nPos = FTopRow;
  SetScrollInfo(grid, SB_VERT, &info, TRUE);
  ShowScrollBar(grid, SB_VERT, TRUE);
}

void TStringGrid::Invalidate() const {
  if (FHandle != nullptr) InvalidateRect(Native(FHandle), nullptr, FALSE);
}

void TStringGrid::Paint() const {
  HWND grid = Native(FHandle);
  PAINTSTRUCT paint;
  HDC screen = BeginPaint(grid, &paint);
  RECT client;
  GetClientRect(grid, &client);
  // Drawn off screen, then copied: no flicker while rows are added or the cell moves.
  HDC dc = CreateCompatibleDC(screen);
  // A minimum of 1 × 1 keeps the bitmap from being made with a zero size for an empty client area.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, std::max<LONG>(client.right, 1),
                                          std::max<LONG>(client.bottom, 1));
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HGDIOBJ oldFont = SelectObject(dc, Native(FFont));
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  // The focus frame is drawn only while the grid itself, not its editor, has the focus.
  const bool focused = GetFocus() == grid;

  auto drawRow = [&](int Row) {
    for (int col = 0; col < ColCount(); ++col) {
      RECT cell = NativeRect(CellBounds(col, Row));
      int textColor = COLOR_WINDOWTEXT;
      if (Row == 0) {
        FillRect(dc, &cell, GetSysColorBrush(COLOR_BTNFACE));
        RECT edge = cell;
        DrawEdge(dc, &edge, BDR_RAISEDINNER, BF_RECT);
        textColor = COLOR_BTNTEXT;
      } else if (Row == FRow && col == FCol) {
        FillRect(dc, &cell, GetSysColorBrush(COLOR_HIGHLIGHT));
        textColor = COLOR_HIGHLIGHTTEXT;
      }
      SetTextColor(dc, GetSysColor(textColor));
      const std::wstring text = ToWide(FCells[Row][col]);
      // ETO_CLIPPED keeps long text inside its cell.
      ExtTextOutW(dc, cell.left + kTextMargin, cell.top + kTextMargin, ETO_CLIPPED, &cell,
                  text.c_str(), static_cast<UINT>(text.size()), nullptr);
      if (Row == FRow && col == FCol && focused) DrawFocusRect(dc, &cell);
      // The lines on the cell's right and bottom.
      RECT right{cell.right, cell.top, cell.right + kLine, cell.bottom + kLine};
      RECT bottom{cell.left, cell.bottom, cell.right + kLine, cell.bottom + kLine};
      HBRUSH line = GetSysColorBrush(Row == 0 ? COLOR_BTNSHADOW : COLOR_BTNFACE);
      FillRect(dc, &right, line);
      FillRect(dc, &bottom, line);
    }
  };
  drawRow(0);
  for (int row = FTopRow; row < RowCount(); ++row) {
    // Rows are drawn until one starts below the client area, so a partly visible last row is still
    // drawn.
    if (CellBounds(0, row).Top >= client.bottom) break;
    drawRow(row);
  }

  // The finished image reaches the screen in a single copy.
  BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  EndPaint(grid, &paint);
}

}  // namespace norvale
