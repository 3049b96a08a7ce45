// Temporary folders, named with a random suffix and made with an exclusive create.
#include "platform/TempDir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/FileSystem.h"

namespace norvale {

TTempDir::TTempDir(const std::string& Stem) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    const std::string candidate = (base / (Stem + "." + suffix)).string();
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
  std::error_code ignored;  // a destructor cannot fail; a leftover folder is harmless
  std::filesystem::remove_all(FPath, ignored);
}

void TTempDir::Write(const std::string& Name, const std::string& Text) const {
  std::ofstream(FPath + Name, std::ios::binary) << Text;
}

}  // namespace norvale
