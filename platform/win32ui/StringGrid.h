// An editable grid of text cells addressed as (column, row), with a fixed header row 0, over the
// Win32 API, a control of a form: a window of its own draws the cells, and a cell is edited in
// an EDIT control laid over it. Every character typed into the grid, also into a cell's editor,
// goes first to OnKeyPress, which may swallow it by setting it to 0.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32ui/Application.h"

namespace norvale {

class TFormWindow;

// Keys: the arrows, Home, End and the page keys move the current cell; a typed character opens
// the editor with that character, F2 and Enter open it with the cell's text, a double click
// too; in the editor Enter keeps the text, Escape drops it, and Up, Down, a move of the current
// cell or the focus leaving keep it. Tab leaves the grid for the next control. An error that
// leaves a key or mouse handler is shown by the form. Not thread-safe: it lives on the thread of
// its form.
class TStringGrid {
 public:
  // The grid's defaults: two columns of 64 pixels, five rows of 24.
  TStringGrid(TFormWindow& Parent, const TBounds& Bounds);
  ~TStringGrid();
  TStringGrid(const TStringGrid&) = delete;
  TStringGrid& operator=(const TStringGrid&) = delete;

  TWindowHandle Handle() const { return FHandle; }
  // The cell editor, and whether it is open over the current cell.
  TWindowHandle Editor() const { return FEditor; }
  bool EditorMode() const { return FEditing; }

  // Rows including the header row 0; at least one data row.
  int RowCount() const { return static_cast<int>(FCells.size()); }
  void SetRowCount(int Rows);
  int ColCount() const { return static_cast<int>(FColWidths.size()); }
  // The current cell; the header row is never current.
  int Row() const { return FRow; }
  int Col() const { return FCol; }
  void SetRow(int Row) { MoveTo(FCol, Row); }
  void SetCol(int Col) { MoveTo(Col, FRow); }
  // The first data row on screen.
  int TopRow() const { return FTopRow; }

  // Cell texts as Latin-1 bytes; a cell outside the grid reads empty and is not written.
  std::string Cells(int Col, int Row) const;
  void SetCells(int Col, int Row, const std::string& Text);

  int DefaultRowHeight() const { return FRowHeight; }
  void SetDefaultRowHeight(int Height);
  int ColWidths(int Col) const { return FColWidths.at(Col); }
  void SetColWidths(int Col, int Width);

  std::function<void(char& Key)> OnKeyPress;

 private:
  friend struct TStringGridProcs;  // the window procedures of the grid and its editor

  intptr_t GridMessage(unsigned Message, uintptr_t WParam, intptr_t LParam);
  intptr_t EditorMessage(unsigned Message, uintptr_t WParam, intptr_t LParam);

  void KeyDown(uintptr_t Key);  // a virtual-key code
  void Char(wchar_t Key);
  // Offers Key to OnKeyPress; the key left afterwards, 0 when it was swallowed.
  wchar_t OfferKey(wchar_t Key);
  void MoveTo(int Col, int Row);
  // Opens the editor over the current cell: with Typed as its text and the caret after it, or
  // with the cell's text all selected.
  void ShowEditor(const std::optional<std::wstring>& Typed);
  // Closes the editor, writing its text into its cell when Keep; the grid takes the focus
  // when FocusGrid.
  void HideEditor(bool Keep, bool FocusGrid);
  // Draws the grid in answer to WM_PAINT.
  void Paint() const;
  TBounds CellBounds(int Col, int Row) const;
  bool CellAt(int X, int Y, int& Col, int& Row) const;
  int VisibleRows() const;  // data rows wholly on screen, at least 1
  void ScrollTo(int TopRow);
  void ScrollIntoView(int Row);
  void UpdateScrollBar();
  void Invalidate() const;

  TFormWindow* FParent;
  TWindowHandle FHandle = nullptr;
  TWindowHandle FEditor = nullptr;
  TFontHandle FFont;
  std::vector<std::vector<std::string>> FCells;  // [row][column]
  std::vector<int> FColWidths;
  int FRowHeight = 24;
  int FRow = 1;
  int FCol = 0;
  int FTopRow = 1;
  bool FEditing = false;
  int FEditRow = 0;
  int FEditCol = 0;
  bool FHiding = false;  // HideEditor is at work: the focus change it makes closes nothing more
};

}  // namespace norvale
