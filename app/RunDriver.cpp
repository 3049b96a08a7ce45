// The window's side of the rebuild run, free of any toolkit.

#include "app/RunDriver.h"

#include <charconv>
#include <chrono>
#include <utility>

#include "app/Rebuild.h"
#include "app/RebuildCapture.h"

namespace norvale {

namespace {

// The connection's password; the alias's settings may replace it.
constexpr char kDefaultPassword[] = "hollyfern";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void SetUpDatabase1(TDatabase& Database) {
  Database.SetAliasName(kRebuildAlias);
  Database.SetDatabaseName(kRebuildDatabase);
  Database.SetLoginPrompt(false);
  Database.Params().push_back(std::string("password=") + kDefaultPassword);
  Database.SetSessionName("Default");
}

void DriveRun(TDatabase& Database, std::unique_ptr<TChangeLogger>& Logger, int32_t& GroupCounter,
              const TWindowHooks& Window, TGroupLimits Limits) {
  Database.CheckConnection();
  std::optional<TRunLock> lock(std::in_place, Database);
  const TRecoveryResult recovered = RecoverRebuildRecords(Database);
  if (!recovered.Notes.empty()) {
    std::string notes;
    for (const std::string& note : recovered.Notes) notes += (notes.empty() ? "" : "\n") + note;
    Window.ShowWarning(notes);
  }

  // The status bar names the product at hand whenever the screen is redrawn, without a repaint
  // per product.
  using TClock = std::chrono::steady_clock;
  std::optional<TClock::time_point> lastRedraw;
  TRebuildHooks hooks;
  hooks.ShowProduct = [&](const std::string& Code) {
    const TClock::time_point now = TClock::now();
    if (lastRedraw && now - *lastRedraw < std::chrono::milliseconds(kRedrawIntervalMs)) return;
    lastRedraw = now;
    Window.ShowStatus(Code);
  };
  hooks.RowCount = Window.RowCount;
  hooks.Cell = Window.Cell;
  hooks.ParseRate = Window.ParseRate;

  TRebuildCapture capture(Logger, GroupCounter);
  auto run = std::make_unique<TRebuildRun>(Database, std::move(hooks), &capture, Limits);
  Window.SetRunning(true);
  // Whatever the run's outcome, the window is usable again before an error is shown.
  struct TRestore {
    const TWindowHooks& Window;
    std::unique_ptr<TRebuildRun>& Run;
    ~TRestore() {
      Window.SetRunning(false);
      Run.reset();
    }
  };
  {
    TRestore restore{Window, run};
    run->Execute();
  }

  if (Logger) {
    Logger->Flush();
    Logger.reset();
  }
  lock.reset();  // not held while the user reads the message
  Window.ShowMessage(kFinishedMessage);
  Window.Close();
}

void RecoverQuietly(TDatabase& Database) {
  try {
    Database.Open();
    TRunLock lock(Database);
    RecoverRebuildRecords(Database);
  } catch (const std::exception&) {
    // Reported by the next run, which recovers before it changes anything.
  }
}

std::optional<std::string> FlushBeforeClose(std::unique_ptr<TChangeLogger>& Logger) {
  std::optional<std::string> message;
  try {
    if (Logger && !Logger->Pending().empty()) Logger->Flush();
  } catch (const std::exception& e) {
    message = ErrorDisplayText(e.what()) + "\n\n" + kWrittenAtNextStart;
  }
  // Its journal closes with it and stays, with every record the flush did not write.
  Logger.reset();
  return message;
}

std::optional<double> ParseLocaleNumber(std::string_view Text, std::string_view DecimalSeparator) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  if (Text.empty() || DecimalSeparator.empty()) return std::nullopt;

  // from_chars reads "." only, and no leading "+".
  std::string number;
  if (Text.front() == '+') {
    Text.remove_prefix(1);
    if (Text.empty() || Text.front() == '-') return std::nullopt;
  }
  if (DecimalSeparator != "." && Text.find('.') != std::string_view::npos) return std::nullopt;
  for (size_t i = 0; i < Text.size();) {
    if (Text.substr(i, DecimalSeparator.size()) == DecimalSeparator) {
      number += '.';
      i += DecimalSeparator.size();
    } else {
      number += Text[i++];
    }
  }
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace norvale
