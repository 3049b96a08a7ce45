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
  explicit TGridEditorFilter(TStringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* editor = qobject_cast<QWidget*>(object);
      if (editor && grid_->KeyPress(static_cast<QKeyEvent*>(event))) return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  TStringGrid* grid_;
};

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(5 - 1, 2, parent) {
  setItemDelegate(new TGridEditorFilter(this));
  verticalHeader()->hide();
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  setHorizontalHeaderLabels({QString(), QString()});
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setCurrentCell(0, 0);
}

void TStringGrid::SetRowCount(int rows) { setRowCount(rows > 1 ? rows - 1 : 0); }

void TStringGrid::SetRow(int row) {
  setCurrentCell(row - 1, currentColumn() < 0 ? 0 : currentColumn());
}

void TStringGrid::SetCol(int col) { setCurrentCell(currentRow() < 0 ? 0 : currentRow(), col); }

std::string TStringGrid::Cells(int col, int row) const {
  const QTableWidgetItem* it = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
  return it ? it->text().toLatin1().toStdString() : std::string();
}

void TStringGrid::SetCells(int col, int row, const std::string& text) {
  const QString value = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  if (row == 0) {
    if (auto* it = horizontalHeaderItem(col)) {
      it->setText(value);
    } else {
      setHorizontalHeaderItem(col, new QTableWidgetItem(value));
    }
  } else if (auto* it = item(row - 1, col)) {
    it->setText(value);
  } else {
    setItem(row - 1, col, new QTableWidgetItem(value));
  }
}

void TStringGrid::SetDefaultRowHeight(int height) {
  verticalHeader()->setDefaultSectionSize(height);
  horizontalHeader()->setFixedHeight(height);
}

bool TStringGrid::KeyPress(QKeyEvent* event) {
  if (!OnKeyPress || event->text().size() != 1) return false;
  const QChar typed = event->text().at(0);
  if (typed.unicode() > 0xFF) return false;
  char key = static_cast<char>(typed.unicode());
  OnKeyPress(key);
  return key == 0;
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
  if (KeyPress(event)) {
    event->accept();
    return;
  }
  // Enter opens the current cell's editor, as it closes an open one.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      state() != QAbstractItemView::EditingState && currentIndex().isValid()) {
    edit(currentIndex());
    event->accept();
    return;
  }
  QTableWidget::keyPressEvent(event);
}

}  // namespace norvale
