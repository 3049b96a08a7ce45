// The string grid: row 0 lives in the horizontal header, data row r in the table's row r - 1.

#include "app/StringGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QStyledItemDelegate>

namespace norvale {

// Offers keys typed into a cell's editor to the grid's OnKeyPress before the editor (or the
// delegate's own Enter handling) sees them.
class TGridEditorFilter : public QStyledItemDelegate {
 public:
  // The delegate is parented to the grid, and FGrid is kept so that editor keys can be handed to
  // the grid's KeyPress.
  explicit TGridEditorFilter(TStringGrid* Grid) : QStyledItemDelegate(Grid), FGrid(Grid) {}

 protected:
  // The base delegate installs itself as the event filter of each editor it creates; returning
  // true here keeps a swallowed key from both the editor and the delegate's own Enter commit.
  bool eventFilter(QObject* Object, QEvent* Event) override {
    if (Event->type() == QEvent::KeyPress) {
      auto* editor = qobject_cast<QWidget*>(Object);
      if (editor && FGrid->KeyPress(static_cast<QKeyEvent*>(Event))) return true;
    }
    return QStyledItemDelegate::eventFilter(Object, Event);
  }

 private:
  TStringGrid* FGrid;
};

// Five rows counting header row 0 means four table rows, which is the RowCount() of 5.
TStringGrid::TStringGrid(QWidget* Parent) : QTableWidget(5 - 1, 2, Parent) {
  setItemDelegate(new TGridEditorFilter(this));
  verticalHeader()->hide();
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  // Empty header items exist from the start, so SetCells on row 0 replaces their text instead of
  // creating items.
  setHorizontalHeaderLabels({QString(), QString()});
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  // Table cell (0, 0) is grid row 1, the first data row.
  setCurrentCell(0, 0);
}

// Rows counts the header, so SetRowCount(5) gives 4 table rows; 1 or less leaves none.
void TStringGrid::SetRowCount(int Rows) { setRowCount(Rows > 1 ? Rows - 1 : 0); }

void TStringGrid::SetRow(int Row) {
  // The current column is kept, falling back to 0 when no cell is current.
  setCurrentCell(Row - 1, currentColumn() < 0 ? 0 : currentColumn());
}

void TStringGrid::SetCol(int Col) { setCurrentCell(currentRow() < 0 ? 0 : currentRow(), Col); }

std::string TStringGrid::Cells(int Col, int Row) const {
  const QTableWidgetItem* it = Row == 0 ? horizontalHeaderItem(Col) : item(Row - 1, Col);
  return it ? it->text().toLatin1().toStdString() : std::string();
}

void TStringGrid::SetCells(int Col, int Row, const std::string& Text) {
  // Each byte becomes the code point of the same value, which mirrors toLatin1 in Cells.
  const QString value = QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
  if (Row == 0) {
    if (auto* it = horizontalHeaderItem(Col)) {
      it->setText(value);
    } else {
      setHorizontalHeaderItem(Col, new QTableWidgetItem(value));
    }
  } else if (auto* it = item(Row - 1, Col)) {
    it->setText(value);
  } else {
    setItem(Row - 1, Col, new QTableWidgetItem(value));
  }
}

void TStringGrid::SetDefaultRowHeight(int Height) {
  verticalHeader()->setDefaultSectionSize(Height);
  horizontalHeader()->setFixedHeight(Height);
}

bool TStringGrid::KeyPress(QKeyEvent* Event) {
  // Only events carrying exactly one character are offered; keys such as arrows carry no text.
  if (!OnKeyPress || Event->text().size() != 1) return false;
  const QChar typed = Event->text().at(0);
  // A character beyond 0xFF does not fit a Latin-1 char, so the handler never sees it.
  if (typed.unicode() > 0xFF) return false;
  char key = static_cast<char>(typed.unicode());
  OnKeyPress(key);
  // Swallowed only when the handler sets Key to 0; any other new value it writes is not used. For
  // example, Enter arrives as 13, and 13 reset to 0 returns true.
  return key == 0;
}

void TStringGrid::keyPressEvent(QKeyEvent* Event) {
  if (KeyPress(Event)) {
    Event->accept();
    return;
  }
  // Enter opens the current cell's editor, as it closes an open one.
  if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) &&
      state() != QAbstractItemView::EditingState && currentIndex().isValid()) {
    edit(currentIndex());
    Event->accept();
    return;
  }
  // Other keys, including typing that starts an edit through AnyKeyPressed, get the table's
  // default handling.
  QTableWidget::keyPressEvent(Event);
}

}  // namespace norvale
