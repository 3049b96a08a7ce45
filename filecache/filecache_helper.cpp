// A separate process for the cross-process tests of the write-file cache and the change log: it
// appends numbered lines to a file through its own cache, holds a file's lock until it is
// killed, or dies in the middle of a line while holding the file.
//   filecache_helper append <file> <id> <count>
//   filecache_helper hold <file>
//   filecache_helper torn <file>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "filecache/filecaches.h"
#include "platform/Exception.h"
#include "platform/File.h"

namespace norvale {
namespace {

// Every line is 60 bytes: "P<id> <seq> " padded with the id's letter, then CR LF.
std::string LineOf(int Id, int Seq) {
  char head[32];
  int n = std::snprintf(head, sizeof head, "P%d %06d ", Id, Seq);
  std::string line(head, n);
  line.append(58 - line.size(), static_cast<char>('a' + Id % 26));
  return line + "\r\n";
}

bool WriteAll(THandle H, const char* Data, size_t Size) {
  try {
    AppendToFile(H, std::string_view(Data, Size), "helper");
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

[[noreturn]] void WaitToBeKilled() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void Say(const char* What) {
  std::fputs(What, stdout);
  std::fflush(stdout);
}

int Append(const std::string& File, int Id, int Count) {
  TWriteFileCache cache(true);
  cache.SetReleaseInterval(30000);
  cache.SetIdleTimeout(60000);
  Say("started\n");
  for (int seq = 0; seq < Count; ++seq) {
    THandle h;
    try {
      h = cache.Acquire(File);
    } catch (const Exception&) {
      // The previous holder died holding the file: the lock is usable again, try once more.
      cache.Release(File, 0);
      h = cache.Acquire(File);
    }
    if (h == 0) return 2;
    std::string line = LineOf(Id, seq);
    // Two writes per line: without the lock, another process's line could land between them.
    bool ok = WriteAll(h, line.data(), 30) && WriteAll(h, line.data() + 30, line.size() - 30);
    cache.Release(File, 0);
    if (!ok) return 3;
  }
  return 0;
}

int Hold(const std::string& File) {
  TWriteFileCache cache(true);
  THandle h = cache.Acquire(File);
  if (h == 0) return 2;
  std::string line = LineOf(0, 0);
  if (!WriteAll(h, line.data(), line.size())) return 3;
  Say("holding\n");
  WaitToBeKilled();
}

int Torn(const std::string& File) {
  TWriteFileCache cache(true);
  THandle h = cache.Acquire(File);
  if (h == 0) return 2;
  std::string line = LineOf(0, 0);
  if (!WriteAll(h, line.data(), line.size() / 2)) return 3;
  // In the middle of the line, holding the file: ends at once, unlocking and closing nothing
  // itself, as a killed process does (the system then gives up its locks as it does for one).
  std::_Exit(9);
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "append" && argc == 5) {
    return norvale::Append(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (mode == "hold" && argc == 3) return norvale::Hold(argv[2]);
  if (mode == "torn" && argc == 3) return norvale::Torn(argv[2]);
  std::fputs("usage: filecache_helper append <file> <id> <count> | hold <file> | torn <file>\n",
             stderr);
  return 64;
}
