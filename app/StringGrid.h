// An editable grid of text cells addressed as (column, row) with a fixed header row 0, over
// Qt's table widget. Every character typed into it, also into a cell's editor, goes first to
// OnKeyPress, which may swallow it by setting it to 0.
#pragma once

#include <QTableWidget>
#include <functional>
#include <string>

namespace norvale {

// Not thread-safe: a widget of the program's main thread.
class TStringGrid : public QTableWidget {
  Q_OBJECT

 public:
  explicit TStringGrid(QWidget* Parent = nullptr);

  // Rows including the header row 0.
  int RowCount() const { return rowCount() + 1; }
  void SetRowCount(int Rows);
  int ColCount() const { return columnCount(); }
  // The current cell; the header row is never current.
  int Row() const { return currentRow() + 1; }
  int Col() const { return currentColumn(); }
  void SetRow(int Row);
  void SetCol(int Col);

  // Cell texts as Latin-1 bytes.
  std::string Cells(int Col, int Row) const;
  void SetCells(int Col, int Row, const std::string& Text);

  void SetDefaultRowHeight(int Height);

  std::function<void(char& Key)> OnKeyPress;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  friend class TGridEditorFilter;
  // Offers the event's character to OnKeyPress; true when it was swallowed.
  bool KeyPress(QKeyEvent* Event);
};

}  // namespace norvale
