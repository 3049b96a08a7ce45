// What the window does around the rebuild run whatever its toolkit, shared by the Qt window
// (Linux) and the Win32 window (Windows): the settings of its connection, the sequence behind
// the button Executar, the quiet recovery at start-up and the flush before the window closes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/Rebuild.h"
#include "changelog/changelog.h"
#include "db/db.h"

namespace norvale {

// The title of the program's message boxes.
inline constexpr char kMessageTitle[] = "Norvale impostos";
// What a successful run says before the program ends.
inline constexpr char kFinishedMessage[] = "Teminado...";
// What the window adds when the records of a failed run cannot be written as it closes.
inline constexpr char kWrittenAtNextStart[] =
    "Os registros de replica\xE7\xE3o ainda n\xE3o gravados est\xE3o guardados no "
    "di\xE1rio e ser\xE3o gravados no log quando o programa for iniciado novamente.";
// The status bar is written, and the window repainted, at most this often during a run.
inline constexpr int kRedrawIntervalMs = 40;

// Gives Database the settings of the window's connection Database1: the alias, the local name
// of the run's queries, no login prompt, the password line (the alias's settings may replace
// the password) and the session.
void SetUpDatabase1(TDatabase& Database);

// What a window lends the run: its grid and the few things it shows. Every hook is required.
struct TWindowHooks {
  // The grid's row count (header row included), a cell's text, and a rate text read with the
  // user's decimal separator (nothing when it is no number).
  std::function<int()> RowCount;
  std::function<std::string(int Col, int Row)> Cell;
  std::function<std::optional<double>(const std::string& Text)> ParseRate;
  // Running: shows the status bar and disables the window, so that it takes no input.
  // Not running: hides and clears the status bar and enables the window. Must not raise.
  std::function<void(bool Running)> SetRunning;
  // Writes Text into the status bar and processes the window's pending messages.
  std::function<void(const std::string& Text)> ShowStatus;
  // Shows Text in a modal message box without an icon; returns once the user closed it.
  std::function<void(const std::string& Text)> ShowMessage;
  // Shows Text in a modal message box with a warning icon; returns once the user closed it.
  std::function<void(const std::string& Text)> ShowWarning;
  // Closes the window as the user would.
  std::function<void()> Close;
};

// The click on Executar: opens Database (anew when the server dropped it), takes the run's lock
// on it (kAnotherRunMessage when another run holds it), brings the records of a run that was
// killed into the logs (what the user should know of it in a warning), then rebuilds the tax
// table with the window disabled and its status bar naming the product at hand, restores the
// window, flushes and frees Logger, gives the lock up, says kFinishedMessage and closes the
// window. Logger and GroupCounter are the window's and outlive a failed run. An error leaves
// with the window already restored; the window shows it and stays open. Limits bound the run's
// groups of products (the tests make them exact).
void DriveRun(TDatabase& Database, std::unique_ptr<TChangeLogger>& Logger, int32_t& GroupCounter,
              const TWindowHooks& Window, TGroupLimits Limits = {});

// The deferred work of the window's start: the records of a run that was killed are brought
// into the logs. A database that cannot be reached now, or a run going on, is left to the next
// run, which recovers before it changes anything and reports what it meets.
void RecoverQuietly(TDatabase& Database);

// Before the window closes: writes the records that a failed run left queued and frees Logger.
// When they cannot be written, they are in the logger's journal (every queued record of a
// committed product is), which stays for the next start to recover: what the window is to show
// before it closes is returned, the error and kWrittenAtNextStart. Nothing when all is written.
std::optional<std::string> FlushBeforeClose(std::unique_ptr<TChangeLogger>& Logger);

// Reads a number written with DecimalSeparator, for toolkits without a number parser of
// their own: blanks around it are ignored, a sign may lead and an exponent follow; any other
// character, a "." where the separator is another, or nothing but blanks give nothing. NaN and
// infinities are read; the run refuses them as rates.
std::optional<double> ParseLocaleNumber(std::string_view Text, std::string_view DecimalSeparator);

}  // namespace norvale
