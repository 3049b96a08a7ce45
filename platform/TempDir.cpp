// Temporary folders.
#include "platform/TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/Paths.h"

namespace norvale {

TTempDir::TTempDir(const std::string& Stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / Stem).string() + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), pattern);
  }
  FPath = pattern + kPathDelim;
}

TTempDir::~TTempDir() {
  std::error_code ignored;  // a destructor cannot fail; a leftover folder is harmless
  std::filesystem::remove_all(FPath, ignored);
}

void TTempDir::Write(const std::string& Name, const std::string& Text) const {
  std::ofstream(FPath + Name, std::ios::binary) << Text;
}

}  // namespace norvale
