// The Win32 window in-process, on a display, against a scratch SQLite database: its layout, the
// grid's keys as the message loop delivers them (Enter in either column, typing, Escape, Tab,
// the hook that sees every character first), Alt+E and whole runs checked in the tax table and
// byte for byte in the log file, and a failed run whose records the close writes, or, when it
// cannot, says that the next start will.
#include "app/win32/TForm2.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/RunDriver.h"
#include "app/Statements.h"
#include "changelog/Module.h"
#include "platform/win32ui/Native.h"
#include "testing/Database.h"
#include "testing/RunLog.h"
#include "testing/TempDir.h"

namespace norvale {
namespace {

using testing::Records;
using testing::WholeRunLog;
using testing::WithoutTimes;

struct TBoxSeen {
  bool Shown = false;
  std::string Text;
  bool Icon = false;
};

std::string ClassOf(HWND Window) {
  wchar_t name[64] = {};
  GetClassNameW(Window, name, 64);
  return FromWide(name);
}

// The window that has the focus, as the toolkit hands out windows.
TWindowHandle Focus() { return WindowHandle(GetFocus()); }

// This process's visible message box, if one is open.
HWND FindMessageBox() {
  struct TSearch {
    HWND Box = nullptr;
  } search;
  EnumWindows(
      [](HWND Window, LPARAM Data) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(Window, &process);
        if (process != GetCurrentProcessId() || !IsWindowVisible(Window)) return TRUE;
        if (ClassOf(Window) != "#32770" || WindowText(WindowHandle(Window)) != kMessageTitle)
          return TRUE;
        reinterpret_cast<TSearch*>(Data)->Box = Window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Box;
}

// Runs Action; the first message box it opens is read (its text, whether it shows an icon)
// and answered with OK from another thread, as a user would.
TBoxSeen AnswerMessageBox(const std::function<void()>& Action) {
  TBoxSeen seen;
  std::atomic<bool> done{false};
  std::thread answer([&] {
    for (int i = 0; i < 3000 && !done; ++i) {
      if (HWND box = FindMessageBox()) {
        EnumChildWindows(
            box,
            [](HWND Child, LPARAM Data) -> BOOL {
              auto* found = reinterpret_cast<TBoxSeen*>(Data);
              if (ClassOf(Child) != "Static" || !IsWindowVisible(Child)) return TRUE;
              if ((GetWindowLongW(Child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                found->Icon = SendMessageW(Child, STM_GETICON, 0, 0) != 0;
              } else if (!WindowText(WindowHandle(Child)).empty()) {
                found->Text = WindowText(WindowHandle(Child));
              }
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&seen));
        seen.Shown = true;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return;
      }
      Sleep(10);
    }
  });
  Action();
  done = true;
  answer.join();
  return seen;
}

class Win32FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir.Write("NORVALE.db", "");
    FModule = std::make_unique<TChangeLogModule>(FDir.Path() + "logs");
    testing::OpenDatabase(FSetup, FDir.Path(), "NORVALE", "SETUP");
    Exec(kProdutosTableSQL);
    Exec(kImpostosProdutosTableSQL);

    FForm = std::make_unique<TForm2>();
    FForm->Database1.SetAliasDirectory(FDir.Path());
    FForm->Show();
    Pump();
  }

  void TearDown() override {
    FForm.reset();
    // The window posted the end of the program when it went; the next test's loop goes on.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    FModule.reset();
  }

  void Exec(const std::string& SQL) { testing::ExecSQL("SETUP", SQL); }

  std::vector<std::string> TaxRows() {
    TQuery query;
    query.SetDatabaseName("SETUP");
    query.SetSQL(
        "SELECT imposto_produto || '|' || produto || '|' || estado || '|' || al_icms "
        "FROM IMPOSTOS_PRODUTOS ORDER BY imposto_produto");
    query.Open();
    std::vector<std::string> rows;
    for (; !query.Eof(); query.Next()) rows.push_back(query.Fields(0)->AsString());
    return rows;
  }

  std::string LogText() const {
    std::error_code error;
    for (const auto& day : std::filesystem::directory_iterator(FDir.Path() + "logs", error)) {
      std::ifstream log(day.path() / "NORVALE.IMPOSTOS_PRODUTOS.log", std::ios::binary);
      if (log) return WithoutTimes(std::string(std::istreambuf_iterator<char>(log), {}));
    }
    return {};
  }

  void Pump() { ProcessMessages(FForm->Handle()); }

  // A key pressed and let go, as the message loop gets it from the keyboard: the dialog keys
  // first, then translated into its character.
  void Key(UINT VirtualKey) {
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(VirtualKey, MAPVK_VK_TO_VSC)) << 16;
    MSG down{GetFocus(), WM_KEYDOWN, VirtualKey, 1 | scan, 0, {}};
    DispatchWindowMessage(FForm->Handle(), down);
    Pump();
    MSG up{GetFocus(), WM_KEYUP, VirtualKey, 1 | scan | (3 << 30), 0, {}};
    DispatchWindowMessage(FForm->Handle(), up);
    Pump();
  }

  // Characters typed into whatever has the focus.
  void Type(const std::string& Text) {
    for (char c : Text) {
      MSG typed{GetFocus(), WM_CHAR, static_cast<unsigned char>(c), 1, 0, {}};
      DispatchWindowMessage(FForm->Handle(), typed);
      Pump();
    }
  }

  // A child's place in the form's client area as "left,top widthxheight".
  std::string Bounds(TWindowHandle Child) const {
    RECT rect;
    GetWindowRect(Native(Child), &rect);
    MapWindowPoints(nullptr, Native(FForm->Handle()), reinterpret_cast<POINT*>(&rect), 2);
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
           std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top);
  }

  TTempDir FDir{"norvale-win32form"};
  std::unique_ptr<TChangeLogModule> FModule;
  TDatabase FSetup;
  std::unique_ptr<TForm2> FForm;
};

TEST_F(Win32FormTest, StartsAsTheQtWindowDoes) {
  TForm2& f = *FForm;
  EXPECT_EQ(WindowText(f.Handle()), "Form2");
  RECT client;
  GetClientRect(Native(f.Handle()), &client);
  EXPECT_EQ(client.right, 139);
  EXPECT_EQ(client.bottom, 186);
  EXPECT_EQ(f.BitBtn1->Caption(), "&Executar");
  EXPECT_EQ(Bounds(f.BitBtn1->Handle()), "56,136 75x25");
  EXPECT_EQ(Bounds(f.StringGrid1->Handle()), "8,8 113x120");
  EXPECT_FALSE(f.StatusBar1->Visible());
  EXPECT_EQ(Bounds(f.StatusBar1->Handle()), "0,167 139x19");
  EXPECT_EQ(f.StringGrid1->ColCount(), 2);
  EXPECT_EQ(f.StringGrid1->RowCount(), 5);
  const char* cells[5][2] = {{"UF", "%"}, {"SP", "18"}, {"RJ", "12"}, {"PR", "18"}, {"", ""}};
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 2; ++c) EXPECT_EQ(f.StringGrid1->Cells(c, r), cells[r][c]);
  }
  EXPECT_EQ(f.StringGrid1->ColWidths(0), 43);
  EXPECT_EQ(f.StringGrid1->ColWidths(1), 44);
  EXPECT_EQ(f.StringGrid1->DefaultRowHeight(), 19);
  EXPECT_EQ(f.FLogger, nullptr);
  EXPECT_EQ(f.FGroupCounter, 0);
  // The button comes first in the tab order, and has the focus.
  EXPECT_EQ(Focus(), f.BitBtn1->Handle());
}

// The pixels of a control as the screen shows it, once it has painted itself anew.
std::vector<COLORREF> Pixels(TWindowHandle Control) {
  HWND window = Native(Control);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  RECT client;
  GetClientRect(window, &client);
  HDC dc = GetDC(window);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) pixels.push_back(GetPixel(dc, x, y));
  }
  ReleaseDC(window, dc);
  return pixels;
}

// Space and Enter run the whole rebuild at once from the button that has the focus at start:
// it looks focused then, and otherwise once the focus has gone to the grid.
TEST_F(Win32FormTest, StartsWithTheFocusShownOnTheButton) {
  ASSERT_EQ(Focus(), FForm->BitBtn1->Handle());
  const std::vector<COLORREF> focused = Pixels(FForm->BitBtn1->Handle());
  SetFocus(Native(FForm->StringGrid1->Handle()));
  Pump();
  EXPECT_NE(Pixels(FForm->BitBtn1->Handle()), focused);
}

TEST_F(Win32FormTest, EnterMovesFromRateToNextState) {
  TStringGrid& g = *FForm->StringGrid1;
  SetFocus(Native(g.Handle()));

  // Rate column of a middle row: to the next row's state cell.
  g.SetRow(1);
  g.SetCol(1);
  Key(VK_RETURN);
  EXPECT_EQ(g.Row(), 2);
  EXPECT_EQ(g.Col(), 0);
  EXPECT_EQ(g.RowCount(), 5);
  EXPECT_FALSE(g.EditorMode());

  // Rate column of the last row: a new empty row, scrolled into view.
  g.SetRow(4);
  g.SetCol(1);
  Key(VK_RETURN);
  EXPECT_EQ(g.RowCount(), 6);
  EXPECT_EQ(g.Row(), 5);
  EXPECT_EQ(g.Col(), 0);
  EXPECT_EQ(g.Cells(0, 5), "");
  EXPECT_EQ(g.Cells(1, 5), "");
  EXPECT_EQ(g.TopRow(), 2);

  // State column: the grid opens the editor on the cell's text and stays on the cell...
  g.SetRow(2);
  g.SetCol(0);
  Key(VK_RETURN);
  EXPECT_EQ(g.Row(), 2);
  EXPECT_EQ(g.Col(), 0);
  ASSERT_TRUE(g.EditorMode());
  EXPECT_EQ(Focus(), g.Editor());
  EXPECT_EQ(WindowText(g.Editor()), "RJ");
  // ...and Enter in the editor closes it again, keeping the cell and its new text.
  Type("MG");  // the text was all selected
  Key(VK_RETURN);
  EXPECT_FALSE(g.EditorMode());
  EXPECT_EQ(Focus(), g.Handle());
  EXPECT_EQ(g.Row(), 2);
  EXPECT_EQ(g.Col(), 0);
  EXPECT_EQ(g.Cells(0, 2), "MG");

  // Rate column while its cell is being edited: the text is kept and the move happens.
  g.SetRow(3);
  g.SetCol(1);
  Key(VK_F2);
  ASSERT_TRUE(g.EditorMode());
  Type("7");
  Key(VK_RETURN);
  EXPECT_EQ(g.Cells(1, 3), "7");
  EXPECT_EQ(g.Row(), 4);
  EXPECT_EQ(g.Col(), 0);
  EXPECT_FALSE(g.EditorMode());
  EXPECT_EQ(g.RowCount(), 6);
}

TEST_F(Win32FormTest, TypingEditsArrowsMoveEscapeDrops) {
  TStringGrid& g = *FForm->StringGrid1;
  SetFocus(Native(g.Handle()));
  g.SetRow(1);
  g.SetCol(0);

  // A typed character replaces the cell's text in the editor; Escape drops the edit.
  Type("xy");
  ASSERT_TRUE(g.EditorMode());
  EXPECT_EQ(WindowText(g.Editor()), "xy");
  Key(VK_ESCAPE);
  EXPECT_FALSE(g.EditorMode());
  EXPECT_EQ(g.Cells(0, 1), "SP");
  EXPECT_TRUE(IsWindow(Native(FForm->Handle())));  // Escape does not close the window

  // Down leaves the editor, keeping its text, and moves.
  Type("AM");
  Key(VK_DOWN);
  EXPECT_FALSE(g.EditorMode());
  EXPECT_EQ(g.Cells(0, 1), "AM");
  EXPECT_EQ(g.Row(), 2);

  // Arrows move within the grid and stop at its edges; the header row is never current.
  const struct {
    UINT Key;
    int Col, Row;
  } moves[] = {{VK_RIGHT, 1, 2}, {VK_RIGHT, 1, 2}, {VK_UP, 1, 1},   {VK_UP, 1, 1},
               {VK_LEFT, 0, 1},  {VK_LEFT, 0, 1},  {VK_DOWN, 0, 2}, {VK_DOWN, 0, 3},
               {VK_DOWN, 0, 4},  {VK_DOWN, 0, 4}};
  for (const auto& move : moves) {
    Key(move.Key);
    EXPECT_EQ(g.Col(), move.Col) << "after key " << move.Key;
    EXPECT_EQ(g.Row(), move.Row) << "after key " << move.Key;
  }
  EXPECT_EQ(g.RowCount(), 5);  // Down at the last row adds none
}

TEST_F(Win32FormTest, KeyPressSeesEveryCharacterFirst) {
  TStringGrid& g = *FForm->StringGrid1;
  std::string seen;
  g.OnKeyPress = [&](char& Key) {
    seen += Key;
    if (Key == 'z') Key = 0;  // swallowed: neither the grid nor the editor gets it
    FForm->StringGrid1KeyPress(Key);
  };
  SetFocus(Native(g.Handle()));
  g.SetRow(1);
  g.SetCol(1);
  Type("z5z0");
  ASSERT_TRUE(g.EditorMode());
  EXPECT_EQ(WindowText(g.Editor()), "50");
  Key(VK_RETURN);  // in the rate column's editor: the window's handler moves on
  EXPECT_EQ(seen, "z5z0\r");
  EXPECT_EQ(g.Cells(1, 1), "50");
  EXPECT_EQ(g.Row(), 2);
  EXPECT_EQ(g.Col(), 0);
}

TEST_F(Win32FormTest, MouseSelectsEditsAndScrolls) {
  TStringGrid& g = *FForm->StringGrid1;
  // Rows are 19 pixels and a line high, the columns 43 and 44 wide and a line apart.
  auto at = [](int X, int Y) { return MAKELPARAM(X, Y); };
  SendMessageW(Native(g.Handle()), WM_LBUTTONDOWN, MK_LBUTTON, at(50, 3 * 20 + 5));
  EXPECT_EQ(Focus(), g.Handle());
  EXPECT_EQ(g.Col(), 1);
  EXPECT_EQ(g.Row(), 3);
  SendMessageW(Native(g.Handle()), WM_LBUTTONDOWN, MK_LBUTTON, at(50, 5));  // the header: no move
  EXPECT_EQ(g.Row(), 3);
  SendMessageW(Native(g.Handle()), WM_LBUTTONDBLCLK, MK_LBUTTON, at(10, 2 * 20 + 5));
  ASSERT_TRUE(g.EditorMode());
  EXPECT_EQ(g.Col(), 0);
  EXPECT_EQ(g.Row(), 2);
  EXPECT_EQ(WindowText(g.Editor()), "RJ");
  Type("ES");
  // A click elsewhere keeps what the editor holds.
  SendMessageW(Native(g.Handle()), WM_LBUTTONDOWN, MK_LBUTTON, at(10, 1 * 20 + 5));
  EXPECT_FALSE(g.EditorMode());
  EXPECT_EQ(g.Cells(0, 2), "ES");
  EXPECT_EQ(g.Row(), 1);

  // Four data rows fit; with eight the grid scrolls, and a row below the first on screen is
  // reached where it is drawn.
  g.SetRowCount(9);
  SendMessageW(Native(g.Handle()), WM_VSCROLL, SB_LINEDOWN, 0);
  SendMessageW(Native(g.Handle()), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(g.TopRow(), 3);
  SendMessageW(Native(g.Handle()), WM_LBUTTONDOWN, MK_LBUTTON, at(10, 1 * 20 + 5));
  EXPECT_EQ(g.Row(), 3);
  SendMessageW(Native(g.Handle()), WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(g.TopRow(), 5);
  Key(VK_UP);  // the current row comes back into view
  EXPECT_EQ(g.Row(), 2);
  EXPECT_EQ(g.TopRow(), 2);
}

TEST_F(Win32FormTest, TabMovesBetweenGridAndButton) {
  TStringGrid& g = *FForm->StringGrid1;
  SetFocus(Native(g.Handle()));
  g.SetRow(2);
  g.SetCol(1);
  Key(VK_TAB);
  EXPECT_EQ(Focus(), FForm->BitBtn1->Handle());
  EXPECT_EQ(g.Row(), 2);
  EXPECT_EQ(g.Col(), 1);  // no move between cells
  Key(VK_TAB);
  EXPECT_EQ(Focus(), g.Handle());

  // From the editor too, keeping what was typed.
  Type("9");
  ASSERT_TRUE(g.EditorMode());
  Key(VK_TAB);
  EXPECT_EQ(Focus(), FForm->BitBtn1->Handle());
  EXPECT_FALSE(g.EditorMode());
  EXPECT_EQ(g.Cells(1, 2), "9");
}

TEST_F(Win32FormTest, AltERunsRebuildsLogsSaysTeminadoAndCloses) {
  // Product 3 is of another kind and keeps its row; the highest key is 100.
  Exec("INSERT INTO produtos VALUES (1, 'A-1', 'AC'), (2, 'M-2', 'MP'), (3, 'X-3', 'PA')");
  Exec(
      "INSERT INTO IMPOSTOS_PRODUTOS VALUES (99, 1, 'SP', 'T', 'I', 17, 'F', 0, 0, 0, 0, 0), "
      "(100, 1, 'MG', 'T', 'I', 18, 'F', 0, 0, 0, 0, 0), "
      "(50, 2, 'SP', 'T', 'I', 17, 'F', 0, 0, 0, 0, 0), "
      "(7, 3, 'SP', 'T', 'I', 17, 'F', 0, 0, 0, 0, 0)");
  const TBoxSeen seen = AnswerMessageBox([&] {
    MSG altE{Native(FForm->Handle()), WM_SYSCHAR, 'e', 1 | (1 << 29), 0, {}};
    DispatchWindowMessage(FForm->Handle(), altE);
  });
  EXPECT_TRUE(seen.Shown);
  EXPECT_EQ(seen.Text, "Teminado...");
  EXPECT_FALSE(seen.Icon);
  EXPECT_EQ(FForm->Handle(), nullptr);  // closed
  EXPECT_EQ(FForm->FLogger, nullptr);
  EXPECT_EQ(FForm->FGroupCounter, 2);
  EXPECT_EQ(TaxRows(),
            (std::vector<std::string>{"7|3|SP|17", "101|1|SP|18", "102|1|RJ|12", "103|1|PR|18",
                                      "104|2|SP|18", "105|2|RJ|12", "106|2|PR|18"}));
  EXPECT_EQ(LogText(), WholeRunLog());
}

// The black-box script runs this test once more under a locale whose separator is a comma,
// naming it in NORVALE_DECIMAL_SEPARATOR.
TEST_F(Win32FormTest, RatesAreReadWithTheUserDecimalSeparator) {
  const std::string separator = LocaleDecimalSeparator();
  if (const char* expected = std::getenv("NORVALE_DECIMAL_SEPARATOR")) {
    EXPECT_EQ(separator, expected);
  }
  const std::string other = separator == "," ? "." : ",";
  Exec("INSERT INTO produtos VALUES (4, 'A-4', 'AC')");
  TStringGrid& g = *FForm->StringGrid1;
  g.SetCells(1, 1, "7" + other + "5");
  TBoxSeen seen = AnswerMessageBox([&] { FForm->BitBtn1->Click(); });
  EXPECT_EQ(seen.Text, "'7" + other + "5' is not a valid floating point value.");
  EXPECT_TRUE(seen.Icon);
  EXPECT_EQ(TaxRows(), std::vector<std::string>{});

  g.SetCells(1, 1, " 7" + separator + "5 ");  // blanks around a number do no harm
  g.SetCells(1, 2, "");                       // no rate: skipped, no key used
  seen = AnswerMessageBox([&] { FForm->BitBtn1->Click(); });
  EXPECT_EQ(seen.Text, "Teminado...");
  EXPECT_EQ(TaxRows(), (std::vector<std::string>{"1|4|SP|7.5", "2|4|PR|18"}));
}

TEST_F(Win32FormTest, ErrorIsShownAndCloseWritesTheQueuedRecords) {
  Exec("INSERT INTO produtos VALUES (1, 'A-1', 'AC'), (2, 'M-2', 'MP')");
  Exec("INSERT INTO IMPOSTOS_PRODUTOS VALUES (50, 2, 'SP', 'T', 'I', 17, 'F', 0, 0, 0, 0, 0)");
  Exec(
      "CREATE TRIGGER no_delete BEFORE DELETE ON IMPOSTOS_PRODUTOS WHEN old.produto = 2 BEGIN "
      "SELECT RAISE(ABORT, 'blocked'); END");
  TBoxSeen seen = AnswerMessageBox([&] { FForm->BitBtn1->Click(); });
  EXPECT_TRUE(seen.Shown);
  EXPECT_EQ(seen.Text, "blocked.");
  EXPECT_TRUE(seen.Icon);
  ASSERT_NE(FForm->Handle(), nullptr);  // the window stays, usable again
  EXPECT_TRUE(IsWindowEnabled(Native(FForm->Handle())));
  EXPECT_FALSE(FForm->StatusBar1->Visible());
  EXPECT_EQ(LogText(), "");

  // A bad rate is named; the run stops before its product changes anything.
  FForm->StringGrid1->SetCells(1, 2, "doze");
  seen = AnswerMessageBox([&] { FForm->BitBtn1->Click(); });
  EXPECT_EQ(seen.Text, "'doze' is not a valid floating point value.");
  ASSERT_NE(FForm->Handle(), nullptr);

  EXPECT_TRUE(FForm->Close());
  EXPECT_EQ(FForm->FLogger, nullptr);
  EXPECT_EQ(LogText(), Records({
                           "ihhnn00000000000000000;IMPOSTO_PRODUTO=51",
                           "ihhnn00000000000000001;IMPOSTO_PRODUTO=52",
                           "ihhnn00000000000000002;IMPOSTO_PRODUTO=53",
                       }));
}

TEST_F(Win32FormTest, CloseSaysUnwrittenRecordsWaitForTheNextStartWhichWritesThem) {
  Exec("INSERT INTO produtos VALUES (1, 'A-1', 'AC'), (2, 'M-2', 'MP')");
  Exec("INSERT INTO IMPOSTOS_PRODUTOS VALUES (50, 2, 'SP', 'T', 'I', 17, 'F', 0, 0, 0, 0, 0)");
  Exec(
      "CREATE TRIGGER no_delete BEFORE DELETE ON IMPOSTOS_PRODUTOS WHEN old.produto = 2 BEGIN "
      "SELECT RAISE(ABORT, 'blocked'); END");
  TBoxSeen seen = AnswerMessageBox([&] { FForm->BitBtn1->Click(); });
  EXPECT_EQ(seen.Text, "blocked.");
  // The day's log cannot be written: a folder stands where the file should be.
  const std::time_t now = std::time(nullptr);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
  const std::filesystem::path blocker =
      std::filesystem::path(FDir.Path()) / "logs" / day / "NORVALE.IMPOSTOS_PRODUTOS.log";
  std::filesystem::create_directories(blocker);
  bool closed = false;
  seen = AnswerMessageBox([&] { closed = FForm->Close(); });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(seen.Icon);
  EXPECT_NE(seen.Text.find(kWrittenAtNextStart), std::string::npos) << seen.Text;
  EXPECT_EQ(FForm->FLogger, nullptr);

  // The next start writes them.
  std::filesystem::remove(blocker);
  FForm.reset();
  FForm = std::make_unique<TForm2>();
  FForm->Database1.SetAliasDirectory(FDir.Path());
  FForm->Show();
  for (int i = 0; i < 200 && LogText().empty(); ++i) {
    Pump();
    Sleep(10);
  }
  EXPECT_EQ(LogText(), Records({
                           "ihhnn00000000000000000;IMPOSTO_PRODUTO=51",
                           "ihhnn00000000000000001;IMPOSTO_PRODUTO=52",
                           "ihhnn00000000000000002;IMPOSTO_PRODUTO=53",
                       }));
}

}  // namespace
}  // namespace norvale
