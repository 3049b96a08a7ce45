// What the window's grid does, whichever toolkit draws it: the cells it starts with, and Enter
// in the rate column moving to the next row's state cell (a new empty row after the last one).
// Enter in the state column is left to the grid, which opens or closes the cell's editor.
#pragma once

#include "app/Rebuild.h"

namespace norvale {

// TGrid has SetCells(Col, Row, Text), Row(), Col(), RowCount(), SetRowCount(), SetRow(), SetCol().
template <class TGrid>
void FillInitialGrid(TGrid& Grid) {
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 2; ++col) Grid.SetCells(col, row, kInitialGrid[row][col]);
  }
}

// The grid's key-press hook: Key becomes 0 when the key was dealt with here.
template <class TGrid>
void MoveOnEnter(TGrid& Grid, char& Key) {
  if (Key != '\r') return;
  if (Grid.Col() != 1) return;  // the grid opens or closes the state cell's editor
  const int next = Grid.Row() + 1;
  if (next == Grid.RowCount()) Grid.SetRowCount(Grid.RowCount() + 1);
  Grid.SetRow(next);
  Grid.SetCol(0);
  Key = 0;
}

}  // namespace norvale
