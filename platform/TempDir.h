// A fresh folder under the system's temporary directory, removed with everything in it when
// the object goes: where tests and benchmarks keep their databases and log files.
#pragma once

#include <string>

namespace norvale {

// Not thread-safe: one thread uses a folder object.
class TTempDir {
 public:
  // The folder is named after Stem plus a unique suffix.
  explicit TTempDir(const std::string& Stem = "norvale");
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // The folder's path, ending with the path separator.
  const std::string& Path() const { return FPath; }

  // Writes a file of the folder (its name relative to the folder) with the given text.
  void Write(const std::string& Name, const std::string& Text) const;

 private:
  std::string FPath;
};

}  // namespace norvale
