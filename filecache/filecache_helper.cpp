// A separate process for the write-file cache's cross-process tests: it appends numbered
// lines to a file through its own cache, or holds a file's lock until it is killed.
//   filecache_helper append <file> <id> <count>
//   filecache_helper hold <file>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "filecache/filecaches.h"

namespace norvale {
namespace {

// Every line is 60 bytes: "P<id> <seq> " padded with the id's letter, then CR LF.
std::string LineOf(int id, int seq) {
  char head[32];
  int n = std::snprintf(head, sizeof head, "P%d %06d ", id, seq);
  std::string line(head, n);
  line.append(58 - line.size(), static_cast<char>('a' + id % 26));
  return line + "\r\n";
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Say(const char* what) {
  std::fputs(what, stdout);
  std::fflush(stdout);
}

int Append(const std::string& file, int id, int count) {
  TWriteFileCache cache(true);
  cache.SetReleaseInterval(30000);
  cache.SetIdleTimeout(60000);
  Say("started\n");
  for (int seq = 0; seq < count; ++seq) {
    THandle h = cache.Acquire(file);
    if (h == 0) return 2;
    std::string line = LineOf(id, seq);
    // Two writes per line: without the lock, another process's line could land between them.
    bool ok = ::lseek(h, 0, SEEK_END) >= 0 && WriteAll(h, line.data(), 30) &&
              WriteAll(h, line.data() + 30, line.size() - 30);
    cache.Release(file, 0);
    if (!ok) return 3;
  }
  return 0;
}

int Hold(const std::string& file) {
  TWriteFileCache cache(true);
  THandle h = cache.Acquire(file);
  if (h == 0) return 2;
  std::string line = LineOf(0, 0);
  if (::lseek(h, 0, SEEK_END) < 0 || !WriteAll(h, line.data(), line.size())) return 3;
  Say("holding\n");
  for (;;) ::pause();
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "append" && argc == 5) {
    return norvale::Append(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (mode == "hold" && argc == 3) return norvale::Hold(argv[2]);
  std::fputs("usage: filecache_helper append <file> <id> <count> | hold <file>\n", stderr);
  return 64;
}
