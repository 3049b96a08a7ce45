// Temporary folders, named with a random suffix and made with an exclusive create.
#include "testing/TempDir.h"

#include <cstdio>
#include <random>
#include <system_error>

#include "platform/FileSystem.h"

namespace norvale {

TTempDir::TTempDir(const std::string& Stem) {
  const std::string base = TempDirectory();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    const std::string candidate = base + Stem + "." + suffix;
    // MakeDirectory fails when the name exists: nobody else's folder is ever taken over.
    if (MakeDirectory(candidate)) {
      FPath = candidate + kPathDelim;
      return;
    }
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists),
                          "No free temporary folder name for " + Stem);
}

TTempDir::~TTempDir() {
  try {
    RemoveTree(FPath);
  } catch (const std::exception&) {
    // A destructor cannot fail; a leftover folder is harmless.
  }
}

void TTempDir::Write(const std::string& Name, const std::string& Text) const {
  WriteWholeFile(FPath + Name, Text);
}

}  // namespace norvale
