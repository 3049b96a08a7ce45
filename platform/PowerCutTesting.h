// Power cuts for the tests (POSIX): a child process runs under the power-cut layer
// (powercut_shim.so, see powercut_shim.c), which writes down what of a watched folder its forced
// writes made last; once the child is gone, the folder is rebuilt as a power cut at that moment
// would have left it, and the machine-wide locks of its files are forgotten, as a restart of the
// machine forgets them. For test programs only.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace norvale::testing {

// Not thread-safe.
class TPowerCut {
 public:
  // Watches the folder Root, which must exist; the trace goes to a temporary folder of its own.
  explicit TPowerCut(const std::string& Root);
  ~TPowerCut();
  TPowerCut(const TPowerCut&) = delete;
  TPowerCut& operator=(const TPowerCut&) = delete;

  // Takes what Root holds now as what the disk holds, and gives the environment that runs a
  // child under the layer, killed just before its counted call KillAt (0: never).
  std::vector<std::string> Start(long KillAt);

  // After the child ended: how many counted calls it made (the last one was the one it was
  // killed at, when it was), and the name of the last.
  long Calls() const;
  std::string LastCall() const;
  // After the child ended: its counted calls in order, each "<call>", or "<call> <path>" for a
  // call on a file or folder below Root (the path relative to it).
  std::vector<std::string> CallList() const;

  // Rebuilds Root as the power cut leaves it, and removes the machine-wide locks of its files.
  // Without Writeback nothing that was not forced survives: a folder holds the entries it had
  // when last forced, a file the content it had when last forced (nothing when never). With
  // Writeback the system may have written part of the rest on its own, as it does at any
  // moment: each folder keeps its forced entries or the ones it has now, a file that only grew
  // since keeps a part of what was appended, and one changed elsewhere keeps each page as
  // forced or as it is now.
  void Cut(std::mt19937* Writeback = nullptr);

 private:
  struct TState;
  std::string FRoot;
  std::string FTrace;
  TState* FState;
};

// Whether this system has the power-cut layer (POSIX with /proc).
bool HasPowerCutLayer();

}  // namespace norvale::testing
