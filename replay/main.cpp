// norvale-replay: applies a source installation's change logs to another installation of the
// same database, and checks that the two hold the same rows. The work is the replay library's;
// this file reads the command line and shows progress, the summary and errors.
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "norvale/Version.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"
#include "platform/Terminal.h"
#include "replay/Replay.h"

namespace {

using namespace norvale;
using TClock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "usage: norvale-replay --source ALIAS --target ALIAS [--logs DIR] [--verify | --verify-only]\n"
    "                      [--tables T1,T2] [--quiet]\n"
    "       norvale-replay --version | --help\n"
    "  --source, --target  aliases, resolved through aliases.ini in the data folder or\n"
    "                      <alias>.db there\n"
    "  --logs DIR          the source's log folder (default: logs in the data folder)\n"
    "  --verify            after replaying, compare every table of the logs on both sides\n"
    "  --verify-only       compare without replaying\n"
    "  --tables T1,T2      only these tables (replay and comparison)\n"
    "  --quiet             only errors, warnings and the summary (for scheduled runs)\n"
    "Ctrl+C ends the replay after the batch of records it is applying.\n"
    "The data folder is the program's own, or the one the environment variable NORVALE_HOME\n"
    "names.\n"
    "Exit status: 0 done (and tables equal), 1 tables differ, 2 error, 130 interrupted.\n";

// The exit status after Ctrl+C, as shells give a program that SIGINT ended.
constexpr int kInterruptedStatus = 130;

struct TCommandLine {
  TReplayOptions Options;
  bool Verify = false;
  bool VerifyOnly = false;
  bool Replay = true;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
};

std::vector<std::string> SplitList(const std::string& Text) {
  std::vector<std::string> items;
  size_t from = 0;
  for (;;) {
    const size_t comma = Text.find(',', from);
    std::string item = Text.substr(from, comma - from);
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) return items;
    from = comma + 1;
  }
}

// Options as "--name value" or "--name=value". Raises for anything else.
TCommandLine ParseCommandLine(int argc, char** argv) {
  TCommandLine line;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::optional<std::string> value;
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.erase(equals);
    }
    auto takeValue = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 >= argc) throw Exception(name + " needs a value");
      return argv[++i];
    };
    if (name == "--source") {
      line.Options.Source = takeValue();
    } else if (name == "--target") {
      line.Options.Target = takeValue();
    } else if (name == "--logs") {
      line.Options.LogFolder = takeValue();
    } else if (name == "--tables") {
      line.Options.Tables = SplitList(takeValue());
    } else if (name == "--verify" && !value) {
      line.Verify = true;
    } else if (name == "--verify-only" && !value) {
      line.VerifyOnly = true;
    } else if (name == "--quiet" && !value) {
      line.Quiet = true;
    } else if ((name == "--help" || name == "-h") && !value) {
      line.Help = true;
    } else if (name == "--version" && !value) {
      line.Version = true;
    } else {
      throw Exception("unknown option " + name);
    }
  }
  if (line.Help || line.Version) return line;
  // Each asks for something the other excludes: a replay before the check, or none.
  if (line.Verify && line.VerifyOnly)
    throw Exception("--verify and --verify-only exclude each other");
  if (line.VerifyOnly) {
    line.Verify = true;
    line.Replay = false;
  }
  if (line.Options.Source.empty() || line.Options.Target.empty()) {
    throw Exception("--source and --target are required");
  }
  return line;
}

std::string Duration(double Seconds) {
  const long total = static_cast<long>(Seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

// Progress as the replay reports it: one line rewritten in place on a terminal, at most ten
// times a second; plain lines otherwise (a line per file, and a progress line every ten seconds
// for a long replay). Quiet shows none of it, nor the notices: only warnings, errors and the
// summary.
class TProgressDisplay {
 public:
  TProgressDisplay(bool Terminal, bool Quiet) : FTerminal(Terminal), FQuiet(Quiet) {}

  TReplayEvents Events() {
    TReplayEvents events;
    events.Started = [this](int64_t Records, int Files) {
      FStart = FLastShown = TClock::now();
      if (!FTerminal && !FQuiet) {
        std::printf("replaying %lld records of %d files\n", static_cast<long long>(Records), Files);
        std::fflush(stdout);
      }
    };
    events.Progress = [this](int64_t Done, int64_t Total) {
      if (!FQuiet) Show(Done, Total);
    };
    events.FileDone = [this](const std::string& File, int64_t Records) {
      if (FTerminal || FQuiet) return;
      std::printf("%s: %lld records\n", MessageToUtf8(File).c_str(),
                  static_cast<long long>(Records));
      std::fflush(stdout);
    };
    events.Notice = [this](const std::string& Text) {
      if (FQuiet) return;
      EndLine();
      std::fprintf(stderr, "norvale-replay: %s\n", MessageToUtf8(Text).c_str());
    };
    events.Warning = [this](const std::string& Text) {
      EndLine();
      std::fprintf(stderr, "norvale-replay: warning: %s\n", MessageToUtf8(Text).c_str());
    };
    events.Interrupted = [] { return InterruptRequested(); };
    return events;
  }

  // Ends the progress line on a terminal before other output.
  void EndLine() {
    if (FWidth == 0) return;
    std::printf("\n");
    FWidth = 0;
  }

 private:
  void Show(int64_t Done, int64_t Total) {
    const TClock::time_point now = TClock::now();
    const auto interval = FTerminal ? std::chrono::milliseconds(100) : std::chrono::seconds(10);
    if (Done < Total && now - FLastShown < interval) return;
    FLastShown = now;
    const double seconds = std::chrono::duration<double>(now - FStart).count();
    const double rate = seconds > 0 ? static_cast<double>(Done) / seconds : 0;
    char text[160];
    int length = std::snprintf(text, sizeof text, "%lld of %lld records (%d%%), %.0f records/s",
                               static_cast<long long>(Done), static_cast<long long>(Total),
                               Total > 0 ? static_cast<int>(Done * 100 / Total) : 100, rate);
    if (rate > 0 && Done < Total) {
      length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), ", %s left",
                              Duration(static_cast<double>(Total - Done) / rate).c_str());
    }
    if (FTerminal) {
      // Blanks over what a longer previous line left.
      std::printf("\r%s%*s", text, FWidth > length ? FWidth - length : 0, "");
      FWidth = length;
    } else {
      std::printf("%s\n", text);
    }
    std::fflush(stdout);
  }

  bool FTerminal;
  bool FQuiet;
  TClock::time_point FStart = TClock::now();
  TClock::time_point FLastShown = FStart;
  int FWidth = 0;  // of the progress line shown on the terminal
};

}  // namespace

int main(int argc, char** argv) {
  // Paths are UTF-8 in the program, also those that the ANSI code page of Windows cannot hold;
  // the messages join them with Latin-1 texts.
  UseUtf8Output();
  std::vector<std::string> words = ProgramArguments(argc, argv);
  words.insert(words.begin(), argv[0]);
  std::vector<char*> utf8Argv;
  for (std::string& word : words) utf8Argv.push_back(word.data());
  TCommandLine line;
  try {
    line = ParseCommandLine(static_cast<int>(utf8Argv.size()), utf8Argv.data());
  } catch (const Exception& e) {
    std::fprintf(stderr, "norvale-replay: %s\n%s", MessageToUtf8(e.Message()).c_str(), kUsage);
    return 2;
  }
  if (line.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (line.Version) {
    std::printf("norvale-replay %s\n", kNorvaleVersion);
    return 0;
  }
  CatchInterrupt();
  TProgressDisplay display(StandardOutputIsTerminal(), line.Quiet);
  try {
    TReplay replay(line.Options, display.Events());
    int status = 0;
    if (line.Replay) {
      const TReplaySummary summary = replay.Run();
      display.EndLine();
      std::printf("files: %d, records applied: %lld, rows written: %lld, rows deleted: %lld\n",
                  summary.Files, static_cast<long long>(summary.Records),
                  static_cast<long long>(summary.RowsWritten),
                  static_cast<long long>(summary.RowsDeleted));
      for (const std::string& left : summary.TablesLeft) {
        std::fprintf(stderr, "norvale-replay: %s\n", MessageToUtf8(left).c_str());
      }
      if (!summary.TablesLeft.empty()) status = 2;
    }
    if (!line.Verify) return status;
    const TVerifyResult result = replay.Verify();
    if (!result.Equal) {
      std::printf("tables differ: %s\n", MessageToUtf8(result.Difference).c_str());
      return status != 0 ? status : 1;
    }
    std::printf("tables equal: %lld rows in %d tables\n", static_cast<long long>(result.Rows),
                result.Tables);
    return status;
  } catch (const TInterrupted& e) {
    display.EndLine();
    std::fprintf(stderr, "norvale-replay: interrupted: %s\n", MessageToUtf8(e.Message()).c_str());
    return kInterruptedStatus;
  } catch (const Exception& e) {
    display.EndLine();
    std::fprintf(stderr, "norvale-replay: %s\n", MessageToUtf8(e.Message()).c_str());
  } catch (const std::exception& e) {
    display.EndLine();
    std::fprintf(stderr, "norvale-replay: %s\n", MessageToUtf8(e.what()).c_str());
  }
  return 2;
}
