// The program's one window: a grid of state codes and ICMS rates and a button that rebuilds
// the tax table IMPOSTOS_PRODUTOS, handing every statement to the replication change logger.
// A successful run flushes the logger, says "Teminado..." and closes the window.
#pragma once

#include <QPushButton>
#include <QStatusBar>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/RunDriver.h"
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
  // Writes the records a failed run left queued before the window goes; when they cannot be
  // written, says that the next start will, and goes all the same. Ignored while a run is
  // going on.
  void closeEvent(QCloseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  // Shows the focus from the start, where the keys go.
  void showEvent(QShowEvent* Event) override;

 private:
  // Runs an event handler; an error that leaves it is shown, and the window stays as it is.
  void Handle(const std::function<void()>& Handler);
};

// Shows Message in a modal message box with an error icon, a full stop appended as
// ErrorDisplayText does.
void ShowErrorMessage(QWidget* Parent, const std::string& Message);

}  // namespace norvale
