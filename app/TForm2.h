// The program's one window: a grid of state codes and ICMS rates and a button that rebuilds
// the tax table IMPOSTOS_PRODUTOS, handing every statement to the replication change logger.
// A successful run flushes the logger, says "Teminado..." and closes the window.
#pragma once

#include <QElapsedTimer>
#include <QPushButton>
#include <QStatusBar>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/StringGrid.h"
#include "changelog/changelog.h"
#include "db/db.h"

namespace norvale {

// Not thread-safe: it lives on the program's main thread, like every window.
class TForm2 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* Parent = nullptr);
  ~TForm2() override;

  // The window's components and state, reachable as the form designer would expose them.
  QPushButton* BitBtn1 = nullptr;
  TDatabase Database1;
  TStringGrid* StringGrid1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  std::unique_ptr<TChangeLogger> FLogger;  // from the first hand-off to a successful flush
  int32_t FGroupCounter = 0;               // statement group: one per product

  void FormCreate();
  void StringGrid1KeyPress(char& Key);
  void BitBtn1Click();

 protected:
  // Writes the records a failed run left queued before the window goes; a failing write
  // keeps the window open. Ignored while a run is going on.
  void closeEvent(QCloseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  // Shows the product being processed and lets the window repaint, at most every few
  // milliseconds: the status bar shows the current product whenever the screen is redrawn,
  // without a repaint per product.
  void ShowProduct(const std::string& Code);
  // Brings the records of a run that was killed into the logs, quietly: a database that cannot
  // be reached now reports itself at the next run, which recovers first.
  void RecoverQuietly();
  // Runs an event handler; an error that leaves it is shown, and the window stays as it is.
  void Handle(const std::function<void()>& Handler);

  QElapsedTimer FRedrawClock;
};

// Shows Message in a modal message box with an error icon, a full stop appended as
// ErrorDisplayText does.
void ShowErrorMessage(QWidget* Parent, const std::string& Message);

// The title of the program's message boxes.
inline constexpr char kMessageTitle[] = "Norvale impostos";

}  // namespace norvale
