// Directory and file tests, and making a directory (POSIX).
#include <sys/stat.h>

#include "platform/FileSystem.h"

namespace norvale {

bool IsPlainFileName(std::string_view Name) {
  return !Name.empty() && Name.size() <= 255 && Name != "." && Name != ".." &&
         Name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool IsDirectory(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const std::string& A, const std::string& B) {
  struct stat a, b;
  return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool MakeDirectory(const std::string& Path) { return ::mkdir(Path.c_str(), 0777) == 0; }

}  // namespace norvale
